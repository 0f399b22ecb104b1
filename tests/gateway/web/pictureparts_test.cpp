// The pure steps of the picture-message branch: the output form, hex images
// and their format, the name, the OTA bitmap reader, the column strips and
// size rules of EMS pictures and the Nokia picture message with its parts.
#include "gateway/web/pictureparts.h"

#include "common/gsm7.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Rows whose every octet says where it stands: row y, column x.
std::string NumberedRows(uint32_t columns, uint32_t height) {
  std::string rows;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < columns; ++x) rows += static_cast<char>((y * 31 + x * 7) & 0xFF);
  }
  return rows;
}

uint8_t g_draws = 0;
uint8_t Draw() {
  ++g_draws;
  return 0x5A;
}

TEST(PictureParts, OutputForms) {
  struct {
    const char* value;
    int form;
  } cases[] = {{nullptr, kPictureMms}, {"", kPictureMms},       {"MMS", kPictureMms},   {"nokia", kPictureNokia},
               {"NOKIAx", kPictureNokia}, {"Nok", kPictureMms}, {"ems", kPictureEms},   {"EMSpicture", kPictureEms},
               {"EM", kPictureMms},       {"xEMS", kPictureMms}};
  for (const auto& c : cases) EXPECT_EQ(PictureOutputForm(c.value), c.form) << (c.value ? c.value : "null");
}

TEST(PictureParts, HexImagesAndTheirFormats) {
  struct {
    std::string data;
    bool hex;
    std::string octets;  // after the hex step
    int format;
  } cases[] = {
      {"ffd8ffe0 00 10", true, std::string("\xFF\xD8\xFF\xE0\x00\x10", 6), kImageJpeg},
      {"474946383961", true, "GIF89a", kImageGif},
      {"89504e47-0d0a", true, "\x89PNG\r\n", kImagePng},
      {"424D3600", true, std::string("BM6\0", 4), kImageBmp},
      {"GIF89a", false, "GIF89a", kImageGif},
      {"\x89PNG", false, "\x89PNG", kImagePng},
      {"BM", false, "BM", kImageBmp},
      {"gif89a", false, "gif89a", kImageUnknown},
      {"\xFF\xD8", false, "\xFF\xD8", kImageUnknown},
      {"\x89PN", false, "\x89PN", kImageUnknown},
      {"4749", false, "4749", kImageUnknown},
      {"", false, "", kImageUnknown},
  };
  for (const auto& c : cases) {
    std::string data = c.data;
    EXPECT_EQ(DecodeHexImage(&data), c.hex) << c.data;
    EXPECT_EQ(data, c.octets);
    EXPECT_EQ(DetectImageFormat(data), c.format) << c.data;
  }
}

TEST(PictureParts, NamesAreCutAtTheirFirstDot) {
  EXPECT_EQ(PictureNameForFormat("photo.final.png", kImagePng), "photo.png");
  EXPECT_EQ(PictureNameForFormat("photo", kImageJpeg), "photo.jpg");
  EXPECT_EQ(PictureNameForFormat("scan.jpeg", kImageBmp), "scan.bmp");
  EXPECT_EQ(PictureNameForFormat("picture-001", kImageGif), "picture-001.gif");
}

TEST(PictureParts, OtaBitmapHeaders) {
  const std::string rows72x2(18, '\x81');
  const std::string rows264x1(33, '\x42');
  struct {
    const char* what;
    std::string otb;
    uint32_t width, height;
    bool ok;
  } cases[] = {
      {"4-octet header", std::string("\x00\x48\x02\x01", 4) + rows72x2, 72, 2, true},
      {"6-octet header", std::string("\x10\x01\x08\x00\x01\x01", 6) + rows264x1, 264, 1, true},
      {"a height above 255", std::string("\x10\x00\x08\x01\x00\x01", 6) + std::string(256, 'x'), 8, 256, true},
      {"one octet short", std::string("\x00\x48\x02\x01", 4) + rows72x2.substr(1), 72, 2, false},
      {"one octet more", std::string("\x00\x48\x02\x01", 4) + rows72x2 + "x", 72, 2, false},
      {"other sides in the header", std::string("\x00\x48\x01\x01", 4) + rows72x2, 72, 2, false},
      {"a short header for a wide picture", std::string("\x00\x08\x01\x01", 4) + rows264x1, 264, 1, false},
      {"depth 2", std::string("\x00\x48\x02\x02", 4) + rows72x2, 72, 2, false},
      {"header only", std::string("\x00\x48", 2), 72, 2, false},
      {"width 0", std::string("\x00\x00\x02\x01", 4), 0, 2, false},
      {"width not a multiple of 8", std::string("\x00\x46\x02\x01", 4) + rows72x2, 70, 2, false},
  };
  for (const auto& c : cases) {
    std::string rows = "old";
    EXPECT_EQ(ReadOtaBitmapRows(c.otb, c.width, c.height, &rows), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(rows, c.otb.substr(c.width > 255 || c.height > 255 ? 6 : 4)) << c.what;
    }
  }
}

