// Names that the packer converted: characters with several codes in code page 932 (NEC and
// IBM extensions) or 950 must be stored under the code that the library's own table gives
// them, so that each entry opens by its UTF-16 name converted by the library. Under Wine the
// tables come from the system's conversion; natively from the host source the packer uses.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkChar.h"
#include "ZkaStdioFile.h"
#if defined(MORVANE_HOST_BUILD)
#include "ZkaCodePages.h"
#endif

extern const unsigned char kZka_PackNames932[];
extern const size_t kZka_PackNames932_size;
extern const unsigned char kZka_PackNames950[];
extern const size_t kZka_PackNames950_size;

namespace {

namespace fs = std::filesystem;

void OpensEveryName(const unsigned char* image, size_t size, int codePage, const std::u16string& folder,
                    const std::u16string& characters) {
#if defined(MORVANE_HOST_BUILD)
  zka::UseHostCodePages();
#endif
  ZKA_SetPlainFileOps(ZkaStdioFileOps());
  // From a file: an archive in memory is always read as code page 932.
  const fs::path file = fs::temp_directory_path() / ("zka-pack-names-" + std::to_string(codePage) + ".zka");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image), std::streamsize(size));
  const std::u16string wide = file.u16string();
  ZKAArchive a;
  ZKA_InitRecord(&a);
  ASSERT_EQ(ZKA_OpenFromFile(&a, reinterpret_cast<const ZkWChar*>(wide.c_str()), nullptr), 0);
  EXPECT_EQ(a.codePage, codePage);
  for (char16_t c : characters) {
    const std::u16string name = folder + c + u".txt";
    char path[64] = {};
    ASSERT_GT(ConvertCodeStringExact(name.c_str(), -1, TCF_UTF16LE, path, sizeof path, codePage), 0);
    ZKAFileStream s;
    const int opened = ZKAFileStream_Open(&s, &a, path, 0);
    EXPECT_EQ(opened, 0) << "U+" << std::hex << unsigned(c);
    if (opened == 0) ZKAFileStream_Close(&s);
  }
  ZKA_Close(&a);
  fs::remove(file);
}

TEST(ZkaPackNames, CharactersWithSeveralCodesOpenByName932) {
  OpensEveryName(kZka_PackNames932, kZka_PackNames932_size, 932, u"名前\\",
                 u"№℡ⅠⅡⅢⅣⅤⅥⅦⅧⅨⅩ√∠∩∪∫∵≒≡⊥㈱￢\u0080");
}

TEST(ZkaPackNames, CharactersWithSeveralCodesOpenByName950) {
  OpensEveryName(kZka_PackNames950, kZka_PackNames950_size, 950, u"", u"═╞╡╪╭╮╯╰");
}

TEST(ZkaPackNames, ControlBytesOfTheCodePagesAreNamesBothWays) {
#if defined(MORVANE_HOST_BUILD)
  zka::UseHostCodePages();
#endif
  // The system's code pages hold these bytes as the C1 controls of the same value: the
  // packer's tables must agree, or it refuses names that the library writes.
  struct Row {
    int32_t codePage;
    uint8_t byte;
  };
  const Row rows[] = {{932, 0x80},  {949, 0x80},  {1252, 0x81}, {1252, 0x8D},  {1252, 0x8F},
                      {1252, 0x90}, {1252, 0x9D}, {32764, 0x81}, {32764, 0x9D}};
  for (const Row& r : rows) {
    const char16_t name[] = {u'a', char16_t(r.byte), u'b', 0};
    char bytes[8] = {};
    EXPECT_EQ(ConvertCodeStringExact(name, -1, TCF_UTF16LE, bytes, sizeof bytes, r.codePage), 4)
        << r.codePage << " " << unsigned(r.byte);
    EXPECT_EQ(std::string(bytes), std::string({'a', char(r.byte), 'b'})) << r.codePage << " " << unsigned(r.byte);
    char16_t back[8] = {};
    EXPECT_EQ(ConvertCodeStringExact(bytes, -1, r.codePage, back, sizeof back, TCF_UTF16LE), 8) << r.codePage;
    EXPECT_EQ(std::u16string(back), std::u16string(name)) << r.codePage << " " << unsigned(r.byte);
  }
  // What code page 932 does not hold stays refused: a lead byte alone, and U+00A0.
  const char16_t nbsp[] = {u'a', u'\u00A0', 0};
  char bytes[8] = {};
  EXPECT_EQ(ConvertCodeStringExact(nbsp, -1, TCF_UTF16LE, bytes, sizeof bytes, 932), -1);
  EXPECT_EQ(ConvertCharCode(0x81, 932, TCF_UTF16LE), 0u);
}

}  // namespace
