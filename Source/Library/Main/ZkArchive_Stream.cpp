// ZkArchive_Stream: entries of an open ZKA archive read as streams, and wildcard searches
// inside an archive. A packed or coded entry is decoded whole at open (Huffman first, with
// the partial layout that codes only both ends, then LZ), so reads and seeks on it are
// memory copies; an entry stored as it is is read from the image or the archive file and
// descrambled on the way (stored byte k at key position S + k).
// Asynchronous streams: the plain-file layer's direct reads finish inside the read call,
// so an asynchronous stream issues its reads at once and defers only the descrambling and
// decoding (pending operations 1 and 2) to the next call that needs the data.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkArchive_Stream.cpp"

#include <cstring>

#include "ZkArchive.h"
#include "ZkMemory.h"

namespace {

bool StoredPlain(const ZKAFileEntry& e) { return e.lzSize == ZKA_NOT_CODED && e.huffmanSize == ZKA_NOT_CODED; }

// Decodes the descrambled stored bytes of a packed or coded entry into the stream's buffer.
// Every decoder must produce exactly the size the index gives.
bool DecodeStored(ZKAFileStream* s, const uint8_t* stored) {
  const ZKAFileEntry& e = s->entry;
  const ZKAHeader& h = s->archive->header;
  const bool lz = e.lzSize != ZKA_NOT_CODED;
  const uint64_t m = lz ? e.lzSize : e.size;
  const uint8_t* lzInput = stored;
  uint8_t* work = nullptr;
  bool ok = true;
  if (e.huffmanSize != ZKA_NOT_CODED) {
    const uint64_t k = static_cast<uint64_t>(h.huffmanKiB) * 1024;
    const bool whole = h.huffmanKiB == ZKA_HUFFMAN_WHOLE || 2 * k >= m;
    const uint64_t coded = whole ? m : 2 * k;
    uint8_t* out = s->buffer;
    if (lz) {
      work = static_cast<uint8_t*>(ZK_ALLOC(m));
      out = work;
    }
    ok = out && Huffman_Unpack(stored, e.huffmanSize, out, coded) == static_cast<int64_t>(coded);
    if (ok && !whole) {
      // The code holds the first K bytes and then the last K; the middle follows the code.
      std::memmove(out + m - k, out + k, static_cast<size_t>(k));
      std::memcpy(out + k, stored + e.huffmanSize, static_cast<size_t>(m - 2 * k));
    }
    lzInput = out;
  }
  if (ok && lz) {
    ok = ZKA_Load32(lzInput) == e.size && ZKA_Load32(lzInput + 4) == e.lzSize &&
         LZ_Unpack(lzInput, e.lzSize, s->buffer, e.size) == static_cast<int64_t>(e.size);
  }
  MemFree(work);
  return ok;
}

void CompletePending(ZKAFileStream* s) {
  if (s->pending == 0) return;
  ZKA_WaitFileIdle(s->file);
  if (s->pending == 1) {
    if (!s->notScrambled) ZKA_XorKeyStream(s->temp, s->storedLength, s->entry.size, s->key);
    if (!DecodeStored(s, s->temp)) {
      ZKA_LogMalformed(ZKA_MALFORMED_DATA);
      MemFree(s->buffer);
      s->buffer = nullptr;
      s->failed = 1;
    }
    MemFree(s->temp);
    s->temp = nullptr;
  } else if (s->pending == 2) {
    if (!s->notScrambled) {
      ZKA_XorKeyStream(s->pendingDestination, static_cast<uint64_t>(s->pendingLength),
                       s->entry.size + (s->pendingFilePosition - s->base), s->key);
    }
  }
  s->pending = 0;
}

void ReleaseStream(ZKAFileStream* s) {
  MemFree(s->buffer);
  MemFree(s->temp);
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (s->file && ops) ops->Close(s->file);
  std::memset(s, 0, sizeof *s);  // also clears the file key
}

// Upper-cases the ASCII letters of a text in place.
void UpperAscii(const ZKAArchive* a, uint8_t* text) {
  const int cp = a->codePage;
  const int at = ZKA_IsBigEndianPage(cp) ? ZKA_CodeUnitSize(cp) - 1 : 0;
  for (;;) {
    const uint64_t n = ZKA_CharBytes(text, UINT64_MAX, cp);
    if (n == 0) return;
    const int c = ZKA_AsciiOf(text, n, cp);
    if (c >= 'a' && c <= 'z') text[at] = static_cast<uint8_t>(text[at] - 32);
    text += n;
  }
}

// An ASCII text in the archive's code page (for the dot entries).
void AsciiText(const ZKAArchive* a, const char* ascii, uint8_t out[16]) {
  const int unit = ZKA_CodeUnitSize(a->codePage);
  const int at = ZKA_IsBigEndianPage(a->codePage) ? unit - 1 : 0;
  std::memset(out, 0, 16);
  for (int i = 0; ascii[i]; i++) out[i * unit + at] = static_cast<uint8_t>(ascii[i]);
}

void FillDotRecord(const char* name, FindDataRecord* record) {
  std::memset(record, 0, sizeof *record);
  for (int i = 0; name[i]; i++) record->name[i] = static_cast<ZkWChar>(name[i]);
  record->isDirectory = 1;
}

}  // namespace