TEST(PictureParts, EmsPartsHoldColumnStripsThatJoinToThePicture) {
  struct Case {
    const char* what;
    uint32_t width, height;
    std::string text;
    bool ref16;
    std::vector<uint32_t> columns;  // of each part
    uint8_t dcs;
  } cases[] = {
      {"72x14 in one part", 72, 14, "", false, {9}, 0xF5},
      {"72x28 in three parts", 72, 28, "", false, {4, 4, 1}, 0xF5},
      {"264x8 with a 6-octet header", 264, 8, "", false, {15, 16, 2}, 0xF5},
      {"a height of 9", 264, 9, "", false, {14, 14, 5}, 0xF5},
      {"16-bit references take from part 1", 264, 9, "", true, {13, 14, 6}, 0xF5},
      {"a GSM text narrows part 1", 72, 28, "Hello", false, {4, 4, 1}, 0},
      {"a longer GSM text", 72, 28, std::string(30, 'a'), false, {3, 4, 2}, 0},
      {"a UCS-2 text counts two a unit", 72, 14, "\xD0\x96\xD0\x96\xD0\x96\xD0\x96\xD0\x96", false, {8, 1}, 8},
      {"a UCS-2 text that still fits one part", 72, 14, "\xD0\x96\xD0\x96\xD0\x96\xD0\x96", false, {9}, 8},
      {"the last part takes C when nothing remains", 120, 16, "", false, {7, 8}, 0xF5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t columns = c.width / 8;
    const std::string rows = NumberedRows(columns, c.height);
    EmsPicture ems;
    std::string error;
    g_draws = 0;
    ASSERT_TRUE(BuildEmsPictureParts(rows, c.width, c.height, c.text, 0xF5, c.ref16, &Draw, 6, &ems, &error)) << error;
    EXPECT_EQ(ems.DCS, c.dcs);
    ASSERT_EQ(ems.Parts.size(), c.columns.size());
    EXPECT_EQ(g_draws, c.columns.size() > 1 ? 1 : 0);
    std::vector<std::string> strips(ems.Parts.size());
    for (size_t k = 0; k < ems.Parts.size(); ++k) {
      const std::string ud = FromHex(ems.Parts[k].UDH);
      ASSERT_GE(ud.size(), 6u);
      EXPECT_EQ(static_cast<unsigned char>(ud[0]) + 1u, ud.size());
      EXPECT_LE(ud.size() + (ems.Parts[k].Data.size() / 2), 140u);
      size_t at = 1;
      if (c.columns.size() > 1) {
        const std::string concat = c.ref16 ? std::string("\x08\x04\x00\x5A", 4) : std::string("\x00\x03\x5A", 3);
        EXPECT_EQ(ud.substr(at, concat.size()), concat);
        at += concat.size();
        EXPECT_EQ(static_cast<size_t>(ud[at]), c.columns.size());
        EXPECT_EQ(static_cast<size_t>(ud[at + 1]), k + 1);
        at += 2;
        if (k == 0) {
          EXPECT_EQ(ud.substr(at, 3), std::string("\x13\x01", 2) + static_cast<char>(c.columns.size()));
          at += 3;
        }
      }
      const uint32_t cols = c.columns[k];
      EXPECT_EQ(ud.substr(at, 5), std::string("\x12", 1) + static_cast<char>(cols * c.height + 3) + '\0' +
                                      static_cast<char>(cols) + static_cast<char>(c.height));
      strips[k] = ud.substr(at + 5);
      EXPECT_EQ(strips[k].size(), cols * c.height);
      if (k > 0) {
        EXPECT_EQ(ems.Parts[k].Data, "");
      }
    }
    // The strips side by side give the rows back.
    std::string joined;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (size_t k = 0; k < strips.size(); ++k) joined += strips[k].substr(y * c.columns[k], c.columns[k]);
    }
    EXPECT_EQ(joined, rows);
  }
}

TEST(PictureParts, EmsTextGoesInPartOneOnly) {
  EmsPicture ems;
  std::string error;
  const std::string rows = NumberedRows(9, 28);
  // GSM 7-bit, packed after the fill bits of the header.
  ASSERT_TRUE(BuildEmsPictureParts(rows, 72, 28, "Hi {x}", 0xF5, false, &Draw, 6, &ems, &error)) << error;
  ASSERT_EQ(ems.Parts.size(), 3u);
  EXPECT_EQ(ems.DCS, 0);
  const size_t phase = ems.Parts[0].UDH.size() / 2;
  uint8_t septets[32];
  int count = 0;
  ASSERT_EQ(UnpackGsm7Hex(ems.Parts[0].Data.c_str(), septets, sizeof septets, &count, static_cast<int>(phase)), 8);
  char text[32];
  GSMToUTF8(septets, count, text, sizeof text);
  EXPECT_STREQ(text, "Hi {x}");
  EXPECT_EQ(ems.Parts[1].Data, "");
  // UCS-2 units as hex, four digits each.
  ASSERT_TRUE(BuildEmsPictureParts(NumberedRows(9, 14), 72, 14, "\xD0\x96" "a", 0xF5, false, &Draw, 6, &ems, &error));
  ASSERT_EQ(ems.Parts.size(), 1u);
  EXPECT_EQ(ems.DCS, 8);
  EXPECT_EQ(ems.Parts[0].Data, "04160061");
}

