// ZkArchive: opening ZKA archives, validating their index, directory navigation, look-up
// and the re-scrambling of memory images. See ZkArchive.h; entry streams and searches are
// in ZkArchive_Stream.cpp, the coders in ZkArchive_Coder.h.
// NOTE: every offset, size and count read from an archive is checked against the header
// block or the archive before use, with overflow-safe arithmetic, once at open; everything
// after the open (look-ups, key strings, scrambling, entry streams) relies on that check.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkArchive.cpp"

#include "ZkArchive.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "ZkLog.h"
#include "ZkMemory.h"

namespace {

// Largest decoded header block accepted (about 2.5 million entries with their names).
constexpr uint64_t kMaxHeaderBlock = 256ull << 20;

struct ArchiveLayerState {
  ZKAPlainFileOps ops;
  int opsSet;
};
ArchiveLayerState g_ZKALayer = {};

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// offset + length lies within size.
bool InRange(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

bool IsKnownCodePage(uint32_t cp) {
  switch (cp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1200:
    case 1201:
    case 1252:
    case 32764:
    case 32766:
    case 32767:
    case 65001:
      return true;
    default:
      return false;
  }
}

bool PathFits(const ZkWChar* path) {
  for (int i = 0; i < ZKA_PATH_UNITS; i++) {
    if (path[i] == 0) return true;
  }
  return false;
}

void CopyPath(ZKAArchive* a, const ZkWChar* path) {
  std::memset(a->path, 0, sizeof a->path);
  if (!path) return;
  for (int i = 0; i < ZKA_PATH_UNITS - 1 && path[i]; i++) a->path[i] = path[i];
}

void PrepareKey(ZKAArchive* a, const char* keyString) {
  const char* k = keyString ? keyString : ZKA_GetDefaultKeyString();
  uint64_t length = 0;
  while (length < ZKA_KEY_STRING_MAX && k[length]) length++;
  std::memset(a->keyString, 0, sizeof a->keyString);
  std::memcpy(a->keyString, k, static_cast<size_t>(length));
  a->keyLength = length;
  ZKA_DeriveKey(a->keyString, length, a->key);
}

// Takes the head's first 4 bytes (magic and version) and, when they are right, the head.
bool AcceptHead(ZKAArchive* a, const uint8_t* head) {
  if (head[0] != 'Z' || head[1] != 'K' || Load16(head + 2) != ZKA_VERSION) {
    ZKA_LogMalformed(ZKA_MALFORMED_HEAD);
    return false;
  }
  std::memcpy(&a->header, head, sizeof a->header);
  a->notScrambled = (a->header.flags & ZKA_FLAG_NOT_SCRAMBLED) ? 1 : 0;
  a->codePage = IsKnownCodePage(a->header.codePage) ? static_cast<int>(a->header.codePage) : 932;
  return true;
}

// Bytes of the archive: from the image when there is one, else from the archive file.
bool ReadArchiveBytes(ZKAArchive* a, const uint8_t* image, uintptr_t file, uint64_t offset, void* out,
                      uint64_t length) {
  if (!InRange(offset, length, a->archiveSize)) return false;
  if (image) {
    std::memcpy(out, image + offset, static_cast<size_t>(length));
    return true;
  }
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (!ops || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (ops->Seek(file, static_cast<int64_t>(offset), 0) != 0) return false;
  return ZKA_ReadAndDescramble(out, length, file, nullptr, 0) == 0;
}

// The decoded header block into a->headerBlock. The archive size must be known.
bool LoadHeaderBlock(ZKAArchive* a, const uint8_t* image, uintptr_t file) {
  const ZKAHeader& h = a->header;
  const uint64_t blockSize = h.headerBlockSize;
  if (blockSize > kMaxHeaderBlock || !InRange(h.headerBlockOffset, 0, a->archiveSize)) return false;
  if (h.flags & ZKA_FLAG_RAW_HEADER) {
    if (!InRange(h.headerBlockOffset, blockSize, a->archiveSize)) return false;
    a->headerBlock = static_cast<uint8_t*>(ZK_ALLOC(blockSize ? blockSize : 1));
    if (!a->headerBlock) return false;
    if (!ReadArchiveBytes(a, image, file, h.headerBlockOffset, a->headerBlock, blockSize)) return false;
    if (!a->notScrambled) ZKA_XorKeyStream(a->headerBlock, blockSize, 0, a->key);
    return true;
  }
  // Coded: a Huffman stream (to the end of the archive) of the LZ-packed block.
  const uint64_t codedLength = a->archiveSize - h.headerBlockOffset;
  uint8_t* coded = static_cast<uint8_t*>(ZK_ALLOC(codedLength ? codedLength : 1));
  if (!coded) return false;
  bool ok = ReadArchiveBytes(a, image, file, h.headerBlockOffset, coded, codedLength);
  if (ok && !a->notScrambled) ZKA_XorKeyStream(coded, codedLength, 0, a->key);
  int64_t packedLength = ok ? Huffman_Unpack(coded, codedLength, nullptr, 0) : -1;
  // Each decoded byte takes at least one code bit.
  ok = packedLength >= LZ_HEAD_SIZE && static_cast<uint64_t>(packedLength) / 8 <= codedLength;
  uint8_t* packed = nullptr;
  if (ok) {
    packed = static_cast<uint8_t*>(ZK_ALLOC(static_cast<uint64_t>(packedLength)));
    ok = packed && Huffman_Unpack(coded, codedLength, packed, static_cast<uint64_t>(packedLength)) == packedLength;
  }
  MemFree(coded);
  if (ok) {
    // The LZ head must declare exactly the header block and exactly the Huffman output.
    ok = ZKA_Load32(packed) == blockSize && ZKA_Load32(packed + 4) == static_cast<uint64_t>(packedLength) &&
         blockSize <= (static_cast<uint64_t>(packedLength) - LZ_HEAD_SIZE) * LZ_MAX_EXPANSION;
  }
  if (ok) {
    a->headerBlock = static_cast<uint8_t*>(ZK_ALLOC(blockSize ? blockSize : 1));
    ok = a->headerBlock &&
         LZ_Unpack(packed, static_cast<uint64_t>(packedLength), a->headerBlock, blockSize) ==
             static_cast<int64_t>(blockSize);
  }
  MemFree(packed);
  return ok;
}

// ---------------------------------------------------------------------------------------
// Index validation.

struct Validator {
  const ZKAArchive* archive;
  const uint8_t* block;
  uint64_t blockSize;
  uint64_t fileTable;  // header-block offsets of the two tables
  uint64_t dirTable;
  uint8_t* dirSeen;    // one bit per header-block byte: a directory entry starts here
  uint8_t* entrySeen;  // one bit per header-block byte: a file entry starts here

  static bool Mark(uint8_t* bits, uint64_t pos) {
    uint8_t m = static_cast<uint8_t>(1u << (pos & 7));
    if (bits[pos >> 3] & m) return false;
    bits[pos >> 3] |= m;
    return true;
  }

  bool Name(uint64_t offset) const {
    if (!InRange(offset, ZKA_NAME_HEAD, blockSize)) return false;
    const uint64_t units = Load16(block + offset);
    const uint64_t formBytes = units * 4;
    if (units == 0 || !InRange(offset + ZKA_NAME_HEAD, formBytes, blockSize)) return false;
    // The search form ends in a zero unit of padding, so that it reads as a terminated
    // text of the code page without leaving the form.
    const uint64_t unit = static_cast<uint64_t>(ZKA_CodeUnitSize(archive->codePage));
    for (uint64_t i = 1; i <= unit; i++) {
      if (block[offset + ZKA_NAME_HEAD + formBytes - i] != 0) return false;
    }
    // The stored name ends in a zero unit inside the block.
    const uint64_t nameStart = offset + ZKA_NAME_HEAD + formBytes;
    for (uint64_t p = nameStart;; p += unit) {
      if (!InRange(p, unit, blockSize)) return false;
      bool zero = true;
      for (uint64_t i = 0; i < unit; i++) zero = zero && block[p + i] == 0;
      if (zero) {
        return SearchFormIsTheName(block + offset + ZKA_NAME_HEAD, formBytes, Load16(block + offset + 2),
                                   block + nameStart, p + unit - nameStart);
      }
    }
  }

  // The search form is the stored name with its ASCII letters a-z upper-cased, as a look-up
  // makes it from a path (ZKA_MakeSearchName), padded with 1 to 4 zero bytes, and the byte
  // sum adds its bytes. Searches list the stored name and its size while look-ups match the
  // search form, so an entry whose two disagree would list one file and open another (or
  // none). `nameRoom`: the stored name's bytes with its terminating unit.
  bool SearchFormIsTheName(const uint8_t* form, uint64_t formBytes, uint16_t byteSum, const uint8_t* name,
                           uint64_t nameRoom) const {
    const int cp = archive->codePage;
    const uint64_t at = ZKA_IsBigEndianPage(cp) ? static_cast<uint64_t>(ZKA_CodeUnitSize(cp)) - 1 : 0;
    uint64_t length = 0;
    uint32_t sum = 0;
    for (;;) {
      const uint64_t n = ZKA_CharBytes(name + length, nameRoom - length, cp);
      if (n == 0) break;
      if (n > formBytes - length) return false;
      const int c = ZKA_AsciiOf(name + length, n, cp);
      for (uint64_t i = 0; i < n; i++) {
        uint8_t b = name[length + i];
        if (i == at && c >= 'a' && c <= 'z') b = static_cast<uint8_t>(b - 32);
        if (form[length + i] != b) return false;
        sum += b;
      }
      length += n;
    }
    if (formBytes != (length / 4 + 1) * 4) return false;
    for (uint64_t i = length; i < formBytes; i++) {
      if (form[i] != 0) return false;
    }
    return static_cast<uint16_t>(sum) == byteSum;
  }

  bool Data(const ZKAFileEntry& e) const {
    const uint64_t s = e.size;
    if (e.lzSize != ZKA_NOT_CODED) {
      // The LZ head holds 32-bit sizes, and one code byte yields a bounded number of bytes.
      if (e.lzSize < LZ_HEAD_SIZE || e.lzSize > 0xFFFFFFFFu || s > 0xFFFFFFFFu) return false;
      if (s > (e.lzSize - LZ_HEAD_SIZE) * LZ_MAX_EXPANSION) return false;
    }
    if (e.huffmanSize != ZKA_NOT_CODED) {
      const uint64_t m = e.lzSize != ZKA_NOT_CODED ? e.lzSize : s;
      const uint64_t k = static_cast<uint64_t>(archive->header.huffmanKiB) * 1024;
      const bool whole = archive->header.huffmanKiB == ZKA_HUFFMAN_WHOLE || 2 * k >= m;
      const uint64_t coded = whole ? m : 2 * k;
      // At least one code bit per decoded byte.
      if (e.huffmanSize == 0 || e.huffmanSize > (1ull << 60) || coded / 8 > e.huffmanSize) return false;
    }
    const uint64_t stored = ZKA_StoredLength(archive, e);
    if (stored == ZKA_NOT_CODED) return false;
    return InRange(archive->header.dataStart, 0, archive->archiveSize) &&
           InRange(e.dataOffset, stored, archive->archiveSize - archive->header.dataStart);
  }

  bool Dir(uint64_t dirPos, int depth) {
    if (depth > ZKA_MAX_DEPTH) return false;
    const ZKADirEntry d = ZKA_LoadDirEntry(block + dirPos);
    const uint64_t tableRoom = blockSize - fileTable;
    if (d.firstEntryOffset > tableRoom) return false;
    if (d.entryCount > (tableRoom - d.firstEntryOffset) / sizeof(ZKAFileEntry)) return false;
    for (uint64_t i = 0; i < d.entryCount; i++) {
      const uint64_t entryPos = fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry);
      // A file entry belongs to one directory only.
      if (!Mark(entrySeen, entryPos)) return false;
      const ZKAFileEntry e = ZKA_LoadFileEntry(block + entryPos);
      if (!Name(e.nameOffset)) return false;
      if (e.attributes & ZKA_ATTRIBUTE_DIRECTORY) {
        if (!InRange(e.dataOffset, sizeof(ZKADirEntry), blockSize - dirTable)) return false;
        const uint64_t childPos = dirTable + e.dataOffset;
        // Each directory is reached once: a second way in is a cycle or a shared subtree.
        if (!Mark(dirSeen, childPos)) return false;
        const ZKADirEntry child = ZKA_LoadDirEntry(block + childPos);
        // The way back up (parent links, own entries for key strings) must be the way down.
        if (child.parentOffset != dirPos - dirTable || child.fileEntryOffset != entryPos - fileTable) return false;
        if (!Dir(childPos, depth + 1)) return false;
      } else if (!Data(e)) {
        return false;
      }
    }
    return true;
  }
};

bool ValidateIndex(ZKAArchive* a) {
  const ZKAHeader& h = a->header;
  const uint64_t blockSize = h.headerBlockSize;
  if (!InRange(h.fileTableOffset, 0, blockSize) || !InRange(h.dirTableOffset, sizeof(ZKADirEntry), blockSize)) {
    return false;
  }
  const uint64_t bitmapBytes = blockSize / 8 + 1;
  Validator v = {a, a->headerBlock, blockSize, h.fileTableOffset, h.dirTableOffset, nullptr, nullptr};
  v.dirSeen = static_cast<uint8_t*>(ZK_CALLOC(bitmapBytes));
  v.entrySeen = static_cast<uint8_t*>(ZK_CALLOC(bitmapBytes));
  bool ok = v.dirSeen && v.entrySeen;
  if (ok) {
    Validator::Mark(v.dirSeen, v.dirTable);
    ok = v.Dir(v.dirTable, 0);
  }
  MemFree(v.dirSeen);
  MemFree(v.entrySeen);
  if (!ok) return false;
  a->nameTable = a->headerBlock;
  a->fileTable = a->headerBlock + h.fileTableOffset;
  a->dirTable = a->headerBlock + h.dirTableOffset;
  a->currentDir = a->dirTable;
  return true;
}

// Header block and index of an archive whose head has been accepted.
bool LoadIndex(ZKAArchive* a, const uint8_t* image, uintptr_t file) {
  if (!LoadHeaderBlock(a, image, file) || !ValidateIndex(a)) {
    ZKA_LogMalformed(ZKA_MALFORMED_INDEX);
    return false;
  }
  return true;
}

// The file's size, measured by a seek to its end, with the file back at its start; -1 when
// a seek fails.
int64_t RewoundFileSize(const ZKAPlainFileOps* ops, uintptr_t file) {
  const int64_t size = ops->Seek(file, 0, 2) == 0 ? ops->Tell(file) : -1;
  return size >= 0 && ops->Seek(file, 0, 0) == 0 ? size : -1;
}

void ReleaseFailedOpen(ZKAArchive* a, uintptr_t file, uint8_t* ownedImage) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (file && ops) ops->Close(file);
  MemFree(a->headerBlock);
  MemFree(ownedImage);
  std::memset(a, 0, sizeof *a);
}

const uint8_t* NameEntry(const ZKAArchive* a, const ZKAFileEntry& e) { return a->headerBlock + e.nameOffset; }

bool NameMatches(const uint8_t* nameEntry, const ZKASearchName* s) {
  return s->unitCount != 0 && Load16(nameEntry) == s->unitCount && Load16(nameEntry + 2) == s->byteSum &&
         std::memcmp(nameEntry + ZKA_NAME_HEAD, s->form, static_cast<size_t>(s->unitCount) * 4) == 0;
}

// Whether the text is exactly the given ASCII string (in the archive's code page).
bool TextIs(const ZKAArchive* a, const uint8_t* text, const char* ascii) {
  for (; *ascii; ascii++) {
    uint64_t n = ZKA_CharBytes(text, UINT64_MAX, a->codePage);
    if (n == 0 || ZKA_AsciiOf(text, n, a->codePage) != *ascii) return false;
    text += n;
  }
  return ZKA_CharBytes(text, UINT64_MAX, a->codePage) == 0;
}

bool IsSeparatorAt(const ZKAArchive* a, const uint8_t* p, uint64_t* bytes) {
  uint64_t n = ZKA_CharBytes(p, UINT64_MAX, a->codePage);
  int c = n ? ZKA_AsciiOf(p, n, a->codePage) : -1;
  *bytes = n;
  return c == '\\' || c == '/';
}

bool HasSeparator(const ZKAArchive* a, const uint8_t* p) {
  for (;;) {
    uint64_t n;
    if (IsSeparatorAt(a, p, &n)) return true;
    if (n == 0) return false;
    p += n;
  }
}

bool ScrambleDir(ZKAArchive* a, const uint8_t* dir, int depth) {
  const ZKADirEntry d = ZKA_LoadDirEntry(dir);
  for (uint64_t i = 0; i < d.entryCount; i++) {
    const uint8_t* entry = a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry);
    const ZKAFileEntry e = ZKA_LoadFileEntry(entry);
    if (e.attributes & ZKA_ATTRIBUTE_DIRECTORY) {
      if (depth < ZKA_MAX_DEPTH) ScrambleDir(a, a->dirTable + e.dataOffset, depth + 1);
      continue;
    }
    if (e.size == 0) continue;
    uint8_t keyString[ZKA_FILE_KEY_STRING_SIZE];
    uint8_t key[7];
    ZKA_DeriveKey(keyString, ZKA_BuildFileKeyString(a, dir, entry, keyString), key);
    ZKA_XorKeyStream(a->image + a->header.dataStart + e.dataOffset, ZKA_StoredLength(a, e), e.size, key);
    std::memset(keyString, 0, sizeof keyString);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void ZKA_SetPlainFileOps(const ZKAPlainFileOps* ops) {
  if (ops) {
    g_ZKALayer.ops = *ops;
    g_ZKALayer.opsSet = 1;
  } else {
    g_ZKALayer.opsSet = 0;
  }
}

const ZKAPlainFileOps* ZKA_PlainFileOps() { return g_ZKALayer.opsSet ? &g_ZKALayer.ops : nullptr; }

void ZKA_LogMalformed(int what) {
  static const ZkWChar* const kText[] = {
      ZK_W("ZKA アーカイブの先頭部分が正しくありません\n"),
      ZK_W("ZKA アーカイブの目次が壊れています\n"),
      ZK_W("ZKA アーカイブ内のファイルのデータが壊れています\n"),
  };
  if (what >= 0 && what < 3) AppendLogTextUTF16LE(kText[what]);
}

ZKAFileEntry ZKA_LoadFileEntry(const uint8_t* entry) {
  ZKAFileEntry e;
  std::memcpy(&e, entry, sizeof e);
  return e;
}

ZKADirEntry ZKA_LoadDirEntry(const uint8_t* dir) {
  ZKADirEntry d;
  std::memcpy(&d, dir, sizeof d);
  return d;
}

uint64_t ZKA_StoredLength(const ZKAArchive* a, const ZKAFileEntry& e) {
  const bool lz = e.lzSize != ZKA_NOT_CODED;
  const uint64_t m = lz ? e.lzSize : e.size;
  if (e.huffmanSize == ZKA_NOT_CODED) return m;
  const uint64_t k = static_cast<uint64_t>(a->header.huffmanKiB) * 1024;
  if (a->header.huffmanKiB == ZKA_HUFFMAN_WHOLE || 2 * k >= m) return e.huffmanSize;
  const uint64_t middle = m - 2 * k;
  // ZKA_NOT_CODED doubles as the overflow answer: no range holds that many bytes.
  if (e.huffmanSize >= ZKA_NOT_CODED - middle) return ZKA_NOT_CODED;
  return e.huffmanSize + middle;
}

void ZKA_WaitFileIdle(uintptr_t file) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  while (ops && ops->IdleCheck(file) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ZKA_WaitLoad(ZKAArchive* archive) {
  while (!ZKA_PollAsyncLoad(archive)) std::this_thread::yield();
}

int ZKA_ReadAndDescramble(void* buffer, uint64_t count, uintptr_t file, const uint8_t* key, int64_t position) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (!ops) return -1;
  uint64_t p = 0;
  if (key) p = position == -1 ? static_cast<uint64_t>(ops->Tell(file)) : static_cast<uint64_t>(position);
  uint64_t got = count == 0 ? 1 : ops->Read(buffer, count, 1, file);
  ZKA_WaitFileIdle(file);
  if (got != 1) return -1;
  if (key) ZKA_XorKeyStream(buffer, count, p, key);
  return 0;
}

int ZKA_InitRecord(ZKAArchive* archive) {
  std::memset(archive, 0, sizeof *archive);
  return 0;
}

int ZKA_OpenFromFile(ZKAArchive* a, const ZkWChar* path, const char* keyString) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (a->file || a->image || !ops || !path || !PathFits(path)) return -1;
  std::memset(&a->header, 0, sizeof a->header);
  const uintptr_t file = ops->Open(path, 0, 1, 0);
  if (!file) return -1;
  CopyPath(a, path);
  PrepareKey(a, keyString);
  uint8_t head[sizeof(ZKAHeader)];
  const int64_t size = RewoundFileSize(ops, file);
  bool ok = size >= 0;
  a->archiveSize = ok ? static_cast<uint64_t>(size) : 0;
  if (ok && (a->archiveSize < sizeof head || ZKA_ReadAndDescramble(head, sizeof head, file, nullptr, 0) != 0)) {
    ZKA_LogMalformed(ZKA_MALFORMED_HEAD);
    ok = false;
  }
  ok = ok && AcceptHead(a, head) && LoadIndex(a, nullptr, file);
  if (!ok) {
    ReleaseFailedOpen(a, file, nullptr);
    return -1;
  }
  a->file = file;
  a->memoryMode = 0;
  return 0;
}

int ZKA_OpenLoadToMemory(ZKAArchive* a, const ZkWChar* path, const char* keyString, int asynchronous) {
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (a->file || a->image || !ops || !path || !PathFits(path)) return -1;
  PrepareKey(a, keyString);
  const uintptr_t file = ops->Open(path, 0, 1, 0);
  if (!file) return -1;
  CopyPath(a, path);
  const int64_t size = RewoundFileSize(ops, file);
  bool ok = size >= 0;
  uint8_t* image = nullptr;
  if (ok && static_cast<uint64_t>(size) < sizeof(ZKAHeader)) {
    ZKA_LogMalformed(ZKA_MALFORMED_HEAD);
    ok = false;
  }
  if (ok) {
    // The read is issued here; a reader that finishes later is waited for by the poll,
    // before the entries are descrambled.
    a->archiveSize = static_cast<uint64_t>(size);
    image = static_cast<uint8_t*>(ZK_ALLOC(a->archiveSize));
    ok = image && ops->Read(image, a->archiveSize, 1, file) == 1;
  }
  ok = ok && AcceptHead(a, image) && LoadIndex(a, image, 0);
  if (!ok) {
    ReleaseFailedOpen(a, file, image);
    return -1;
  }
  a->image = image;
  a->imageSize = a->archiveSize;
  a->memoryMode = 1;
  a->ownCopy = 0;
  a->loadFile = file;
  a->loadState = 1;
  if (!asynchronous) ZKA_WaitLoad(a);
  return 0;
}

int ZKA_OpenFromMemory(ZKAArchive* a, void* image, uint64_t imageSize, int copy, int keepScrambled,
                       const char* keyString, const ZkWChar* path) {
  if (a->file || a->image || !image || (path && !PathFits(path))) return -1;
  PrepareKey(a, keyString);
  CopyPath(a, path);
  a->imageSize = imageSize;
  a->archiveSize = imageSize;
  if (imageSize < sizeof(ZKAHeader)) {
    ZKA_LogMalformed(ZKA_MALFORMED_HEAD);
    std::memset(a, 0, sizeof *a);
    return -1;
  }
  uint8_t* use = static_cast<uint8_t*>(image);
  uint8_t* copied = nullptr;
  if (copy) {
    copied = static_cast<uint8_t*>(ZK_ALLOC(imageSize));
    if (!copied) {
      std::memset(a, 0, sizeof *a);
      return -1;
    }
    std::memcpy(copied, image, static_cast<size_t>(imageSize));
    a->callerImagePointer = static_cast<uint8_t*>(image);
    use = copied;
  }
  // The index is checked in the code page its names were written in (a name entry's search
  // form is made in that page); afterwards images handed in by the program are always read
  // as code page 932. A name whose terminator the check found in its own page's units holds
  // a zero byte there, so every name stays terminated when read byte by byte.
  bool ok = AcceptHead(a, use) && LoadIndex(a, use, 0);
  if (ok) {
    a->codePage = 932;
    a->header.codePage = 0;
  }
  if (!ok) {
    ReleaseFailedOpen(a, 0, copied);
    return -1;
  }
  a->image = use;
  a->memoryMode = 1;
  a->callerImage = 1;
  a->ownCopy = copy ? 1 : 0;
  a->keepScrambled = copy ? 0 : (keepScrambled ? 1 : 0);
  if (!a->notScrambled && (copy || !keepScrambled)) ZKA_ScrambleAllFiles(a, a->dirTable);
  return 0;
}

int ZKA_PollAsyncLoad(ZKAArchive* a) {
  if (a->loadState == 0) return 1;
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (ops && ops->IdleCheck(a->loadFile) == 0) return 0;
  if (ops) ops->Close(a->loadFile);
  a->loadFile = 0;
  if (!a->notScrambled) ZKA_ScrambleAllFiles(a, a->dirTable);
  a->loadState = 0;
  return 1;
}

int ZKA_Close(ZKAArchive* a) {
  if (!a->file && !a->image) return 0;
  ZKA_WaitLoad(a);
  if (a->memoryMode) {
    if (!a->callerImage || a->ownCopy) {
      MemFree(a->image);
    } else if (!a->keepScrambled && !a->notScrambled) {
      // The caller's image was descrambled in place at open: hand it back as it came.
      ZKA_ScrambleAllFiles(a, a->dirTable);
    }
  } else {
    const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
    if (ops) ops->Close(a->file);
  }
  MemFree(a->headerBlock);
  std::memset(a, 0, sizeof *a);  // also clears the key and the key string
  return 0;
}

int ZKA_FreeRecord(ZKAArchive* a) {
  ZKA_Close(a);
  std::memset(a, 0, sizeof *a);
  return 0;
}

void* ZKA_GetMemoryImage(ZKAArchive* a) {
  ZKA_WaitLoad(a);
  return a->memoryMode ? a->image : nullptr;
}

int ZKA_MakeSearchName(const ZKAArchive* a, const void* text, ZKASearchName* out, uint64_t* consumed) {
  const int cp = a->codePage;
  const int unit = ZKA_CodeUnitSize(cp);
  const uint8_t* p = static_cast<const uint8_t*>(text);
  uint64_t length = 0;
  uint32_t sum = 0;
  bool tooLong = false;
  std::memset(out->form, 0, sizeof out->form);
  for (;;) {
    const uint64_t n = ZKA_CharBytes(p, UINT64_MAX, cp);
    if (n == 0) break;
    const int c = ZKA_AsciiOf(p, n, cp);
    if (c == '\\' || c == '/') break;
    // A name whose search form would not fit never matches (it is not cut short into
    // another name).
    if (!tooLong && length + n > ZKA_SEARCH_FORM_MAX - 4) tooLong = true;
    if (!tooLong) {
      uint8_t* w = out->form + length;
      std::memcpy(w, p, static_cast<size_t>(n));
      if (c >= 'a' && c <= 'z') {
        // The byte that holds the letter: the last one of a big-endian unit.
        const int at = ZKA_IsBigEndianPage(cp) ? unit - 1 : 0;
        w[at] = static_cast<uint8_t>(w[at] - 32);
      }
      for (uint64_t i = 0; i < n; i++) sum += w[i];
      length += n;
    }
    p += n;
  }
  if (consumed) *consumed = static_cast<uint64_t>(p - static_cast<const uint8_t*>(text));
  if (tooLong) {
    std::memset(out->form, 0, sizeof out->form);
    out->byteSum = 0;
    out->unitCount = 0;
    return 0;
  }
  out->byteSum = static_cast<uint16_t>(sum);
  out->unitCount = static_cast<uint16_t>((length + 4) / 4);
  return 0;
}

int ZKA_EnterSubDir(ZKAArchive* a, const ZKASearchName* name) {
  const ZKADirEntry d = ZKA_LoadDirEntry(a->currentDir);
  for (uint64_t i = 0; i < d.entryCount; i++) {
    const ZKAFileEntry e = ZKA_LoadFileEntry(a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry));
    if ((e.attributes & ZKA_ATTRIBUTE_DIRECTORY) && NameMatches(NameEntry(a, e), name)) {
      a->currentDir = a->dirTable + e.dataOffset;
      return 0;
    }
  }
  return -1;
}