int ZKAFileStream_Open(ZKAFileStream* s, ZKAArchive* a, const void* path, int asynchronous) {
  ZKA_WaitLoad(a);
  std::memset(s, 0, sizeof *s);
  s->archive = a;
  s->asynchronous = asynchronous ? 1 : 0;
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (!a->memoryMode) {
    // Each stream reads through a handle of its own on the archive file.
    if (!ops) return -1;
    s->file = ops->Open(a->path, 0, 1, 0);
    if (!s->file) return -1;
  }
  const uint8_t* dir = nullptr;
  const uint8_t* entry = ZKA_FindFile(a, path, &dir);
  if (!entry) {
    ReleaseStream(s);
    return -1;
  }
  s->entry = ZKA_LoadFileEntry(entry);
  s->notScrambled = a->notScrambled;
  if (!s->notScrambled) {
    uint8_t keyString[ZKA_FILE_KEY_STRING_SIZE];
    ZKA_DeriveKey(keyString, ZKA_BuildFileKeyString(a, dir, entry, keyString), s->key);
    std::memset(keyString, 0, sizeof keyString);
  }
  s->base = a->header.dataStart + s->entry.dataOffset;
  s->storedLength = ZKA_StoredLength(a, s->entry);
  if (StoredPlain(s->entry)) return 0;

  s->buffer = static_cast<uint8_t*>(ZK_ALLOC(s->entry.size ? s->entry.size : 1));
  bool ok = s->buffer != nullptr;
  bool corrupt = false;
  if (ok && a->memoryMode && (!a->keepScrambled || a->notScrambled)) {
    // A clear image: decode straight from it.
    corrupt = !DecodeStored(s, a->image + s->base);
  } else if (ok) {
    s->temp = static_cast<uint8_t*>(ZK_ALLOC(s->storedLength ? s->storedLength : 1));
    ok = s->temp != nullptr;
    if (ok && a->memoryMode) {
      std::memcpy(s->temp, a->image + s->base, static_cast<size_t>(s->storedLength));
    } else if (ok) {
      ok = ops->Seek(s->file, static_cast<int64_t>(s->base), 0) == 0;
      if (ok && s->asynchronous) {
        // Issued only: the descrambling and decoding wait for the first call that needs them.
        ok = s->storedLength == 0 || ops->Read(s->temp, s->storedLength, 1, s->file) == 1;
        if (ok) {
          s->pending = 1;
          return 0;
        }
      } else if (ok) {
        ok = ZKA_ReadAndDescramble(s->temp, s->storedLength, s->file, nullptr, 0) == 0;
      }
    }
    if (ok) {
      if (!s->notScrambled) ZKA_XorKeyStream(s->temp, s->storedLength, s->entry.size, s->key);
      corrupt = !DecodeStored(s, s->temp);
      MemFree(s->temp);
      s->temp = nullptr;
    }
  }
  if (corrupt) ZKA_LogMalformed(ZKA_MALFORMED_DATA);
  if (!ok || corrupt) {
    ReleaseStream(s);
    return -1;
  }
  return 0;
}