TEST(PictureParts, EmsSizeRules) {
  const std::string many(200, 'a');
  struct Case {
    const char* what;
    uint32_t width, height;
    std::string text;
    bool ref16;
    uint32_t max_parts;
    const char* error;
  } cases[] = {
      {"text and height pass 126", 8, 8, std::string(119, 'a'), false, 6, kPictureTooWideWithText},
      {"higher than a later part holds", 16, 130, "", false, 6, kPictureTooWide},
      {"the later check wins", 16, 130, "x", false, 6, kPictureTooWide},
      {"more parts than allowed", 72, 28, "", false, 2, kPictureTooLarge},
      {"more than 255 parts whatever the limit", 8 * 5000, 8, "", false, 100000, kPictureTooLarge},
      {"part 1 without a column of its own", 16, 127, "", false, 6, kPictureTooWide},
      {"the reference octet leaves part 1 no column", 16, 120, std::string(6, 'a'), true, 6,
       kPictureTooWideWithText},
      {"a text too long for any part", 72, 28, many, false, 6, kPictureTooWideWithText},
      {"the part count wins over the text", 72, 28, many, false, 3, kPictureTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmsPicture ems;
    std::string error;
    g_draws = 0;
    EXPECT_FALSE(BuildEmsPictureParts(NumberedRows(c.width / 8, c.height), c.width, c.height, c.text, 0xF5, c.ref16,
                                      &Draw, c.max_parts, &ems, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(g_draws, 0);
  }
}

TEST(PictureParts, NokiaTextItems) {
  const std::string otb = std::string("\x00\x08\x01\x01", 4) + "\xAA";
  struct {
    const char* what;
    std::string text;
    std::string item;
  } cases[] = {
      {"no text", "", std::string("\x00\x00\x00", 3)},
      {"ASCII", "Hi!", std::string("\x00\x00\x03Hi!", 6)},
      {"Windows-1252 letters", "caf\xC3\xA9 \xE2\x82\xAC", std::string("\x00\x00\x06" "caf\xE9 \x80", 9)},
      {"a letter outside Windows-1252", "a\xCE\xA9", std::string("\x01\x00\x04\x00\x61\x03\xA9", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = BuildNokiaPictureMessage(c.text, otb);
    EXPECT_EQ(message, "0" + c.item + std::string("\x02\x00\x05", 3) + otb);
  }
}

TEST(PictureParts, NokiaPartsOf128Octets) {
  std::vector<MessagePart> parts;
  std::string error;
  g_draws = 0;
  ASSERT_TRUE(BuildNokiaPictureParts(std::string(133, 'q'), false, &Draw, 6, &parts, &error));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].UDH, "060504158A158A");
  EXPECT_EQ(FromHex(parts[0].Data), std::string(133, 'q'));
  EXPECT_EQ(g_draws, 0);

  std::string message;
  for (int i = 0; i < 139; ++i) message += static_cast<char>(i);
  ASSERT_TRUE(BuildNokiaPictureParts(message, false, &Draw, 6, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].UDH, "0B0504158A158A00035A0201");
  EXPECT_EQ(parts[1].UDH, "0B0504158A158A00035A0202");
  EXPECT_EQ(FromHex(parts[0].Data), message.substr(0, 128));
  EXPECT_EQ(FromHex(parts[1].Data), message.substr(128));

  ASSERT_TRUE(BuildNokiaPictureParts(std::string(254, 'q'), true, &Draw, 6, &parts, &error));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].UDH, "0C0504158A158A0804005A0202");
  EXPECT_EQ(parts[1].Data.size(), 2u * 127);
  ASSERT_TRUE(BuildNokiaPictureParts(std::string(255, 'q'), true, &Draw, 6, &parts, &error));
  EXPECT_EQ(parts.size(), 3u);

  EXPECT_FALSE(BuildNokiaPictureParts(std::string(128 * 6 + 1, 'q'), false, &Draw, 0, &parts, &error));
  EXPECT_EQ(error, kPictureTooLarge);
  EXPECT_TRUE(BuildNokiaPictureParts(std::string(128 * 6, 'q'), false, &Draw, 0, &parts, &error));
}

}  // namespace
