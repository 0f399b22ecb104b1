// The kinds of OTA documents: markers in their order, the profile each set
// of kinds gets (compiler, header, ports, log word), and the stored names
// that may be read.
#include "gateway/web/otadocument.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gateway/encoders/omaprov.h"
#include "gateway/encoders/wbxmlcompile.h"
#include "tests/support/testsupport.h"

namespace {

TEST(OtaDocument, MarkersAreFoundInTheirOrderInAnyCase) {
  const struct {
    const char* text;
    bool found;
    OtaKinds kind;
  } cases[] = {
      {"<characteristic-list><si>", true, 0},
      {"x <SI> y", true, kOtaServiceIndication},
      {"<sl href='a'/>", true, kOtaServiceLoading},
      {"<co >", true, kOtaCacheOperation},
      {"<wap-provisioningdoc version='1.0'>", true, kOtaProvisioning},
      {"<WAP-PROVISIONING>", true, kOtaProvisioning},
      {"<o-ex:rights xmlns:o-ex='x'>", true, kOtaDrmRights},
      {"<roap:roapTrigger>", true, kOtaRoapTrigger},
      {"<emn mailbox='x'/>", true, kOtaEmailNotification},
      {"<SyncML xmlns='x'>", true, kOtaSyncML},
      {"<syncsettings><si>", true, kOtaSyncSettings},
      {"<WVSettings><sl>", true, kOtaImpsSettings},
      {"<characteristic><parm name='APPID' value='w-nokia-poc-group'/>", true, kOtaPushToTalk},
      {"<characteristic><parm name='APPID' value='w2'/>", false, 0},
      {"<sim>", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OtaMarker m = FindOtaMarker(c.text);
    EXPECT_EQ(m.Found, c.found);
    EXPECT_EQ(m.Kind, c.kind);
  }
}

TEST(OtaDocument, ProfilesFollowTheirOrdersOfPrecedence) {
  const struct {
    OtaKinds kinds;
    WbxmlCompiler compiler;
    bool utf8;
    const char* content_type;  // builder kinds
    const char* fixed;         // fixed kinds: the start of the block
    bool wbxml_only;
    uint16_t destination, origin;
    const char* log;
  } cases[] = {
      {0, &OTACompile, false, "", "2C1F2A", false, 49999, 49154, "WAPOTA"},
      {kOtaBookmarks, &OTACompile, false, "", "2D1F2B", false, 49999, 49154, "WAPOTA"},
      {kOtaServiceIndication, &PushSICompile, true, "03AE81EA", nullptr, false, 2948, 9200, "WAPOTA"},
      {kOtaProvisioning | kOtaBookmarks, &OTAOMACompile, false, "B6", nullptr, false, 2948, 9200, "OMAOTA"},
      {kOtaSyncSettings, &OTASyncMLCompile, false, "0502020B81EA", nullptr, false, 49996, 49154, "WAPOTASyncML"},
      {kOtaSyncSettings | kOtaServiceLoading, &PushSLCompile, true, "B0", nullptr, false, 2948, 9200,
       "WAPOTASyncML"},
      {kOtaProvisioning | kOtaSyncSettings, &OTAOMACompile, false, "B6", nullptr, false, 2948, 9200, "OMAOTA"},
      {kOtaImpsSettings | kOtaBookmarks, &OTAWVCompile, false, "1F2A", nullptr, false, 49997, 9200, "WAPOTA"},
      {kOtaPushToTalk, &NokiaPoCCompile, false, "", nullptr, true, 49997, 49997, "WAPOTA"},
      {kOtaPushToTalk | kOtaSyncSettings, &OTASyncMLCompile, false, "", nullptr, true, 49996, 49154,
       "WAPOTASyncML"},
      {kOtaRoapTrigger, &OMAROAPCompile, false, "03020316AF88", nullptr, false, 2948, 9200, "WAPOTA"},
      {kOtaDrmRights | kOtaEmailNotification, &OMADRMCompile, false, "CBAF88", nullptr, false, 2948, 9200, "WAPOTA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds);
    OtaPushProfile p = OtaDocumentProfile(c.kinds);
    EXPECT_EQ(p.Compiler, c.compiler);
    EXPECT_EQ(p.InputUtf8, c.utf8);
    EXPECT_EQ(p.WbxmlOnly, c.wbxml_only);
    if (c.fixed) {
      ASSERT_NE(p.FixedHeaderHex, nullptr);
      EXPECT_EQ(std::string(p.FixedHeaderHex).substr(0, 6), c.fixed);
    } else if (!c.wbxml_only) {
      EXPECT_EQ(p.FixedHeaderHex, nullptr);
      EXPECT_EQ(std::string(p.ContentTypeHex).substr(0, std::string(c.content_type).size()), c.content_type);
    }
    EXPECT_EQ(p.Ports.Destination, c.destination);
    EXPECT_EQ(p.Ports.Origin, c.origin);
    EXPECT_STREQ(p.LogKind, c.log);
    EXPECT_EQ(p.PduLimit, 65536u);
    EXPECT_FALSE(p.ViewMode);
  }
}

TEST(OtaDocument, StoredNamesArePlainAndStayInsideTheFolder) {
  testsupport::TempDir dir;
  const std::string folder = dir.File("OTA");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::WriteFileText(folder + "/Promo.OTA", "x"));
  ASSERT_TRUE(testsupport::WriteFileText(folder + "/marks.bm", "x"));
  ASSERT_TRUE(testsupport::WriteFileText(dir.File("secret.OTA"), "x"));
  ASSERT_EQ(symlink(dir.File("secret.OTA").c_str(), (folder + "/out.OTA").c_str()), 0);
  ASSERT_EQ(symlink((folder + "/Promo.OTA").c_str(), (folder + "/in.OTA").c_str()), 0);
  const struct {
    std::string name;
    bool bookmarks;
    bool found;
    std::string path;  // after the folder
  } cases[] = {
      {"promo", false, true, "/Promo.OTA"},
      {"PROMO.ota", false, true, "/Promo.OTA"},
      {"marks", true, true, "/marks.bm"},
      {"marks", false, false, "/marks.OTA"},
      {"in", false, true, "/in.OTA"},
      {"out", false, false, "/out.OTA"},
      {"../secret", false, false, "/../secret"},
      {"a\\b", false, false, "/a\\b"},
      {"c:x", false, false, "/c:x"},
      {"", false, false, "/.OTA"},
      {std::string(300, 'n'), false, false, "/" + std::string(300, 'n') + ".OTA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    EXPECT_EQ(FindStoredOtaDocument(folder, c.name, c.bookmarks, &path), c.found);
    EXPECT_EQ(path, folder + c.path);
  }
}

}  // namespace