int32_t ZKAFileStream_Read(ZKAFileStream* s, void* buffer, uint64_t count) {
  CompletePending(s);
  if (s->endOfFile) return 0;
  const uint64_t size = s->failed ? 0 : s->entry.size;
  if (s->position >= size) {
    s->endOfFile = 1;
    return 0;
  }
  uint64_t n = size - s->position;
  if (count < n) n = count;
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const ZKAArchive* a = s->archive;
  if (s->buffer) {
    std::memcpy(out, s->buffer + s->position, static_cast<size_t>(n));
  } else if (a->memoryMode) {
    std::memcpy(out, a->image + s->base + s->position, static_cast<size_t>(n));
    if (a->keepScrambled && !s->notScrambled) ZKA_XorKeyStream(out, n, s->entry.size + s->position, s->key);
  } else {
    const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
    const uint64_t at = s->base + s->position;
    if (static_cast<uint64_t>(ops->Tell(s->file)) != at && ops->Seek(s->file, static_cast<int64_t>(at), 0) != 0) {
      return 0;
    }
    // Item size 1, so that a short read reports the bytes that did arrive.
    n = ops->Read(out, 1, n, s->file);
    if (s->asynchronous) {
      s->pending = 2;
      s->pendingFilePosition = at;
      s->pendingDestination = out;
      s->pendingLength = static_cast<int32_t>(n);
    } else {
      ZKA_WaitFileIdle(s->file);
      if (!s->notScrambled) ZKA_XorKeyStream(out, n, s->entry.size + s->position, s->key);
    }
  }
  s->position += n;
  s->endOfFile = 0;
  return static_cast<int32_t>(n);
}

int ZKAFileStream_Seek(ZKAFileStream* s, int64_t offset, int origin) {
  CompletePending(s);
  const uint64_t size = s->failed ? 0 : s->entry.size;
  const uint64_t base = origin == 1 ? s->position : origin == 2 ? size : 0;
  s->endOfFile = 0;
  s->position = ClampSeekTarget(base, offset, size);
  return 0;
}

int64_t ZKAFileStream_Tell(ZKAFileStream* s) {
  CompletePending(s);
  return static_cast<int64_t>(s->position);
}

int ZKAFileStream_Eof(ZKAFileStream* s) {
  CompletePending(s);
  return s->endOfFile ? -1 : 0;
}

int ZKAFileStream_IdleCheck(ZKAFileStream* s) {
  if (!s->asynchronous || s->pending == 0) return 1;
  const ZKAPlainFileOps* ops = ZKA_PlainFileOps();
  if (s->file && ops && ops->IdleCheck(s->file) == 0) return 0;
  CompletePending(s);
  return 1;
}