int ZKA_ChangeDir(ZKAArchive* a, const void* path, int restoreOnFailure, ZKASearchName* out) {
  const uint8_t* p = static_cast<const uint8_t*>(path);
  if (TextIs(a, p, ".")) return 0;
  if (TextIs(a, p, "\\") || TextIs(a, p, "/")) {
    a->currentDir = a->dirTable;
    return 0;
  }
  if (TextIs(a, p, "..")) {
    if (a->currentDir == a->dirTable) return -1;
    a->currentDir = a->dirTable + ZKA_LoadDirEntry(a->currentDir).parentOffset;
    return 0;
  }
  ZKASearchName name;
  if (!HasSeparator(a, p)) {
    ZKA_MakeSearchName(a, p, &name, nullptr);
    int result = ZKA_EnterSubDir(a, &name);
    if (out) *out = name;
    return result;
  }
  const uint8_t* saved = a->currentDir;
  for (;;) {
    uint64_t consumed = 0;
    ZKA_MakeSearchName(a, p, &name, &consumed);
    uint64_t sep = 0;
    if (consumed == 0) {
      if (!IsSeparatorAt(a, p, &sep)) return 0;  // the path ended behind a separator
      a->currentDir = a->dirTable;               // an empty component before a separator
      p += sep;
      continue;
    }
    if (ZKA_EnterSubDir(a, &name) != 0) {
      if (restoreOnFailure) a->currentDir = saved;
      if (out) *out = name;
      return -1;
    }
    p += consumed;
    if (!IsSeparatorAt(a, p, &sep) || ZKA_CharBytes(p + sep, UINT64_MAX, a->codePage) == 0) {
      if (out) *out = name;
      return 0;
    }
    p += sep;
  }
}

