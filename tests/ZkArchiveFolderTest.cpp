// The archive folder layer under Wine, with an archive packed at build time by zkapack from
// fixtures/ZkaFolder.zkam. In a folder under the system's temporary folder the test lays out
//   Game\Pictures.zka     the archive, standing for the folder Game\Pictures
//   Game\Beside.txt       a plain file beside it
//   Disk\Pictures\...     the manifest's tree as plain files
//   Both\Pictures.zka and Both\Pictures\...   an archive and a folder of the same name
// and checks: a file inside the packed folder opens from the archive and a file beside it
// from the disk; searches list the same entries through the archive as through the folder;
// the archive wins over the folder; archives stay open and are reused; the slot limits and
// the handle checks; the root of a path is never tried as an archive; over-long paths are
// refused. Also what a plain file's open asks of the system (one look-up per folder on its
// path, by the name the program gave), and that archives are still found at any depth, in
// any case, with the layer's settings, and when made between two opens.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZkArchive_Folder.h"
#include "ZkFile.h"
#include "ZkSystemApi.h"
#include "ZkaContent.h"

extern const unsigned char kZka_Folder[];
extern const size_t kZka_Folder_size;
extern const unsigned char kZkam_Folder[];
extern const size_t kZkam_Folder_size;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct Manifest {
  std::map<std::wstring, Bytes> files;  // '\' separators, names as in the manifest
  std::vector<std::wstring> dirs;
};

std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (char c : s) w.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return w;
}

Manifest ReadManifest() {
  Manifest m;
  std::istringstream in(std::string(reinterpret_cast<const char*>(kZkam_Folder), kZkam_Folder_size));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word, path, form, source;
    if (!(words >> word)) continue;
    if (word == "dir") {
      words >> path;
      m.dirs.push_back(Widen(path));
    }
    if (word != "file") continue;
    words >> path >> form;
    std::getline(words, source);
    source.erase(0, source.find_first_not_of(' '));
    Bytes data;
    if (source.rfind("gen:", 0) == 0) {
      EXPECT_TRUE(zka::GenerateContent(source.substr(4), &data));
    } else if (source.rfind("text:", 0) == 0) {
      data.assign(source.begin() + 5, source.end());
    }
    m.files[Widen(path)] = data;
  }
  return m;
}

void WriteBytes(const fs::path& path, const void* data, size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

class FolderLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"ZkArchiveFolder" + std::to_wstring(GetCurrentProcessId());
    manifest_ = new Manifest(ReadManifest());
    WriteBytes(fs::path(root_ + L"\\Game\\Pictures.zka"), kZka_Folder, kZka_Folder_size);
    WriteBytes(fs::path(root_ + L"\\Game\\Beside.txt"), "beside", 6);
    for (const auto& [path, data] : manifest_->files) {
      WriteBytes(fs::path(root_ + L"\\Disk\\Pictures\\" + path), data.data(), data.size());
    }
    for (const auto& dir : manifest_->dirs) fs::create_directories(fs::path(root_ + L"\\Disk\\Pictures\\" + dir));
    WriteBytes(fs::path(root_ + L"\\Both\\Pictures.zka"), kZka_Folder, kZka_Folder_size);
    WriteBytes(fs::path(root_ + L"\\Both\\Pictures\\ReadMe.txt"), "from the folder", 15);
    WriteBytes(fs::path(root_ + L"\\Both\\Pictures\\DiskOnly.txt"), "only on disk", 12);
    ASSERT_EQ(ZKA_StartFolderLayer(), 0);
    SelectStreamFunctions(nullptr);
  }
  static void TearDownTestSuite() {
    ZKA_StopFolderLayer();
    delete manifest_;
    std::error_code ignored;
    fs::remove_all(fs::path(root_), ignored);
  }
  void SetUp() override { GetCurrentDirectoryW(MAX_PATH, savedDir_); }
  void TearDown() override {
    SetCurrentDirectoryW(savedDir_);
    EXPECT_EQ(g_ZKAFolder.fileCount, 0) << "every open file is closed";
  }

  static std::wstring P(const wchar_t* relative) { return root_ + L"\\" + relative; }

  // The whole file through the table, and whether it came from an archive.
  static Bytes ReadAll(const std::wstring& path, int* isArchive) {
    const uintptr_t h = StreamFunc_Open(path.c_str(), 0, 1, 0);
    *isArchive = -2;
    if (h == 0) return Bytes{'?'};
    *isArchive = StreamFunc_IsArchive(h);
    Bytes data;
    uint8_t chunk[4096];
    for (uint64_t n; (n = StreamFunc_Read(chunk, 1, sizeof chunk, h)) > 0;) data.insert(data.end(), chunk, chunk + n);
    EXPECT_EQ(StreamFunc_Close(h), 0);
    return data;
  }

  static std::wstring root_;
  static Manifest* manifest_;
  wchar_t savedDir_[MAX_PATH];
};
std::wstring FolderLayer::root_;
Manifest* FolderLayer::manifest_ = nullptr;

