// Charset conversion and mail header words against Python's codecs and
// email.header, the independent readers. ISO names are read with the
// Windows code page of their script, so Python is asked with that page.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mmsc/delivery/charsetconvert.h"
#include "tests/mmsc/delivery/delivery_support.h"

namespace {

struct Converted {
  int result;
  std::string charset;
  std::string text;
};

Converted Convert(const std::string& charset, const std::string& text, size_t size = 0) {
  if (!size) size = text.size() * 3 + 16;
  std::vector<char> buffer(std::max(size, text.size() + 1));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  char name[32];
  std::snprintf(name, sizeof name, "%s", charset.c_str());
  int result = ConvertCharsetToUTF8(name, sizeof name, buffer.data(), size);
  return {result, name, buffer.data()};
}

std::string DecodeWords(const std::string& header, size_t size = 0) {
  if (!size) size = header.size() * 3 + 64;
  std::vector<char> buffer(std::max(size, header.size() + 1));
  std::memcpy(buffer.data(), header.c_str(), header.size() + 1);
  DecodeMimeHeaderWords(buffer.data(), size);
  return buffer.data();
}

}  // namespace

TEST(CharsetConvert, CodePagesAsPythonReadsThem) {
  // Python writes, for each charset name and the codec of its code page,
  // the octets of a sample (every single octet it can read, or a text in
  // the script) and their UTF-8.
  const char* program =
      "import sys\n"
      "cases=[('us-ascii','cp1252',None),('iso-8859-1','cp1252',None),('ISO-8859-2','cp1250',None),\n"
      "('iso-8859-4','cp1257',None),('iso-8859-5','cp1251',None),('iso-8859-6','cp1256',None),\n"
      "('iso-8859-7','cp1253',None),('iso-8859-8','cp1255',None),('iso-8859-9','cp1254',None),\n"
      "('windows-1252','cp1252',None),\n"
      "('shift_jis','cp932','日本語のテキスト、漢字とカナ ｶﾀｶﾅ abc'),('shift-jis','cp932','表示'),\n"
      "('gb2312','cp936','中文简体字测试'),('GBK','cp936','汉字'),('gb2312-80','cp936','中文'),\n"
      "('big5','cp950','中文繁體字測試'),('big-5','cp950','繁體')]\n"
      "for name,codec,sample in cases:\n"
      "  if sample is None:\n"
      "    raw=b''\n"
      "    for b in range(1,256):\n"
      "      try: bytes([b]).decode(codec); raw+=bytes([b])\n"
      "      except UnicodeDecodeError: pass\n"
      "  else: raw=sample.encode(codec)\n"
      "  print(name, raw.hex(), raw.decode(codec).encode('utf-8').hex())\n";
  std::istringstream lines(Python(program));
  std::string name, raw, utf8;
  int count = 0;
  while (lines >> name >> raw >> utf8) {
    ++count;
    Converted c = Convert(name, FromHexText(raw));
    EXPECT_EQ(c.result, 1) << name;
    EXPECT_EQ(Hex(c.text), utf8) << name;
    EXPECT_EQ(c.charset, name);
  }
  EXPECT_EQ(count, 17);
}

TEST(CharsetConvert, Iso2022JpThroughShiftJis) {
  // One JIS pair by hand, then a Japanese text as Python writes it.
  Converted c = Convert("ISO-2022-JP", "\x1B$B\x30\x21\x1B(B");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.charset, "shift-jis");
  EXPECT_EQ(c.text, "\xE4\xBA\x9C");  // U+4E9C, Shift_JIS 88 9F

  std::string out = Python(
      "t='日本語のテキスト abc 漢字';print(t.encode('iso2022_jp').hex(), t.encode('utf-8').hex())");
  std::istringstream fields(out);
  std::string jis, utf8;
  fields >> jis >> utf8;
  c = Convert("iso-2022-jp", FromHexText(jis));
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.charset, "shift-jis");
  EXPECT_EQ(Hex(c.text), utf8);

  // Escape sequences in any case; ESC $ @ also selects two-byte mode.
  std::string text = "\x1B$@\x30\x21\x1B(b";
  EXPECT_EQ(Iso2022JpToShiftJis(text.data()), 1);
  EXPECT_EQ(Hex(text.c_str()), "889f");
  text = "no escapes";
  EXPECT_EQ(Iso2022JpToShiftJis(text.data()), 0);
  EXPECT_STREQ(text.c_str(), "no escapes");
  // Plain text labelled ISO-2022-JP keeps its name.
  c = Convert("ISO-2022-JP", "plain");
  EXPECT_EQ(c.charset, "ISO-2022-JP");
  EXPECT_EQ(c.text, "plain");
}

TEST(CharsetConvert, JisPairsAsPythonMapsThem) {
  // Every JIS X 0208 pair Python reads, and its Shift_JIS form.
  const char* program =
      "out=[]\n"
      "for a in range(0x21,0x7F):\n"
      "  for b in range(0x21,0x7F):\n"
      "    try: s=(b'\\x1b$B'+bytes([a,b])+b'\\x1b(B').decode('iso2022_jp').encode('cp932')\n"
      "    except (UnicodeDecodeError,UnicodeEncodeError): continue\n"
      "    if len(s)==2: out.append('%02x%02x%s'%(a,b,s.hex()))\n"
      "print(' '.join(out))\n";
  std::istringstream pairs(Python(program));
  std::string pair;
  int count = 0, differ = 0;
  while (pairs >> pair) {
    std::string octets = FromHexText(pair);
    uint8_t s1 = 0, s2 = 0;
    JisToShiftJis(static_cast<uint8_t>(octets[0]), static_cast<uint8_t>(octets[1]), &s1, &s2);
    ++count;
    if (s1 != static_cast<uint8_t>(octets[2]) || s2 != static_cast<uint8_t>(octets[3])) {
      if (++differ < 5) ADD_FAILURE() << pair;
    }
  }
  EXPECT_GT(count, 6000);
  EXPECT_EQ(differ, 0);
}

