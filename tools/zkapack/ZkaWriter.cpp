// ZkaWriter: the ZKA archive writer. See ZkaWriter.h.
// Layout written: the 64-byte head, the data area (each file's stored bytes, in table
// order), then the header block (name table, file table, directory table; every table
// 8-aligned and every name entry 4-aligned), coded with LZ then Huffman unless the raw
// form is asked for. Empty files are always stored as they are: the reader's whole-image
// descrambling leaves files of size 0 alone, so their data must be nothing.
#include "ZkaWriter.h"

#include <cstring>

#include "ZkArchive.h"

namespace zka {

namespace {

// Turns a tree of nodes into the pieces of an archive in memory: name entries, file and directory
// tables, and the files' stored bytes. WriteArchive sets the key string and the root's directory
// entry, then Dir walks the tree, naming, coding and scrambling each file as it goes. Once the
// walk has succeeded, the tables are joined into the header block, coded, and placed behind the
// data. Failures travel as text in the shared error member, which has to be checked after coding
// because a failed LZ step returns an empty vector.
struct Builder {
  const Options& options;
  int codePage;
  std::string keyString;
  std::vector<uint8_t> names;
  std::vector<ZKAFileEntry> files;
  std::vector<ZKADirEntry> dirs;
  std::vector<uint8_t> data;
  std::vector<Placed> placed;
  std::vector<uint8_t> lzWork;
  std::string error;

  explicit Builder(const Options& o) : options(o), codePage(o.codePage) {}

  // Adds a name entry; returns its offset and the search form.
  bool AddName(const std::string& name, uint64_t* offset, std::vector<uint8_t>* form) {
    ZKAArchive fake = {};  // only its code page is read
    fake.codePage = codePage;
    const int unit = ZKA_CodeUnitSize(codePage);
    std::vector<uint8_t> text(name.begin(), name.end());
    // The terminator is one code unit wide, so a page with two-byte units gets two zero bytes.
    text.resize(text.size() + static_cast<size_t>(unit), 0);
    ZKASearchName s;
    uint64_t consumed = 0;
    ZKA_MakeSearchName(&fake, text.data(), &s, &consumed);
    // The search form has to cover the name to its last byte; a scan that stops early shows up as
    // a consumed count other than the name's size.
    if (consumed != name.size() || s.unitCount == 0 || name.empty()) {
      error = "unusable name (empty, too long, or holding a separator or a zero unit)";
      return false;
    }
    while (names.size() % 4) names.push_back(0);
    *offset = names.size();
    // An entry is the unit count and the byte sum, two bytes each with the low byte first, then
    // the search form at four bytes per unit, then the name as given with its terminator.
    names.push_back(static_cast<uint8_t>(s.unitCount));
    names.push_back(static_cast<uint8_t>(s.unitCount >> 8));
    names.push_back(static_cast<uint8_t>(s.byteSum));
    names.push_back(static_cast<uint8_t>(s.byteSum >> 8));
    form->assign(s.form, s.form + static_cast<size_t>(s.unitCount) * 4);
    names.insert(names.end(), form->begin(), form->end());
    names.insert(names.end(), text.begin(), text.end());
    return true;
  }