TEST_F(FolderLayer, FileInsidePackedFolderComesFromTheArchiveAndFileBesideItFromDisk) {
  int isArchive = 0;
  for (const auto& [path, data] : manifest_->files) {
    EXPECT_EQ(ReadAll(P(L"Game\\Pictures\\") + path, &isArchive), data) << fs::path(path).string();
    EXPECT_EQ(isArchive, 1);
  }
  EXPECT_EQ(ReadAll(P(L"Game\\Beside.txt"), &isArchive), (Bytes{'b', 'e', 's', 'i', 'd', 'e'}));
  EXPECT_EQ(isArchive, 0);
  // Case, forward slashes, "." and ".." and a relative path all reach the same entry.
  const Bytes& back = manifest_->files.at(L"Stage\\Back.png");
  EXPECT_EQ(ReadAll(P(L"game/PICTURES/stage/./x/../back.PNG"), &isArchive), back);
  EXPECT_EQ(isArchive, 1);
  ASSERT_TRUE(SetCurrentDirectoryW(P(L"Game").c_str()));
  EXPECT_EQ(ReadAll(L"Pictures\\Stage\\Back.png", &isArchive), back);
  EXPECT_EQ(isArchive, 1);
  // Missing inside the archive and missing on disk: no file.
  EXPECT_EQ(StreamFunc_Open(P(L"Game\\Pictures\\Stage\\None.png").c_str(), 0, 1, 0), 0u);
  // The inner path of the covering archive.
  int index = -1;
  char inner[64];
  ASSERT_EQ(ZKA_Folder_ResolvePath(P(L"Game\\Pictures\\Stage\\Back.png").c_str(), &index, inner, sizeof inner), 0);
  EXPECT_STREQ(inner, "STAGE\\BACK.PNG");
  g_ZKAFolder.archives[index]->refCount--;
}

TEST_F(FolderLayer, ArchiveWinsOverTheFolderOfTheSameName) {
  int isArchive = 0;
  EXPECT_EQ(ReadAll(P(L"Both\\Pictures\\ReadMe.txt"), &isArchive), manifest_->files.at(L"ReadMe.txt"));
  EXPECT_EQ(isArchive, 1);
  // What the archive lacks still comes from the folder.
  const std::string onlyOnDisk = "only on disk";
  EXPECT_EQ(ReadAll(P(L"Both\\Pictures\\DiskOnly.txt"), &isArchive), Bytes(onlyOnDisk.begin(), onlyOnDisk.end()));
  EXPECT_EQ(isArchive, 0);
}

struct Entry {
  std::wstring name;
  int isDirectory;
  uint64_t size;
  bool operator<(const Entry& o) const { return name < o.name; }
  bool operator==(const Entry& o) const {
    return name == o.name && isDirectory == o.isDirectory && (isDirectory || size == o.size);
  }
};

