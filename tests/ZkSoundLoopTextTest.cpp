// The loop text file of a sound file: its name (the extension is looked for in the file
// part only) and its parser (byte-order marks, LOOPEND and LOOPLENGTH, the first capital L,
// the character that must follow the start, ignored signs, 32-bit saturation with a 64-bit
// end, the 480-byte limit, and no half code unit read from odd-length UTF-16).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZkSound.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::u16string NameOf(const std::u16string& sound, size_t outBytes = 512) {
  std::vector<ZkWChar> out(outBytes / 2 + 1, ZkWChar('#'));
  std::u16string in = sound;
  MakeLoopTextFileName(reinterpret_cast<const ZkWChar*>(in.c_str()), out.data(), outBytes);
  std::u16string result;
  for (size_t i = 0; i < out.size() && out[i] != 0; i++) result.push_back(char16_t(out[i]));
  return result;
}

TEST(SoundLoopText, NameBesideTheSoundFile) {
  struct Case {
    std::u16string sound;
    std::u16string text;
  };
  const Case cases[] = {
      {u"bgm.ogg", u"bgm_loop.txt"},
      {u"C:\\snd.dir\\bgm", u"C:\\snd.dir\\bgm_loop.txt"},
      {u"a/b.c/d", u"a/b.c/d_loop.txt"},
      {u"Sounds\\x.tar.wav", u"Sounds\\x.tar_loop.txt"},
      {u"noext", u"noext_loop.txt"},
      {u"ＢＧＭ.wav", u"ＢＧＭ_loop.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.sound), c.text);
  // A name that does not fit whole is no name: a cut one could name another file.
  EXPECT_EQ(NameOf(u"bgm.ogg", 26), u"bgm_loop.txt");
  EXPECT_EQ(NameOf(u"bgm.ogg", 25), u"");
}

Bytes Utf8(const std::string& text, bool mark = true) {
  Bytes b;
  if (mark) b = {0xEF, 0xBB, 0xBF};
  for (char c : text) b.push_back(uint8_t(c));
  return b;
}

Bytes Utf16(const std::u16string& text, bool bigEndian) {
  Bytes b = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (char16_t c : text) {
    const uint8_t lo = uint8_t(c);
    const uint8_t hi = uint8_t(c >> 8);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  }
  return b;
}

TEST(SoundLoopText, ParsedValues) {
  struct Case {
    const char* name;
    Bytes bytes;
    int result;
    int64_t start;
    int64_t end;
  };
  const Case cases[] = {
      {"length", Utf8("LOOPSTART=100\r\nLOOPLENGTH=50\r\n"), 0, 100, 150},
      {"end", Utf8("LOOPSTART=100\r\nLOOPEND=150"), 0, 100, 150},
      {"end before start", Utf8("LOOPSTART=100\r\nLOOPEND=50"), -1, 0, 0},
      {"equal", Utf8("LOOPSTART=100 LOOPEND=100"), -1, 0, 0},
      {"nothing after the start", Utf8("LOOPSTART=100"), -1, 0, 0},
      {"capital L first", Utf8("Loop: LOOPSTART=1\nLOOPEND=2"), -1, 0, 0},
      {"lower case before", Utf8("loop LOOPSTART=1 next loopend LOOPEND=2"), 0, 1, 2},
      {"another L word", Utf8("LOOPSTART=5 LENGTH LOOPEND=6"), -1, 0, 0},
      {"signs skipped", Utf8("LOOPSTART = -100\nLOOPEND= +200"), 0, 100, 200},
      {"no second", Utf8("LOOPSTART=5 "), -1, 0, 0},
      {"no number", Utf8("LOOPSTART=x LOOPEND=7"), -1, 0, 0},
      {"saturated", Utf8("LOOPSTART=99999999999\nLOOPLENGTH=99999999999"), 0, 2147483647, 4294967294},
      {"UTF-16LE", Utf16(u"LOOPSTART=7\nLOOPEND=9", false), 0, 7, 9},
      {"UTF-16BE", Utf16(u"LOOPSTART=7\nLOOPLENGTH=9", true), 0, 7, 16},
      {"full-width L", Utf8("\xEF\xBC\xACOOP LOOPSTART=3 LOOPEND=4"), 0, 3, 4},
      {"within 480 bytes", Utf8("LOOPSTART=1" + std::string(220, ' ') + "LOOPEND=2"), 0, 1, 2},
      {"beyond 480 bytes", Utf8("LOOPSTART=1" + std::string(221, ' ') + "LOOPEND=2"), -1, 0, 0},
      {"two bytes", Bytes{'L', 'O'}, -1, 0, 0},
      {"mark only", Bytes{0xEF, 0xBB, 0xBF}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t start = -5;
    int64_t end = -5;
    EXPECT_EQ(ParseLoopTextBytes(c.bytes.data(), c.bytes.size(), &start, &end), c.result);
    EXPECT_EQ(start, c.result == 0 ? c.start : -5);
    EXPECT_EQ(end, c.result == 0 ? c.end : -5);
  }
#if defined(_WIN32)
  // Without a mark the text is Shift-JIS (whose table the native build does not have).
  const Bytes sjis = Utf8("\x83\x8B\x81\x5B\x83\x76 LOOPSTART=10\r\nLOOPEND=20", false);
  int64_t s = 0;
  int64_t e = 0;
  EXPECT_EQ(ParseLoopTextBytes(sjis.data(), sjis.size(), &s, &e), 0);
  EXPECT_EQ(s, 10);
  EXPECT_EQ(e, 20);
#endif
  // Either output may be null.
  const Bytes text = Utf8("LOOPSTART=4 LOOPEND=8");
  int64_t end = 0;
  EXPECT_EQ(ParseLoopTextBytes(text.data(), text.size(), nullptr, &end), 0);
  EXPECT_EQ(end, 8);
}

TEST(SoundLoopText, OddLengthUtf16ReadsNoHalfUnit) {
  // The last byte alone would be the low half of a '1' after the 9: it is no character.
  Bytes odd = Utf16(u"LOOPSTART=7\nLOOPEND=9", false);
  odd.push_back('1');
  int64_t start = 0;
  int64_t end = 0;
  ASSERT_EQ(ParseLoopTextBytes(odd.data(), odd.size(), &start, &end), 0);
  EXPECT_EQ(end, 9);
  Bytes oddBig = Utf16(u"LOOPSTART=7\nLOOPEND=9", true);
  oddBig.push_back(0);
  ASSERT_EQ(ParseLoopTextBytes(oddBig.data(), oddBig.size(), &start, &end), 0);
  EXPECT_EQ(end, 9);
}

}  // namespace
