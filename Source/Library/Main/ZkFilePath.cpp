// ZkFilePath: path analysis. See ZkFilePath.h.
// The full-path walk reads characters in the text's own format (ZkChar), so a double-byte
// character whose second byte is 0x5C is never taken for a separator, and a character cut
// short by the terminator never makes the walk read past it.
#include "ZkFilePath.h"

#include <cstring>

#include "ZkChar.h"

namespace {

bool IsSeparator(uint32_t c) { return c == '\\' || c == '/'; }
bool IsSplit(uint32_t c) { return c == '\\' || c == '/' || c == ':'; }
bool IsAsciiAlnum(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One character of a text: its code and its bytes; 0 bytes at the terminator.
struct PathChar {
  uint32_t code;
  uint64_t bytes;
};

PathChar CharAt(const uint8_t* p, int32_t format, int unit) {
  int32_t n = 0;
  const uint32_t c = ReadCodeChar(p, format, &n);
  if (n > 0) return c == 0 ? PathChar{0, 0} : PathChar{c, static_cast<uint64_t>(n)};
  // Undecodable, or cut short by a zero unit: one unit that matches no ASCII character.
  for (int i = 0; i < unit; i++) {
    if (p[i] != 0) return PathChar{0xFFFFFFFFu, static_cast<uint64_t>(unit)};
  }
  return PathChar{0, 0};
}

// A bounded output text. Appends fail (and keep failing) once the text would not fit.
struct OutText {
  uint8_t* data;
  uint64_t capacity;
  uint64_t length;
  int32_t format;
  int unit;
  bool ok;

  void Append(const uint8_t* bytes, uint64_t count) {
    if (!ok) return;
    if (count > capacity || length > capacity - count) {
      ok = false;
      return;
    }
    std::memcpy(data + length, bytes, static_cast<size_t>(count));
    length += count;
  }
  void AppendAscii(char c) {
    uint8_t encoded[8];
    const int32_t n = WriteCodeChar(static_cast<uint8_t>(c), format, encoded, sizeof encoded);
    if (n <= 0) {
      ok = false;
      return;
    }
    Append(encoded, static_cast<uint64_t>(n));
  }
  // Cuts back to the last separator (removed) or colon (kept); empty without either.
  void CutToLastSeparator() {
    uint64_t cut = 0;
    for (uint64_t at = 0; at < length;) {
      const PathChar c = CharAt(data + at, format, unit);
      if (c.bytes == 0) break;
      if (IsSeparator(c.code)) cut = at;
      if (c.code == ':') cut = at + c.bytes;
      at += c.bytes;
    }
    length = cut;
  }
  int Finish() {
    if (ok && length <= capacity && static_cast<uint64_t>(unit) <= capacity - length) {
      std::memset(data + length, 0, static_cast<size_t>(unit));
      return 0;
    }
    if (capacity >= static_cast<uint64_t>(unit)) std::memset(data, 0, static_cast<size_t>(unit));
    return -1;
  }
};

// Bytes of the root of a base folder that a path beginning with one separator keeps: the
// drive ("C:"), or for a network base the "\\host\share" part.
uint64_t BaseRootBytes(const uint8_t* base, int32_t format, int unit) {
  const PathChar first = CharAt(base, format, unit);
  if (first.bytes == 0) return 0;
  const PathChar second = CharAt(base + first.bytes, format, unit);
  if (IsSeparator(first.code) && IsSeparator(second.code)) {
    uint64_t at = first.bytes + second.bytes;
    int separators = 0;
    for (;;) {
      const PathChar c = CharAt(base + at, format, unit);
      if (c.bytes == 0) return at;
      if (IsSeparator(c.code) && ++separators == 2) return at;
      at += c.bytes;
    }
  }
  return first.bytes + second.bytes;
}

// Whether `bytes` bytes at p are exactly the ASCII text.
bool ComponentIs(const uint8_t* p, uint64_t bytes, int32_t format, int unit, const char* ascii) {
  uint64_t at = 0;
  for (; *ascii; ascii++) {
    if (at >= bytes) return false;
    const PathChar c = CharAt(p + at, format, unit);
    if (c.bytes == 0 || c.code != static_cast<uint8_t>(*ascii)) return false;
    at += c.bytes;
  }
  return at == bytes;
}

// Copies `units` units and a terminator; -1 (and an empty text when there is room) when
// they do not fit.
int CopyUnits(ZkWChar* out, uint64_t outBytes, const ZkWChar* from, int64_t units) {
  if (!out) return 0;
  if (static_cast<uint64_t>(units + 1) * sizeof(ZkWChar) > outBytes) {
    if (outBytes >= sizeof(ZkWChar)) out[0] = 0;
    return -1;
  }
  std::memcpy(out, from, static_cast<size_t>(units) * sizeof(ZkWChar));
  out[units] = 0;
  return 0;
}

// Units of the name part and where it starts.
const ZkWChar* NamePart(const ZkWChar* path) {
  const ZkWChar* name = path;
  for (const ZkWChar* p = path; *p; p++) {
    if (IsSplit(*p)) name = p + 1;
  }
  return name;
}

}  // namespace

int64_t WideLength(const ZkWChar* text) {
  int64_t n = 0;
  while (text[n] != 0) n++;
  return n;
}

int SplitPathDirAndName(const ZkWChar* path, ZkWChar* name, uint64_t nameBytes, ZkWChar* dir, uint64_t dirBytes) {
  const ZkWChar* namePart = NamePart(path);
  int result = CopyUnits(name, nameBytes, namePart, WideLength(namePart));
  // Without a separator the folder is empty; else the text before the separator.
  const int64_t dirUnits = namePart == path ? 0 : namePart - path - 1;
  if (CopyUnits(dir, dirBytes, path, dirUnits) != 0) result = -1;
  return result;
}

int SplitNameAndExtension(const ZkWChar* path, ZkWChar* base, uint64_t baseBytes, ZkWChar* extension,
                          uint64_t extensionBytes) {
  const ZkWChar* name = NamePart(path);
  const int64_t nameUnits = WideLength(name);
  const ZkWChar* dot = nullptr;
  for (const ZkWChar* p = name; *p; p++) {
    if (*p == '.') dot = p;
  }
  const int64_t baseUnits = dot ? dot - name : nameUnits;
  const int64_t extensionUnits = dot ? nameUnits - baseUnits - 1 : 0;
  bool ok = nameUnits <= 255 && (!dot || (baseUnits <= 127 && extensionUnits <= 127));
  if (ok) {
    ok = CopyUnits(base, baseBytes, name, baseUnits) == 0;
    ok = CopyUnits(extension, extensionBytes, dot ? dot + 1 : name + nameUnits, extensionUnits) == 0 && ok;
  }
  if (ok) return 0;
  if (base && baseBytes >= sizeof(ZkWChar)) base[0] = 0;
  if (extension && extensionBytes >= sizeof(ZkWChar)) extension[0] = 0;
  return -1;
}

int FilePath_BuildFull(int32_t format, const void* pathText, void* out, uint64_t outBytes, const void* baseText,
                       uint64_t componentBytes) {
  const int unit = GetCodeUnitSize(format);
  if (unit <= 0) return -1;
  OutText o = {static_cast<uint8_t*>(out), outBytes, 0, format, unit, baseText != nullptr};
  if (!o.ok) return o.Finish();
  const uint8_t* base = static_cast<const uint8_t*>(baseText);
  uint64_t baseBytes = 0;
  for (uint64_t n; (n = CharAt(base + baseBytes, format, unit).bytes) != 0;) baseBytes += n;
  if (!pathText) {
    o.Append(base, baseBytes);
    return o.Finish();
  }

  const uint8_t* p = static_cast<const uint8_t*>(pathText);
  const PathChar first = CharAt(p, format, unit);
  const PathChar second = first.bytes ? CharAt(p + first.bytes, format, unit) : PathChar{0, 0};
  bool beganWithSeparator = false;
  uint64_t at = 0;
  if (IsSeparator(first.code) && IsSeparator(second.code)) {
    // A network path: "\" here and "\" before the first component give "\\host".
    o.AppendAscii('\\');
    beganWithSeparator = true;
    at = first.bytes + second.bytes;
  } else {
    // A drive: a run of ASCII letters and digits followed by a colon.
    uint64_t run = 0;
    PathChar c = first;
    while (c.bytes != 0 && IsAsciiAlnum(c.code)) {
      run += c.bytes;
      c = CharAt(p + run, format, unit);
    }
    if (run > 0 && c.code == ':') {
      o.Append(p, run + c.bytes);
      at = run + c.bytes;
      const PathChar next = CharAt(p + at, format, unit);
      if (IsSeparator(next.code)) at += next.bytes;
    } else if (IsSeparator(first.code)) {
      o.Append(base, BaseRootBytes(base, format, unit));
      beganWithSeparator = true;
      at = first.bytes;
    } else {
      uint64_t keep = baseBytes;
      // One trailing separator of the base is dropped.
      uint64_t last = 0;
      uint64_t lastBytes = 0;
      for (uint64_t q = 0; q < baseBytes;) {
        const PathChar b = CharAt(base + q, format, unit);
        last = q;
        lastBytes = b.bytes;
        q += b.bytes;
      }
      if (lastBytes != 0 && IsSeparator(CharAt(base + last, format, unit).code)) keep = last;
      o.Append(base, keep);
    }
  }

  // The walk, component by component.
  uint64_t componentStart = at;
  for (;;) {
    const PathChar c = CharAt(p + at, format, unit);
    if (c.bytes != 0 && !IsSeparator(c.code)) {
      at += c.bytes;
      // The component and its terminator must fit the component buffer.
      if (at - componentStart > componentBytes ||
          componentBytes - (at - componentStart) < static_cast<uint64_t>(unit)) {
        o.ok = false;
        return o.Finish();
      }
      continue;
    }
    const uint8_t* component = p + componentStart;
    const uint64_t length = at - componentStart;
    if (c.bytes == 0) {
      // The last component is appended as it is, "." and ".." included.
      if (length > 0) {
        if (o.length > 0) o.AppendAscii('\\');
        o.Append(component, length);
      }
      return o.Finish();
    }
    if (length > 0 && !ComponentIs(component, length, format, unit, ".")) {
      if (ComponentIs(component, length, format, unit, "..")) {
        o.CutToLastSeparator();
      } else {
        if (o.length > 0 || beganWithSeparator) o.AppendAscii('\\');
        o.Append(component, length);
      }
    }
    at += c.bytes;
    componentStart = at;
  }
}