const uint8_t* ZKA_FindFile(ZKAArchive* a, const void* path, const uint8_t** outDir) {
  const uint8_t* saved = a->currentDir;
  const uint8_t* p = static_cast<const uint8_t*>(path);
  ZKASearchName name;
  if (!HasSeparator(a, p)) {
    ZKA_MakeSearchName(a, p, &name, nullptr);
  } else if (ZKA_ChangeDir(a, p, 0, &name) == 0) {
    // The whole path named directories.
    a->currentDir = saved;
    return nullptr;
  }
  const uint8_t* found = nullptr;
  const ZKADirEntry d = ZKA_LoadDirEntry(a->currentDir);
  for (uint64_t i = 0; i < d.entryCount && !found; i++) {
    const uint8_t* entry = a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry);
    const ZKAFileEntry e = ZKA_LoadFileEntry(entry);
    if (!(e.attributes & ZKA_ATTRIBUTE_DIRECTORY) && NameMatches(NameEntry(a, e), &name)) found = entry;
  }
  if (found && outDir) *outDir = a->currentDir;
  a->currentDir = saved;
  return found;
}

uint64_t ZKA_BuildFileKeyString(const ZKAArchive* a, const uint8_t* dir, const uint8_t* entry,
                                uint8_t buffer[ZKA_FILE_KEY_STRING_SIZE]) {
  const uint8_t* names[ZKA_MAX_DEPTH + 2];
  uint64_t bytes[ZKA_MAX_DEPTH + 2];
  int count = 0;
  const uint8_t* name = NameEntry(a, ZKA_LoadFileEntry(entry));
  names[count] = name + ZKA_NAME_HEAD;
  bytes[count++] = static_cast<uint64_t>(Load16(name)) * 4;
  // Up the validated parent links to the root, whose name is left out.
  while (dir != a->dirTable && count < ZKA_MAX_DEPTH + 2) {
    const ZKADirEntry d = ZKA_LoadDirEntry(dir);
    name = NameEntry(a, ZKA_LoadFileEntry(a->fileTable + d.fileEntryOffset));
    names[count] = name + ZKA_NAME_HEAD;
    bytes[count++] = static_cast<uint64_t>(Load16(name)) * 4;
    dir = a->dirTable + d.parentOffset;
  }
  return ZKA_ComposeFileKeyString(a->keyString, a->keyLength, names, bytes, count, a->codePage, buffer);
}

