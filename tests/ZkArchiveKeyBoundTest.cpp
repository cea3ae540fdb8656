// The file key text of ZKA archives at its bound: the key string and the names appended to it
// fill up to 2040 bytes of the 2048-byte buffer, whatever the code page's unit size. For key
// texts of 2039, 2040 and 2041 bytes in every code page, the expected text is built here from
// the rule alone (the key string, then the file's name, then its folders' names outward, cut
// after the last whole character that ends within 2040 bytes); the packer must scramble a
// stored entry with the key of exactly that text, and the reader must read stored and coded
// entries back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ZkArchive.h"
#include "ZkArchive_Coder.h"
#include "ZkaStdioFile.h"
#include "ZkaWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint64_t kTextBound = 2040;

// `count` upper-case letters, different for each name.
std::string Letters(int count, int salt) {
  std::string s;
  for (int i = 0; i < count; i++) s.push_back(char('A' + (i * 7 + salt * 3) % 26));
  return s;
}

struct Case {
  int codePage;
  uint64_t total;  // bytes of the whole key text before the bound
};

class KeyBound : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ZKA_SetPlainFileOps(ZkaStdioFileOps()); }
};

TEST_P(KeyBound, StoredAndCodedEntriesUseTheBoundedText) {
  const Case c = GetParam();
  const uint64_t unit = uint64_t(ZKA_CodeUnitSize(c.codePage));
  // A key string whose length makes the total reachable in whole units.
  uint64_t keyLength = 8;
  while ((c.total - keyLength) % unit != 0) keyLength++;
  const std::string key = std::string("KEYSTRINGXYZ").substr(0, keyLength);
  // The letters, in names of at most 1016 bytes: the file's name first, then its folders
  // from the innermost outward, as the key text takes them.
  const int maxLetters = int(1016 / unit);
  int letters = int((c.total - keyLength) / unit);
  std::vector<std::string> keyOrder;
  for (int salt = 0; letters > 0; salt++) {
    const int n = letters < maxLetters ? letters : maxLetters;
    keyOrder.push_back(Letters(n, salt));
    letters -= n;
  }

  // The expected key text, cut after the last character that ends within the bound.
  Bytes text(key.begin(), key.end());
  for (const std::string& name : keyOrder) {
    const std::string encoded = zka::AsciiName(name, c.codePage);
    for (size_t i = 0; i < encoded.size(); i += unit) {
      if (text.size() + unit > kTextBound) break;
      text.insert(text.end(), encoded.begin() + long(i), encoded.begin() + long(i + unit));
    }
  }
  ASSERT_EQ(text.size(), c.total <= kTextBound ? c.total : c.total - unit);
  uint8_t expectedKey[7];
  ZKA_DeriveKey(text.data(), text.size(), expectedKey);

  // The library composes the same text.
  std::vector<std::string> encodedNames;
  for (const std::string& name : keyOrder) encodedNames.push_back(zka::AsciiName(name, c.codePage));
  std::vector<const uint8_t*> namePointers;
  std::vector<uint64_t> nameBytes;
  for (const std::string& e : encodedNames) {
    namePointers.push_back(reinterpret_cast<const uint8_t*>(e.data()));
    nameBytes.push_back(e.size());
  }
  uint8_t composed[ZKA_FILE_KEY_STRING_SIZE];
  EXPECT_EQ(ZKA_ComposeFileKeyString(key.data(), key.size(), namePointers.data(), nameBytes.data(),
                                     int(namePointers.size()), c.codePage, composed),
            text.size());
  EXPECT_EQ(Bytes(composed, composed + text.size()), text);

  Bytes data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 31 + 5);
  for (zka::Form form : {zka::Form::Stored, zka::Form::Lz}) {
    SCOPED_TRACE(form == zka::Form::Stored ? "stored" : "lz");
    // The tree: the outermost folder at the root, the file innermost.
    zka::Node file;
    file.name = encodedNames[0];
    file.data = data;
    file.form = form;
    zka::Node node = file;
    for (size_t i = 1; i < encodedNames.size(); i++) {
      zka::Node folder;
      folder.name = encodedNames[i];
      folder.directory = true;
      folder.children.push_back(node);
      node = folder;
    }
    zka::Node root;
    root.directory = true;
    root.children.push_back(node);
    zka::Options options;
    options.codePage = c.codePage;
    options.key = key;
    zka::Result r = zka::WriteArchive(root, options);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.files.size(), 1u);

    if (form == zka::Form::Stored) {
      // Stored byte k lies at key position S + k, S being the file's size.
      const zka::Placed& placed = r.files[0];
      ASSERT_EQ(placed.storedLength, data.size());
      Bytes stored(r.bytes.begin() + long(placed.storedOffset),
                   r.bytes.begin() + long(placed.storedOffset + placed.storedLength));
      ZKA_XorKeyStream(stored.data(), stored.size(), data.size(), expectedKey);
      EXPECT_EQ(stored, data) << "the packer scrambled with another key";
    }

    // Read back from a file (an archive in memory is always taken as code page 932).
    const fs::path archivePath = fs::temp_directory_path() / ("zka-key-bound-" + std::to_string(c.codePage) + ".zka");
    std::ofstream(archivePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes.data()), std::streamsize(r.bytes.size()));
    const std::u16string wide = archivePath.u16string();
    ZKAArchive a;
    ZKA_InitRecord(&a);
    ASSERT_EQ(ZKA_OpenFromFile(&a, reinterpret_cast<const ZkWChar*>(wide.c_str()), key.c_str()), 0);
    std::string path;
    for (size_t i = encodedNames.size(); i-- > 0;) {
      path += encodedNames[i];
      if (i > 0) path += zka::AsciiName("\\", c.codePage);
    }
    path.append(4, '\0');
    ZKAFileStream s;
    Bytes back(data.size() + 8);
    int32_t got = -1;
    if (ZKAFileStream_Open(&s, &a, path.data(), 0) == 0) {
      got = ZKAFileStream_Read(&s, back.data(), back.size());
      ZKAFileStream_Close(&s);
    }
    ZKA_Close(&a);
    fs::remove(archivePath);
    ASSERT_EQ(got, int32_t(data.size())) << "the entry did not open or read";
    back.resize(size_t(got));
    EXPECT_EQ(back, data);
  }
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (int cp : {932, 936, 949, 950, 1252, 32764, 65001, 1200, 1201, 32766, 32767}) {
    for (uint64_t total : {2039u, 2040u, 2041u}) cases.push_back({cp, total});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCodePage, KeyBound, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "cp" + std::to_string(info.param.codePage) + "_" +
                                  std::to_string(info.param.total);
                         });

}  // namespace