std::vector<Entry> Search(const std::wstring& pattern) {
  std::vector<Entry> entries;
  FindDataRecord record;
  const FileAccessTable* t = StreamFunc_GetTable();
  const intptr_t find = t->FindFirst(pattern.c_str(), &record);
  if (find == -1) return entries;
  do {
    entries.push_back({std::wstring(record.name), record.isDirectory, record.size});
  } while (t->FindNext(find, &record) == 0);
  EXPECT_EQ(t->FindClose(find), 0);
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(FolderLayer, SearchesListTheSameThroughTheArchiveAsThroughTheFolder) {
  const wchar_t* const patterns[] = {L"*",
                                     L"*.txt",
                                     L"?eadMe.*",
                                     L"Stage\\*",
                                     L"stage\\B*",
                                     L"Stage\\*.png",
                                     L"Stage\\Boss\\*",
                                     L"Systems\\*",
                                     L"Systems\\Nothing\\*"};
  for (const wchar_t* pattern : patterns) {
    SCOPED_TRACE(fs::path(pattern).string());
    std::vector<Entry> archive = Search(P(L"Game\\Pictures\\") + pattern);
    std::vector<Entry> disk = Search(P(L"Disk\\Pictures\\") + pattern);
    // The root of an archive has no "..": the archive cannot know what lies above it.
    const bool atRoot = std::wstring(pattern).find(L'\\') == std::wstring::npos;
    disk.erase(std::remove_if(disk.begin(), disk.end(), [&](const Entry& e) { return atRoot && e.name == L".."; }),
               disk.end());
    EXPECT_FALSE(archive.empty());
    EXPECT_EQ(archive, disk);
  }
  EXPECT_TRUE(Search(P(L"Game\\Pictures\\*.none")).empty());
  EXPECT_TRUE(Search(P(L"Game\\Pictures\\NoDir\\*")).empty());
  // Search references are released again.
  int index = -1;
  ASSERT_EQ(ZKA_Folder_ResolvePath(P(L"Game\\Pictures\\x").c_str(), &index, nullptr, 0), 0);
  EXPECT_EQ(g_ZKAFolder.archives[index]->refCount, 1);
  g_ZKAFolder.archives[index]->refCount--;
}

TEST_F(FolderLayer, ArchivesStayOpenAndAreReused) {
  const std::wstring path = P(L"Game\\Pictures\\Stage\\Orb.png");
  uintptr_t h = StreamFunc_Open(path.c_str(), 0, 1, 0);
  ASSERT_NE(h, 0u);
  const int index = g_ZKAFolder.files[h & ZKA_FOLDER_HANDLE_INDEX_MASK]->archiveIndex;
  ZKAFolderArchive* archive = g_ZKAFolder.archives[index];
  EXPECT_EQ(archive->refCount, 1);
  const int count = g_ZKAFolder.archiveCount;
  ASSERT_EQ(StreamFunc_Close(h), 0);
  // The last file closed: the archive stays, unreferenced, and serves the next open.
  EXPECT_EQ(g_ZKAFolder.archives[index], archive);
  EXPECT_EQ(archive->refCount, 0);
  h = StreamFunc_Open(P(L"Game\\Pictures\\ReadMe.txt").c_str(), 0, 1, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_ZKAFolder.archives[index], archive);
  EXPECT_EQ(g_ZKAFolder.archiveCount, count);
  EXPECT_EQ(archive->refCount, 1);
  ASSERT_EQ(StreamFunc_Close(h), 0);
  // Unreferenced archives go when asked to.
  ZKA_Folder_CloseUnusedArchives();
  EXPECT_EQ(g_ZKAFolder.archives[index], nullptr);
  EXPECT_EQ(g_ZKAFolder.archiveCount, 0);
}

TEST_F(FolderLayer, AnOpenArchiveIsFoundBehindAFreedSlot) {
  ZKA_Folder_CloseUnusedArchives();
  ASSERT_EQ(g_ZKAFolder.archiveCount, 0);
  const uintptr_t first = StreamFunc_Open(P(L"Both\\Pictures\\ReadMe.txt").c_str(), 0, 1, 0);
  const uintptr_t second = StreamFunc_Open(P(L"Game\\Pictures\\ReadMe.txt").c_str(), 0, 1, 0);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  const int kept = g_ZKAFolder.files[second & ZKA_FOLDER_HANDLE_INDEX_MASK]->archiveIndex;
  ASSERT_EQ(kept, 1);
  ASSERT_EQ(StreamFunc_Close(first), 0);
  ZKA_Folder_CloseUnusedArchives();
  ASSERT_EQ(g_ZKAFolder.archives[0], nullptr);
  ASSERT_EQ(g_ZKAFolder.archiveCount, 1);
  // Named in another case and without a slot hint, the open archive is still found.
  std::wstring path = g_ZKAFolder.archives[kept]->path;
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(ZKA_Folder_OpenArchive(path.c_str(), nullptr, 0, 0, 0, -1, 0, 0), kept);
  EXPECT_EQ(g_ZKAFolder.archiveCount, 1);
  g_ZKAFolder.archives[kept]->refCount--;
  ASSERT_EQ(StreamFunc_Close(second), 0);
}

TEST_F(FolderLayer, HandlesReadsAndTheirChecks) {
  ASSERT_EQ(g_ZKAFolder.fileCount, 0);
  const uintptr_t h = StreamFunc_Open(P(L"Game\\Pictures\\Systems\\Arrow.png").c_str(), 0, 1, 0);
  EXPECT_EQ(h, 0xF0000000u);  // the first open file
  const Bytes& arrow = manifest_->files.at(L"Systems\\Arrow.png");
  ASSERT_EQ(arrow.size(), 10u);
  // Item size 4 with 10 bytes left: 2 items, and all 10 bytes consumed.
  uint8_t out[40] = {};
  EXPECT_EQ(StreamFunc_Read(out, 4, 10, h), 2u);
  EXPECT_EQ(0, std::memcmp(out, arrow.data(), 10));
  EXPECT_EQ(StreamFunc_Tell(h), 10);
  EXPECT_EQ(StreamFunc_Read(out, 4, 1, h), 0u);
  EXPECT_EQ(StreamFunc_Eof(h), -1);
  EXPECT_EQ(StreamFunc_Seek(h, 2, 0), 0);
  EXPECT_EQ(StreamFunc_Eof(h), 0);
  EXPECT_EQ(StreamFunc_Read(out, 0, 10, h), 0u);  // item size 0 reads nothing
  EXPECT_EQ(StreamFunc_IdleCheck(h), 1);
  ASSERT_EQ(StreamFunc_Close(h), 0);
  EXPECT_EQ(StreamFunc_IsArchive(h), -1);
  EXPECT_EQ(StreamFunc_Close(h), -1);

  // Handles that are not this layer's, or name no open slot, are refused.
  const uintptr_t foreign[] = {
      0, 0x1234, 0xF0008000u, 0xFFFFFFFFu, 0xE0000000u, reinterpret_cast<uintptr_t>(&out), 0x1F0000000ull};
  for (uintptr_t f : foreign) {
    EXPECT_EQ(ZKA_Folder_IsArchive(f), -1) << f;
    EXPECT_EQ(ZKA_Folder_Tell(f), -1);
    EXPECT_EQ(ZKA_Folder_Seek(f, 0, 0), -1);
    EXPECT_EQ(ZKA_Folder_Read(out, 1, 1, f), 0u);
    EXPECT_EQ(ZKA_Folder_Eof(f), -1);
    EXPECT_EQ(ZKA_Folder_IdleCheck(f), -1);
    EXPECT_EQ(ZKA_Folder_Close(f), -1);
  }
  EXPECT_EQ(ZKA_Folder_FindNext(-1, nullptr), -1);
  EXPECT_EQ(ZKA_Folder_FindClose(-1), -1);
}

TEST_F(FolderLayer, AsynchronousEntryReadsComplete) {
  for (const wchar_t* name : {L"Stage\\Back.png", L"Characters\\Robo.png"}) {
    const uintptr_t h = StreamFunc_Open((P(L"Game\\Pictures\\") + name).c_str(), 0, 1, 1);
    ASSERT_NE(h, 0u);
    const Bytes& expected = manifest_->files.at(name);
    Bytes data(expected.size());
    EXPECT_EQ(StreamFunc_Read(data.data(), 1, data.size(), h), data.size());
    while (StreamFunc_IdleCheck(h) != 1) Sleep(1);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(StreamFunc_Close(h), 0);
  }
}

TEST_F(FolderLayer, TheRootOfAPathIsNeverAnArchive) {
  // "C:.ZKA" names the file .ZKA in the drive's current folder: put an archive there.
  WriteBytes(fs::path(root_ + L"\\.ZKA"), kZka_Folder, kZka_Folder_size);
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  int isArchive = 0;
  EXPECT_EQ(ReadAll(P(L"Game\\Beside.txt"), &isArchive), (Bytes{'b', 'e', 's', 'i', 'd', 'e'}));
  EXPECT_EQ(isArchive, 0);
  for (const ZKAFolderArchive* a : g_ZKAFolder.archives) {
    if (a) {
      EXPECT_NE(std::wstring(a->path).substr(0, 3), std::wstring(root_.substr(0, 2)) + L".");
    }
  }
  fs::remove(fs::path(root_ + L"\\.ZKA"));
  // Nor the host or share of a network path (nothing is looked up there).
  int index = -1;
  EXPECT_EQ(ZKA_Folder_ResolvePath(L"\\\\nohost\\noshare\\f.png", &index, nullptr, 0), -1);
}

TEST_F(FolderLayer, OverLongPathsAreRefusedNotCut) {
  // A path whose full form passes 1535 units opens nothing, rather than a file its first
  // part names.
  const std::wstring longPath = P(L"Game\\Beside.txt\\") + std::wstring(1600, L'x');
  EXPECT_EQ(StreamFunc_Open(longPath.c_str(), 0, 1, 0), 0u);
  int index = -1;
  EXPECT_EQ(ZKA_Folder_ResolvePath((P(L"Game\\Pictures\\") + std::wstring(1600, L'x')).c_str(), &index, nullptr, 0),
            -1);
  // An inner path that does not fit the caller's buffer is refused, and its reference
  // dropped.
  char inner[4];
  EXPECT_EQ(ZKA_Folder_ResolvePath(P(L"Game\\Pictures\\Stage\\Back.png").c_str(), &index, inner, sizeof inner), -1);
  for (const ZKAFolderArchive* a : g_ZKAFolder.archives) {
    if (a) {
      EXPECT_EQ(a->refCount, 0);
    }
  }
}

// Records the names the library hands to the system's file open while it lives.
class OpenRecorder {
 public:
  OpenRecorder() {
    EnsureSystemApi();
    saved_ = g_SystemApi.CreateFileW;
    real_ = saved_;
    names_ = &names;
    g_SystemApi.CreateFileW = Record;
  }
  ~OpenRecorder() {
    g_SystemApi.CreateFileW = saved_;
    names_ = nullptr;
  }
  OpenRecorder(const OpenRecorder&) = delete;
  OpenRecorder& operator=(const OpenRecorder&) = delete;
  std::vector<std::wstring> names;

 private:
  static HANDLE WINAPI Record(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    if (names_) names_->push_back(name);
    return real_(name, access, share, security, disposition, flags, templateFile);
  }
  decltype(&::CreateFileW) saved_ = nullptr;
  static inline decltype(&::CreateFileW) real_ = nullptr;
  static inline std::vector<std::wstring>* names_ = nullptr;
};

TEST_F(FolderLayer, APlainFileIsFoundWithOneLookUpPerFolderByTheNamesTheProgramGave) {
  // Where the file system keeps case (Wine), a name in another case than the disk's is found
  // by listing every folder on its way: an upper-cased path costs a folder listing per folder
  // per candidate archive. The candidates are looked up as the path was given; each folder
  // once, and the file itself once.
  const std::wstring path = P(L"Disk\\Pictures\\Stage\\Back.png");
  std::vector<std::wstring> expected;
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    expected.push_back(path.substr(0, at) + L".ZKA");
  }
  expected.push_back(path);
  ASSERT_GE(expected.size(), 4u);
  ASSERT_NE(path.find_first_of(L"abcdefghijklmnopqrstuvwxyz"), std::wstring::npos);
  std::vector<std::wstring> names;
  uintptr_t h;
  {
    OpenRecorder recorder;
    h = StreamFunc_Open(path.c_str(), 0, 1, 0);
    names = recorder.names;
  }
  ASSERT_NE(h, 0u);
  EXPECT_EQ(StreamFunc_IsArchive(h), 0);
  EXPECT_EQ(StreamFunc_Close(h), 0);
  EXPECT_EQ(names, expected);
  // A search below the folder asks the same.
  std::vector<std::wstring> searched;
  {
    OpenRecorder recorder;
    EXPECT_FALSE(Search(P(L"Disk\\Pictures\\Stage\\*")).empty());
    searched = recorder.names;
  }
  expected.pop_back();
  EXPECT_EQ(searched, expected);
}

