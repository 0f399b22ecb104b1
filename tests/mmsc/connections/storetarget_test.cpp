// Request targets turned into message store paths: escapes, segments that
// may never be served, compact names, short link ids and the reply text.
#include "mmsc/connections/storetarget.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A plain name is accepted without its file being there, so the null rows are refused for the
// decoded path itself: a segment starting with a dot, a backslash, a NUL byte, an empty segment or
// a withheld name or extension in either case.
TEST(StoreTarget, ResolvesOnlyMessageFiles) {
  const std::set<std::string> files = {"index.htm", "20240101/12/0000ABCD.mms", "18C1A0000ABCD", "a.wml"};
  auto exists = [&files](const std::string& p) { return files.count(p) != 0; };
  struct Case {
    const char* target;
    const char* path;  // null: not servable
  } cases[] = {
      {"/20240101/12/0000ABCD.mms", "20240101/12/0000ABCD.mms"},
      {"/", "index.htm"},
      {"/%61.wml", "a.wml"},
      {"/a.wml HTTP/1.1", "a.wml"},
      {"/../etc/passwd", nullptr},
      {"/%2e%2e/etc/passwd", nullptr},
      {"/20240101/%2E%2E/%2e%2e/x", nullptr},
      {"/..%5cwin.ini", nullptr},
      {"/a\\b", nullptr},
      {"/a%00.mms", nullptr},
      {"/20240101/12/0000ABCD.INI", nullptr},
      {"/20240101/12/0000abcd.ini", nullptr},
      {"/20240101/12/0000ABCD.hdr", nullptr},
      {"/TEMP/a", nullptr},
      {"/temp/a", nullptr},
      {"/URL.DB", nullptr},
      {"/./URL.DB", nullptr},
      {"/x/url.db", nullptr},
      {"/.hidden", nullptr},
      {"/a//b", nullptr},
      {"/20240101/12/", nullptr},
  };
  for (const Case& c : cases) {
    MmscStoreTarget t;
    bool ok = ResolveStoreTarget(c.target, exists, &t);
    EXPECT_EQ(ok, c.path != nullptr) << c.target;
    // A refused target must also leave Path empty, so that no rejected path reaches a caller.
    EXPECT_EQ(t.Path, c.path ? c.path : "") << c.target;
  }
  // No index.htm: nothing to serve.
  MmscStoreTarget t;
  EXPECT_FALSE(ResolveStoreTarget("/", [](const std::string&) { return false; }, &t));
}

TEST(StoreTarget, CompactNamesAreRewrittenOnlyWhenNoSuchFileExists) {
  const std::set<std::string> files = {"18C1A0000BEEF"};
  auto exists = [&files](const std::string& p) { return files.count(p) != 0; };
  MmscStoreTarget t;
  ASSERT_TRUE(ResolveStoreTarget("/18C1A0000ABCD?I447700900123", exists, &t));
  EXPECT_TRUE(t.Converted);
  EXPECT_EQ(t.Path, "20241201/10/0000ABCD.mms");
  EXPECT_TRUE(t.HasRecipientId);
  EXPECT_EQ(t.RecipientId, "+447700900123");
  // Day and hour in base 62: "z" is 61, "N" is 23.
  std::string out;
  ASSERT_TRUE(ConvertCompactName("1A3zN12345678", "x", &out));
  // There is no calendar check, so day 61 is written as it is.
  EXPECT_EQ(out, "20260361/23/12345678.mms?id=x");
  EXPECT_FALSE(ConvertCompactName("1A3z-12345678", "x", &out));
  EXPECT_FALSE(ConvertCompactName("1A3zN1234567", "x", &out));
  // An existing file of that name is left as named.
  ASSERT_TRUE(ResolveStoreTarget("/18C1A0000BEEF?I447700900123", exists, &t));
  // t still holds the converted result from above, so these checks also need ResolveStoreTarget to
  // reset its flags.
  EXPECT_FALSE(t.Converted);
  EXPECT_EQ(t.Path, "18C1A0000BEEF");
  EXPECT_FALSE(t.HasRecipientId);
}

TEST(StoreTarget, RecipientIdAndReplyText) {
  auto none = [](const std::string&) { return false; };
  struct Case {
    const char* target;
    bool has_id;
    const char* id;
    bool has_reply;
    const char* reply;
  } cases[] = {
      {"/a.wml?id=+4477", true, "+4477", false, ""},
      {"/a.wml?ID=4477&replytext=Hello%20there", true, "4477", true, "Hello there"},
      {"/a.wml?id=4477&other=1", true, "4477", false, ""},
      {"/a.wml?x=1&replytext=Hi", false, "", false, ""},
      {"/a.wml", false, "", false, ""},
  };
  for (const Case& c : cases) {
    MmscStoreTarget t;
    // Escapes in the query are decoded but a plus sign is kept, or +4477 would lose its prefix. A
    // reply text without an id is dropped.
    ASSERT_TRUE(ResolveStoreTarget(c.target, none, &t)) << c.target;
    EXPECT_EQ(t.HasRecipientId, c.has_id) << c.target;
    EXPECT_EQ(t.RecipientId, c.id) << c.target;
    EXPECT_EQ(t.HasReplyText, c.has_reply) << c.target;
    EXPECT_EQ(t.ReplyText, c.reply) << c.target;
  }
}

TEST(StoreTarget, ShortLinkIds) {
  std::string id;
  EXPECT_TRUE(ShortLinkId("/MZ/x1", &id));
  EXPECT_EQ(id, "x1");
  EXPECT_TRUE(ShortLinkId("/mz/abcdefghijklmnopqrstuvwxyz HTTP/1.1", &id));
  // The id is cut to 20 characters, so the alphabet ends at t.
  EXPECT_EQ(id, "abcdefghijklmnopqrst");
  EXPECT_FALSE(ShortLinkId("/MZx1", &id));
}

}  // namespace