TEST(CharsetConvert, TextLeftAsItWas) {
  struct Case {
    const char* name;
    std::string charset;
    std::string text;
    size_t size;
  } cases[] = {
      {"utf-8", "utf-8", "caf\xC3\xA9", 0},
      {"UTF-8 in capitals", "UTF-8", "caf\xC3\xA9", 0},
      {"empty charset", "", "caf\xE9", 0},
      {"unknown charset", "x-unknown", "caf\xE9", 0},
      {"empty text", "iso-8859-1", "", 0},
      {"result does not fit", "iso-8859-1", "caf\xE9", 5},
      {"more than 4095 units", "iso-8859-1", std::string(4096, 'a'), 20000},
  };
  for (const Case& c : cases) {
    Converted r = Convert(c.charset, c.text, c.size);
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
  // Exactly as many as fit: 4095 units and a result of its size plus NUL.
  Converted r = Convert("iso-8859-1", std::string(4095, 'a'), 4096);
  EXPECT_EQ(r.result, 1);
  r = Convert("iso-8859-1", "caf\xE9", 6);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "caf\xC3\xA9");
}

TEST(CharsetConvert, HeaderWordsAsEmailHeaderReadsThem) {
  const std::vector<std::string> headers = {
      "=?iso-8859-1?Q?caf=E9?=",
      "=?iso-8859-1?b?Y2Fm6Q==?=",
      "Subject: =?utf-8?Q?Hello?= =?utf-8?Q?_World?=",
      "=?utf-8?B?SGVsbG8g?=\r\n =?utf-8?B?V29ybGQ=?=",
      "Re: =?utf-8?B?w6k=?= and text",
      "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=",
      "=?windows-1251?B?z/Do4uXy?=",
      "=?UTF-8?q?a_b=20c?=",
      "plain text only",
  };
  std::string input;
  for (const std::string& h : headers) input += Hex(h) + "\n";
  std::istringstream answers(Python(
      "import sys\nfrom email.header import decode_header,make_header\n"
      "for line in sys.stdin:\n"
      "  h=bytes.fromhex(line.strip()).decode('latin-1')\n"
      "  print(str(make_header(decode_header(h))).encode('utf-8').hex())\n",
      {}, input));
  for (const std::string& h : headers) {
    std::string want;
    answers >> want;
    EXPECT_EQ(Hex(DecodeWords(h)), want) << h;
  }

  // A whole header in ISO-2022-JP, without encoded words, as Python's codec
  // reads it; encoded words inside such a text are not decoded.
  std::istringstream fields(Python(
      "t='件名 日本語';print(t.encode('iso2022_jp').hex(), t.encode('utf-8').hex())"));
  std::string jis, utf8;
  fields >> jis >> utf8;
  EXPECT_EQ(Hex(DecodeWords(FromHexText(jis))), utf8);
  std::string mixed = FromHexText(jis) + " =?utf-8?q?x?=";
  EXPECT_EQ(DecodeWords(mixed).substr(DecodeWords(mixed).size() - 14), " =?utf-8?q?x?=");
}

TEST(CharsetConvert, HeaderWordsEdges) {
  // Fourteen groups of three 0x80 octets: 42 euro signs of three bytes each.
  std::string euros = "=?windows-1252?b?", euro_text;
  for (int i = 0; i < 14; ++i) euros += "gICA";
  euros += "?=";
  for (int i = 0; i < 42; ++i) euro_text += "\xE2\x82\xAC";
  struct Case {
    const char* name;
    std::string header;
    size_t size;
    std::string decoded;
  } cases[] = {
      {"no closing runs to the end", "a =?iso-8859-1?q?caf=E9", 0, "a caf\xC3\xA9"},
      {"nothing after the opening", "a =?", 0, "a "},
      {"unknown charset keeps the octets", "=?x-unknown?q?caf=E9?=", 0, "caf\xE9"},
      {"other encoding letter is text", "=?us-ascii?xyz?=", 0, "xyz"},
      {"base64 leftovers stay", "=?us-ascii?b?YWJjZA?=", 0, "abcZA"},
      {"base64 NUL ends its group", "=?us-ascii?b?YQBi?=", 0, "a"},
      {"Q NUL is left out", "=?us-ascii?q?a=00b?=", 0, "ab"},
      {"text between words that is not blank stays", "=?us-ascii?q?a?=-=?us-ascii?q?b?=", 0, "a-b"},
      {"a word whose result does not fit stays", euros, 126, euros},
      {"a word whose result fits", euros, 127, euro_text},
      {"long word stays", "=?us-ascii?q?" + std::string(5000, 'a') + "?=", 0,
       "=?us-ascii?q?" + std::string(5000, 'a') + "?="},
      {"search goes on after the inserted text", "=?us-ascii?q?=3D=3F?= =?us-ascii?q?x?=", 0, "=?x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeWords(c.header, c.size), c.decoded) << c.name;
}