  std::vector<uint8_t> Lz(const std::vector<uint8_t>& in) {
    // The work buffer is allocated on first use and kept for later calls.
    if (lzWork.empty()) lzWork.resize(LZ_WORK_SIZE);
    std::vector<uint8_t> out(static_cast<size_t>(LZ_PackBound(in.size())));
    int64_t n = LZ_Pack(in.data(), in.size(), out.data(), lzWork.data());
    if (n < 0) {
      error = "file too large for the LZ coder";
      return {};
    }
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // The Huffman form of `m`: whole, or the code of its two ends followed by its middle.
  std::vector<uint8_t> Huffman(const std::vector<uint8_t>& m, uint64_t* codeSize) const {
    // k is the length of each coded end. With N = 16 it is 16384, so up to 32768 bytes are coded
    // whole, while 40000 bytes give 32768 coded and a plain middle of 7232.
    const uint64_t k = static_cast<uint64_t>(options.huffmanKiB) * 1024;
    const bool whole = options.huffmanKiB == ZKA_HUFFMAN_WHOLE || 2 * k >= m.size();
    std::vector<uint8_t> coded;
    if (whole) {
      coded = m;
    } else {
      coded.assign(m.begin(), m.begin() + static_cast<ptrdiff_t>(k));
      coded.insert(coded.end(), m.end() - static_cast<ptrdiff_t>(k), m.end());
    }
    std::vector<uint8_t> out(static_cast<size_t>(Huffman_PackBound(coded.size())));
    out.resize(static_cast<size_t>(Huffman_Pack(coded.data(), coded.size(), out.data())));
    *codeSize = out.size();
    // The middle is appended after codeSize is taken, so the recorded size covers the code alone
    // and marks where the middle begins.
    if (!whole) out.insert(out.end(), m.begin() + static_cast<ptrdiff_t>(k), m.end() - static_cast<ptrdiff_t>(k));
    return out;
  }

  struct Stored {
    std::vector<uint8_t> bytes;
    uint64_t lz = ZKA_NOT_CODED;
    uint64_t huffman = ZKA_NOT_CODED;
  };

  Stored Encode(const std::vector<uint8_t>& in, Form form) {
    Stored s;
    if (in.empty() || form == Form::Stored) {
      s.bytes = in;
      return s;
    }
    if (form == Form::Smallest) {
      Stored best = Encode(in, Form::Stored);
      for (Form f : {Form::Lz, Form::Huffman, Form::LzHuffman}) {
        Stored c = Encode(in, f);
        // A failed LZ step yields no bytes, which would win the size comparison below, so the
        // error has to be tested first.
        if (!error.empty()) return best;
        // Strictly smaller wins, so on a tie the earlier form stays, and plain storage beats a
        // coded form of equal length.
        if (c.bytes.size() < best.bytes.size()) best = std::move(c);
      }
      return best;
    }
    std::vector<uint8_t> m = in;
    if (form == Form::Lz || form == Form::LzHuffman) {
      m = Lz(in);
      if (!error.empty()) return s;
      s.lz = m.size();
    }
    if (form == Form::Huffman || form == Form::LzHuffman) {
      uint64_t code = 0;
      s.bytes = Huffman(m, &code);
      s.huffman = code;
    } else {
      s.bytes = std::move(m);
    }
    return s;
  }

  // `forms` holds the search forms of the directories from the root's first child down.
  bool Dir(const Node& node, size_t dirIndex, std::vector<std::vector<uint8_t>>& forms, const std::string& path) {
    const size_t first = files.size();
    const size_t n = node.children.size();
    // Slots for all children are taken before any subfolder is entered. This keeps a folder's
    // entries contiguous, as a first offset and a count can describe them only then.
    files.resize(first + n);
    dirs[dirIndex].entryCount = n;
    dirs[dirIndex].firstEntryOffset = first * sizeof(ZKAFileEntry);
    std::vector<size_t> childDirs(n, 0);
    std::vector<std::vector<uint8_t>> childForms(n);
    for (size_t i = 0; i < n; i++) {
      const Node& c = node.children[i];
      ZKAFileEntry e = {};
      if (!AddName(c.name, &e.nameOffset, &childForms[i])) return false;
      e.creationTime = c.creationTime;
      e.accessTime = c.accessTime;
      e.writeTime = c.writeTime;
      const std::string childPath = path.empty() ? c.name : path + AsciiName("\\", codePage) + c.name;
      if (c.directory) {
        e.attributes = c.attributes ? c.attributes | ZKA_ATTRIBUTE_DIRECTORY : ZKA_ATTRIBUTE_DIRECTORY;
        childDirs[i] = dirs.size();
        ZKADirEntry d = {};
        // The two tables point at each other by byte offset: the directory entry names its file
        // entry and its parent, and the file entry's dataOffset below names the directory entry
        // instead of a place in the data area.
        d.fileEntryOffset = (first + i) * sizeof(ZKAFileEntry);
        d.parentOffset = dirIndex * sizeof(ZKADirEntry);
        dirs.push_back(d);
        e.dataOffset = childDirs[i] * sizeof(ZKADirEntry);
        e.size = 0;
        e.lzSize = ZKA_NOT_CODED;
        e.huffmanSize = ZKA_NOT_CODED;
      } else {
        e.attributes = c.attributes ? c.attributes : 0x20;
        Stored s = Encode(c.data, c.form);
        if (!error.empty()) return false;
        e.size = c.data.size();
        e.lzSize = s.lz;
        e.huffmanSize = s.huffman;
        e.dataOffset = data.size();
        if (options.scrambled && e.size != 0) {
          std::vector<const uint8_t*> keyNames = {childForms[i].data()};
          std::vector<uint64_t> keyBytes = {childForms[i].size()};
          // The key takes the file's own name first, then its folders from the innermost outwards:
          // for a\b\c the order is c, b, a. The root adds no name.
          for (size_t k = forms.size(); k-- > 0;) {
            keyNames.push_back(forms[k].data());
            keyBytes.push_back(forms[k].size());
          }
          uint8_t buffer[ZKA_FILE_KEY_STRING_SIZE];
          uint64_t length = ZKA_ComposeFileKeyString(keyString.data(), keyString.size(), keyNames.data(),
                                                     keyBytes.data(), static_cast<int>(keyNames.size()),
                                                     codePage, buffer);
          uint8_t key[7];
          ZKA_DeriveKey(buffer, length, key);
          // Scrambling comes after coding, because the coders need the patterns that it hides. It
          // covers the stored bytes, while e.size passes the original length.
          ZKA_XorKeyStream(s.bytes.data(), s.bytes.size(), e.size, key);
        }
        Placed p;
        p.path = childPath;
        p.size = e.size;
        p.lzSize = e.lzSize;
        p.huffmanSize = e.huffmanSize;
        // dataOffset counts from the start of the data area; the reported offset counts from the
        // start of the archive, so the head's size is added.
        p.storedOffset = sizeof(ZKAHeader) + e.dataOffset;
        p.storedLength = s.bytes.size();
        placed.push_back(p);
        data.insert(data.end(), s.bytes.begin(), s.bytes.end());
      }
      files[first + i] = e;
    }
    // Subfolders wait for a second pass, so this folder's files put their data down before any
    // deeper file does. A root with folder a (holding c) and file b gives entries a, b, c and data
    // b, c.
    for (size_t i = 0; i < n; i++) {
      const Node& c = node.children[i];
      if (!c.directory) continue;
      // forms has one element per folder below the root on the current path, so its size is the
      // depth already reached.
      if (forms.size() >= ZKA_MAX_DEPTH) {
        error = "folders nested too deeply";
        return false;
      }
      forms.push_back(childForms[i]);
      bool ok = Dir(c, childDirs[i], forms, path.empty() ? c.name : path + AsciiName("\\", codePage) + c.name);
      forms.pop_back();
      if (!ok) return false;
    }
    return true;
  }
};

void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

}  // namespace

Result WriteArchive(const Node& root, const Options& options) {
  Result result;
  Builder b(options);
  b.keyString = options.key ? *options.key : std::string(ZKA_GetDefaultKeyString());
  // A longer key string is cut to the limit without an error, so keys that differ only beyond it
  // give the same archive.
  if (b.keyString.size() > ZKA_KEY_STRING_MAX) b.keyString.resize(ZKA_KEY_STRING_MAX);
  // The head keeps this number in a single byte.
  if (options.huffmanKiB < 0 || options.huffmanKiB > 255) {
    result.error = "Huffman kilobytes must be 0 to 255";
    return result;
  }
  ZKADirEntry rootDir = {};
  rootDir.parentOffset = ZKA_ROOT_PARENT;
  // The root's entry has to exist at index 0 before the walk, since Dir fills in the count and
  // first offset of an entry already in the table.
  b.dirs.push_back(rootDir);
  std::vector<std::vector<uint8_t>> forms;
  if (!b.Dir(root, 0, forms, "")) {
    result.error = b.error;
    return result;
  }

  std::vector<uint8_t> block = b.names;
  while (block.size() % 8) block.push_back(0);
  // Table offsets count from the start of the uncoded block. If the name entries take 10 bytes,
  // padding brings them to 16 and the file table starts at 16.
  const uint64_t fileTable = block.size();
  Append(block, b.files.data(), b.files.size() * sizeof(ZKAFileEntry));
  const uint64_t dirTable = block.size();
  Append(block, b.dirs.data(), b.dirs.size() * sizeof(ZKADirEntry));
  // The head stores the block's size in 32 bits.
  if (block.size() > 0xFFFFFFFFu) {
    result.error = "index too large";
    return result;
  }

  uint8_t archiveKey[7];
  ZKA_DeriveKey(b.keyString.data(), b.keyString.size(), archiveKey);
  std::vector<uint8_t> coded;
  if (options.rawHeader) {
    coded = block;
  } else {
    std::vector<uint8_t> packed = b.Lz(block);
    if (!b.error.empty()) {
      result.error = b.error;
      return result;
    }
    coded.resize(static_cast<size_t>(Huffman_PackBound(packed.size())));
    coded.resize(static_cast<size_t>(Huffman_Pack(packed.data(), packed.size(), coded.data())));
  }
  // The header block uses the key derived from the key string alone, whereas each file's key also
  // mixes in its path. It is scrambled last, over its coded form.
  if (options.scrambled) ZKA_XorKeyStream(coded.data(), coded.size(), 0, archiveKey);

  ZKAHeader h = {};
  h.magic[0] = 'Z';
  h.magic[1] = 'K';
  h.version = ZKA_VERSION;
  // This is the length before coding; the coded bytes run from headerBlockOffset to the end of the
  // archive.
  h.headerBlockSize = static_cast<uint32_t>(block.size());
  h.dataStart = sizeof(ZKAHeader);
  h.headerBlockOffset = sizeof(ZKAHeader) + b.data.size();
  h.fileTableOffset = fileTable;
  h.dirTableOffset = dirTable;
  h.codePage = static_cast<uint32_t>(options.codePage);
  // The scrambling flag is inverted: a scrambled archive leaves it clear.
  h.flags = (options.scrambled ? 0u : ZKA_FLAG_NOT_SCRAMBLED) | (options.rawHeader ? ZKA_FLAG_RAW_HEADER : 0u);
  h.huffmanKiB = static_cast<uint8_t>(options.huffmanKiB);
  Append(result.bytes, &h, sizeof h);
  result.bytes.insert(result.bytes.end(), b.data.begin(), b.data.end());
  result.bytes.insert(result.bytes.end(), coded.begin(), coded.end());
  result.files = std::move(b.placed);
  return result;
}

std::string AsciiName(const std::string& ascii, int codePage) {
  const int unit = ZKA_CodeUnitSize(codePage);
  // The character goes in the low-order byte of its unit. With two-byte units, 'A' becomes 00 41
  // on a big-endian page and 41 00 otherwise.
  const int at = ZKA_IsBigEndianPage(codePage) ? unit - 1 : 0;
  std::string out;
  for (char c : ascii) {
    for (int i = 0; i < unit; i++) out.push_back(i == at ? c : '\0');
  }
  return out;
}

}  // namespace zka