TEST_F(FolderLayer, ArchivesAreFoundAtAnyDepthInAnyCaseAndWhenMadeBetweenTwoOpens) {
  const Bytes& readMe = manifest_->files.at(L"ReadMe.txt");
  const Bytes& back = manifest_->files.at(L"Stage\\Back.png");
  const std::string plainText = "from the folder";
  const Bytes plain(plainText.begin(), plainText.end());
  WriteBytes(fs::path(P(L"Depth\\One\\Pack.zka")), kZka_Folder, kZka_Folder_size);
  WriteBytes(fs::path(P(L"Depth\\Two\\A\\B\\C\\Pack.ZKA")), kZka_Folder, kZka_Folder_size);
  WriteBytes(fs::path(P(L"Depth\\Ext\\Pack.dat")), kZka_Folder, kZka_Folder_size);
  WriteBytes(fs::path(P(L"Depth\\Late\\Pack\\ReadMe.txt")), plainText.data(), plainText.size());
  WriteBytes(fs::path(P(L"Depth\\Later\\Pack\\Stage\\Back.png")), plainText.data(), plainText.size());
  struct Case {
    const wchar_t* path;
    const Bytes* data;
    int isArchive;
    int keepCase;
    const wchar_t* extension;  // the user extension, or null
    const wchar_t* makeFirst;  // an archive written before the open, or null
  };
  const Case cases[] = {
      {L"Depth\\One\\Pack\\ReadMe.txt", &readMe, 1, 0, nullptr, nullptr},
      {L"Depth\\Two\\A\\B\\C\\Pack\\Stage\\Back.png", &back, 1, 0, nullptr, nullptr},
      {L"DEPTH\\two\\a\\b\\c\\pACK\\stage\\BACK.png", &back, 1, 0, nullptr, nullptr},
      {L"Depth\\One\\Pack\\ReadMe.txt", &readMe, 1, 1, nullptr, nullptr},
      {L"depth\\one\\pack\\readme.txt", &readMe, 1, 1, nullptr, nullptr},
      {L"Depth\\Ext\\Pack\\ReadMe.txt", &readMe, 1, 0, L"dat", nullptr},
      {L"Depth\\Ext\\Pack\\ReadMe.txt", &readMe, 1, 1, L"DAT", nullptr},
      // A plain file; then an archive standing for its folder, or for a folder two levels
      // above it, appears, and the next open reads from the archive.
      {L"Depth\\Late\\Pack\\ReadMe.txt", &plain, 0, 0, nullptr, nullptr},
      {L"Depth\\Late\\Pack\\ReadMe.txt", &readMe, 1, 0, nullptr, L"Depth\\Late\\Pack.zka"},
      {L"Depth\\Later\\Pack\\Stage\\Back.png", &plain, 0, 0, nullptr, nullptr},
      {L"Depth\\Later\\Pack\\Stage\\Back.png", &back, 1, 0, nullptr, L"Depth\\Later\\Pack.zka"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.path).string() + " keep case " + std::to_string(c.keepCase) +
                 (c.extension ? " extension " + fs::path(c.extension).string() : std::string()));
    if (c.makeFirst) WriteBytes(fs::path(P(c.makeFirst)), kZka_Folder, kZka_Folder_size);
    // Each case finds its archive on the disk, not among those the cases before it opened.
    ZKA_Folder_CloseUnusedArchives();
    g_ZKAFolder.keepCase = c.keepCase;
    g_ZKAFolder.userExtensionSet = c.extension != nullptr;
    std::wcsncpy(reinterpret_cast<wchar_t*>(g_ZKAFolder.userExtension), c.extension ? c.extension : L"", 63);
    int isArchive = -2;
    const Bytes data = ReadAll(P(c.path), &isArchive);
    g_ZKAFolder.keepCase = 0;
    g_ZKAFolder.userExtensionSet = 0;
    EXPECT_EQ(data, *c.data);
    EXPECT_EQ(isArchive, c.isArchive);
  }
}

TEST_F(FolderLayer, FileFirstStillFallsBackToTheArchive) {
  g_ZKAFolder.fileFirst = 1;
  int isArchive = -2;
  const std::string fromFolder = "from the folder";
  EXPECT_EQ(ReadAll(P(L"Both\\Pictures\\ReadMe.txt"), &isArchive), Bytes(fromFolder.begin(), fromFolder.end()));
  EXPECT_EQ(isArchive, 0);
  EXPECT_EQ(ReadAll(P(L"Both\\Pictures\\Stage\\Back.png"), &isArchive), manifest_->files.at(L"Stage\\Back.png"));
  EXPECT_EQ(isArchive, 1);
  g_ZKAFolder.fileFirst = 0;
}

}  // namespace