int ZKAFileStream_Close(ZKAFileStream* s) {
  CompletePending(s);
  ReleaseStream(s);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Searches.

int ZKA_SplitSearchPath(const ZKAArchive* a, const void* path, void* name, uint64_t nameBound, void* dir,
                        uint64_t dirBound) {
  const int cp = a->codePage;
  const uint64_t unit = static_cast<uint64_t>(ZKA_CodeUnitSize(cp));
  const uint8_t* start = static_cast<const uint8_t*>(path);
  const uint8_t* p = start;
  const uint8_t* split = nullptr;  // the last separator or colon
  uint64_t splitBytes = 0;
  for (;;) {
    const uint64_t n = ZKA_CharBytes(p, UINT64_MAX, cp);
    if (n == 0) break;
    const int c = ZKA_AsciiOf(p, n, cp);
    if (c == '\\' || c == '/' || c == ':') {
      split = p;
      splitBytes = n;
    }
    p += n;
  }
  const uint8_t* nameStart = split ? split + splitBytes : start;
  const uint64_t nameBytes = static_cast<uint64_t>(p - nameStart);
  const uint64_t dirBytes = split ? static_cast<uint64_t>(split - start) : 0;
  int result = 0;
  if (name) {
    if (nameBytes + unit <= nameBound) {
      std::memcpy(name, nameStart, static_cast<size_t>(nameBytes));
      std::memset(static_cast<uint8_t*>(name) + nameBytes, 0, static_cast<size_t>(unit));
    } else {
      result = -1;
    }
  }
  if (dir) {
    if (dirBytes + unit <= dirBound) {
      std::memcpy(dir, start, static_cast<size_t>(dirBytes));
      std::memset(static_cast<uint8_t*>(dir) + dirBytes, 0, static_cast<size_t>(unit));
    } else {
      result = -1;
    }
  }
  return result;
}

int ZKA_MatchWildcard(const ZKAArchive* a, const void* nameText, const void* patternText) {
  const int cp = a->codePage;
  const uint8_t* n = static_cast<const uint8_t*>(nameText);
  const uint8_t* p = static_cast<const uint8_t*>(patternText);
  for (;;) {
    uint64_t nb = ZKA_CharBytes(n, UINT64_MAX, cp);
    uint64_t pb = ZKA_CharBytes(p, UINT64_MAX, cp);
    if (nb == 0) {
      while (pb && ZKA_AsciiOf(p, pb, cp) == '*') {
        p += pb;
        pb = ZKA_CharBytes(p, UINT64_MAX, cp);
      }
      return pb == 0 ? 0 : -1;
    }
    if (pb == 0) return -1;
    const int pc = ZKA_AsciiOf(p, pb, cp);
    if (pc == '*') {
      while (pb && ZKA_AsciiOf(p, pb, cp) == '*') {
        p += pb;
        pb = ZKA_CharBytes(p, UINT64_MAX, cp);
      }
      if (pb == 0) return 0;
      // The star takes everything up to the first character equal to the pattern's next
      // one; a later occurrence is never tried.
      for (;;) {
        nb = ZKA_CharBytes(n, UINT64_MAX, cp);
        if (nb == 0) return -1;
        if (nb == pb && std::memcmp(n, p, static_cast<size_t>(nb)) == 0) break;
        n += nb;
      }
    } else if (pc != '?' && (nb != pb || std::memcmp(n, p, static_cast<size_t>(nb)) != 0)) {
      return -1;
    }
    n += nb;
    p += pb;
  }
}

int ZKA_FindNext(ZKAFindState* state, FindDataRecord* record) {
  ZKAArchive* a = state->archive;
  const ZKADirEntry d = ZKA_LoadDirEntry(state->dir);
  const uint64_t total = d.entryCount + (state->dir != a->dirTable ? 2 : 1);
  uint8_t dot[16];
  uint8_t dotDot[16];
  AsciiText(a, ".", dot);
  AsciiText(a, "..", dotDot);
  for (uint64_t i = state->nextIndex; i < total; i++) {
    if (i >= d.entryCount) {
      const bool isDotDot = i > d.entryCount;
      if (ZKA_MatchWildcard(a, isDotDot ? dotDot : dot, state->pattern) != 0) continue;
      state->nextIndex = i;
      if (record) FillDotRecord(isDotDot ? ".." : ".", record);
      return 0;
    }
    const ZKAFileEntry e = ZKA_LoadFileEntry(a->fileTable + d.firstEntryOffset + i * sizeof(ZKAFileEntry));
    const uint8_t* nameEntry = a->headerBlock + e.nameOffset;
    if (ZKA_MatchWildcard(a, nameEntry + ZKA_NAME_HEAD, state->pattern) != 0) continue;
    state->nextIndex = i;
    if (record) {
      std::memset(record, 0, sizeof *record);
      const uint64_t units = static_cast<uint64_t>(nameEntry[0] | (nameEntry[1] << 8));
      const uint8_t* stored = nameEntry + ZKA_NAME_HEAD + units * 4;
      if (ZKA_ConvertName(stored, a->codePage, record->name, sizeof record->name, 1200) < 0) record->name[0] = 0;
      record->isDirectory = (e.attributes & ZKA_ATTRIBUTE_DIRECTORY) ? 1 : 0;
      record->size = e.size;
      ZKA_FileTimeToDate(e.creationTime, &record->creationTime);
      ZKA_FileTimeToDate(e.writeTime, &record->lastWriteTime);
    }
    return 0;
  }
  return -1;
}

ZKAFindState* ZKA_FindFirst(ZKAArchive* a, const void* pattern, FindDataRecord* record) {
  ZKA_WaitLoad(a);
  ZKAFindState* state = static_cast<ZKAFindState*>(ZK_CALLOC(sizeof(ZKAFindState)));
  if (!state) return nullptr;
  uint8_t dirPart[ZKA_FIND_TEXT_SIZE];
  if (ZKA_SplitSearchPath(a, pattern, state->pattern, sizeof state->pattern, dirPart, sizeof dirPart) != 0) {
    MemFree(state);
    return nullptr;
  }
  UpperAscii(a, state->pattern);
  UpperAscii(a, dirPart);
  state->archive = a;
  state->dir = a->currentDir;
  if (ZKA_CharBytes(dirPart, sizeof dirPart, a->codePage) != 0) {
    const uint8_t* saved = a->currentDir;
    const int entered = ZKA_ChangeDir(a, dirPart, 0, nullptr);
    state->dir = a->currentDir;
    a->currentDir = saved;
    if (entered != 0) {
      MemFree(state);
      return nullptr;
    }
  }
  state->nextIndex = 0;
  if (ZKA_FindNext(state, record) != 0) {
    MemFree(state);
    return nullptr;
  }
  state->nextIndex++;
  return state;
}

int ZKA_FindClose(ZKAFindState* state) {
  MemFree(state);
  return 0;
}