int ZKA_ScrambleAllFiles(ZKAArchive* a, const uint8_t* dir) {
  if (!a->memoryMode || a->notScrambled || !a->image) return -1;
  ScrambleDir(a, dir, 0);
  return 0;
}

int ZKA_LookupFileInfo(ZKAArchive* a, int pathFormat, const void* path, int32_t* offset, int32_t* size) {
  uint8_t converted[4096];
  const void* p = path;
  if (pathFormat != a->codePage) {
    if (ZKA_ConvertName(path, pathFormat, converted, sizeof converted, a->codePage) < 0) return -1;
    p = converted;
  }
  ZKA_WaitLoad(a);
  const uint8_t* entry = ZKA_FindFile(a, p, nullptr);
  if (!entry) return -1;
  const ZKAFileEntry e = ZKA_LoadFileEntry(entry);
  // Direct access reads S bytes at the offset: only right for data stored as it is.
  if (e.lzSize != ZKA_NOT_CODED || e.huffmanSize != ZKA_NOT_CODED) return -1;
  const uint64_t at = a->header.dataStart + e.dataOffset;
  if (at > INT32_MAX || e.size > INT32_MAX) return -1;
  if (offset) *offset = static_cast<int32_t>(at);
  if (size) *size = static_cast<int32_t>(e.size);
  return 0;
}

void* UnpackEmbeddedText(char* text, int* decodedFlag, uint64_t* outSize) {
  if (!*decodedFlag) {
    const int64_t decoded = Base64TextToBinary(text, text);
    if (decoded < LZ_HEAD_SIZE) return nullptr;
    *decodedFlag = 1;
  }
  // The text is the program's own: its LZ head says how long it is.
  const uint8_t* block = reinterpret_cast<const uint8_t*>(text);
  const uint64_t packed = ZKA_Load32(block + 4);
  const int64_t size = LZ_Unpack(block, packed, nullptr, 0);
  if (size < 0) return nullptr;
  void* out = ZK_ALLOC(static_cast<uint64_t>(size) ? static_cast<uint64_t>(size) : 1);
  if (!out) return nullptr;
  if (LZ_Unpack(block, packed, out, static_cast<uint64_t>(size)) != size) {
    MemFree(out);
    return nullptr;
  }
  if (outSize) *outSize = static_cast<uint64_t>(size);
  return out;
}
