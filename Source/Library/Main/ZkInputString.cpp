// ZkInputString: the device-independent half of text input: the typed-character ring that
// the window procedure and the IME fill, the character helpers for UTF-16 text, the
// key-input (text entry) records and the editor that applies typed characters and editing
// units to the active field once per frame, and the key-input colour defaults.
// Depends on: ZkChar (lengths in the current char format), ZkMemory (field texts, pasted
// text). Key states, the clipboard and the clock reach the editor through KeyInputEnv, so
// that the Windows half passes the real calls (Windows/ZkInputWinIME.cpp) and tests fakes.
// Leaves out: drawing fields (the font layer's), the IME (Windows half).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkInputString.cpp"

#include "ZkInput.h"

#include <cstring>

#include "ZkChar.h"
#include "ZkMemory.h"

// Typed units wait in a shared ring until KeyInput_ProcessTyped pops them one character at a time
// and hands each to KeyInput_ApplyChar, which picks an Editor operation by the first unit. Fields
// live in a fixed table inside g_InputChar and are reached through handles that KeyInput_Lookup
// checks. Text is stored as terminated UTF-16, so positions count units, while the length limit is
// measured in the current char format. Cursor moves and deletions step over whole surrogate pairs.
// Enter in a single-line field, or a permitted cancel, marks the field ended and clears the active
// handle, which stops the loop.
InputCharState g_InputChar = [] {
  InputCharState s = {};
  // -1 means that no field is active. KeyInput_ProcessTyped then returns without touching the
  // ring.
  s.activeKeyInput = -1;
  s.blinkInterval = 500;
  return s;
}();

// ---------------------------------------------------------------------------------------
// The typed-character ring
// ---------------------------------------------------------------------------------------

namespace {

int NextRingIndex(int index) { return index + 1 >= INPUT_CHAR_RING_UNITS ? 0 : index + 1; }

// One slot stays empty, because equal read and write indexes already mean an empty ring. Adding
// the ring size before the modulo handles a wrapped write index: with size N, read 5 and write 3,
// N - 2 units are used and 1 is free.
int RingFreeUnits() {
  const InputCharState& s = g_InputChar;
  const int used = (s.ringWrite - s.ringRead + INPUT_CHAR_RING_UNITS) % INPUT_CHAR_RING_UNITS;
  return INPUT_CHAR_RING_UNITS - 1 - used;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

int IsInputCharRingFull() {
  const InputCharState& s = g_InputChar;
  return NextRingIndex(s.ringWrite) == s.ringRead ? 1 : 0;
}

// Returns -1 and drops the unit when the ring is full, so unread input is not overwritten. Only
// the low 16 bits are kept.
int PushInputChar(int unit) {
  InputCharState& s = g_InputChar;
  if (IsInputCharRingFull()) return -1;
  s.ring[s.ringWrite] = ZkWChar(unit & 0xFFFF);
  s.ringWrite = NextRingIndex(s.ringWrite);
  return 0;
}

// Returns the number of units taken, 0 when no whole character is ready. With `remove` 0 the read
// index stays put, which makes the call a peek. `out` must have room for two units, since both are
// cleared first.
int PopInputChar(ZkWChar* out, int remove) {
  InputCharState& s = g_InputChar;
  out[0] = 0;
  out[1] = 0;
  if (s.ringRead == s.ringWrite) return 0;
  const int start = s.ringRead;
  int at = start;
  out[0] = s.ring[at];
  at = NextRingIndex(at);
  int taken = 1;
  if (IsHighSurrogate(out[0])) {
    // The second half of a pair has not arrived yet. The first half stays in the ring and the call
    // reports nothing, so a later call can deliver both together.
    if (at == s.ringWrite) {
      out[0] = 0;
      return 0;
    }
    out[1] = s.ring[at];
    at = NextRingIndex(at);
    taken = 2;
  }
  if (remove) s.ringRead = at;
  return taken;
}

int ClearInputCharRing() {
  g_InputChar.ringRead = 0;
  g_InputChar.ringWrite = 0;
  return 0;
}

// An unpaired surrogate, or a pair cut off by `units`, counts as one character per unit. D83D DE00
// 0041 gives 2: the pair advances i by two, the letter by one.
int CountCharsInUnits(const ZkWChar* text, int units) {
  int chars = 0;
  for (int i = 0; i < units; chars++) {
    i += (IsHighSurrogate(text[i]) && i + 1 < units && IsLowSurrogate(text[i + 1])) ? 2 : 1;
  }
  return chars;
}

// Returns 0 for a single unit, 1 for the first and 2 for the second unit of a pair, and -1 for an
// index that is negative, at the terminator or behind it.
int CharKindAt(const ZkWChar* text, int index) {
  if (index < 0) return -1;
  // The walk from the start keeps an index behind the terminator from being read, at a cost that
  // grows with the index.
  for (int i = 0; i < index; i++) {
    if (text[i] == 0) return -1;
  }
  const int unit = text[index];
  if (unit == 0) return -1;
  // Reading index + 1 stays inside the text, because the unit at index is not the terminator.
  if (IsHighSurrogate(unit) && IsLowSurrogate(text[index + 1])) return 1;
  if (IsLowSurrogate(unit) && index > 0 && IsHighSurrogate(text[index - 1])) return 2;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------------------

int SetDefaultInputColor(int index) {
  // red, green, blue, used
  static const KeyInputColor kDefaults[KEY_INPUT_COLOR_COUNT] = {
      {255, 255, 255, 1}, {0, 0, 0, 1},     {255, 255, 255, 1}, {0, 0, 0, 1},     {128, 128, 128, 1},
      {255, 255, 255, 1}, {0, 0, 0, 1},     {0, 0, 0, 0},       {255, 255, 0, 1}, {0, 255, 255, 1},
      {255, 255, 255, 1}, {0, 0, 0, 1},     {0, 0, 0, 0},       {255, 0, 0, 1},   {255, 255, 255, 1},
      {0, 0, 0, 1},       {255, 0, 0, 1},   {0, 0, 0, 1},       {0, 0, 0, 0},     {255, 255, 0, 1},
      {0, 0, 0, 1},       {255, 255, 20, 1}, {0, 0, 0, 1},
  };
  if (index < 0 || index >= KEY_INPUT_COLOR_COUNT) return -1;
  g_InputChar.colors[index] = kDefaults[index];
  return 0;
}

// ---------------------------------------------------------------------------------------
// Key-input records
// ---------------------------------------------------------------------------------------

KeyInputRecord* KeyInput_Lookup(int handle) {
  // A handle holds the type in bits 26 to 30, the check value in bits 18 to 25 and the slot index
  // in bits 0 to 17. Negative values, including the -1 that marks no field, are refused before the
  // parts are taken out.
  if (handle < 0) return nullptr;
  if (((handle >> 26) & 0x1F) != KEY_INPUT_HANDLE_TYPE) return nullptr;
  const int index = handle & 0x3FFFF;
  if (index >= KEY_INPUT_MAX) return nullptr;
  KeyInputRecord* field = &g_InputChar.keyInputs[index];
  // The check value tells a new field from an earlier one in the same slot, so an old handle stops
  // matching after reuse. It has 8 bits, so values repeat after 256 creations.
  if (!field->inUse || field->checkValue != ((handle >> 18) & 0xFF)) return nullptr;
  return field;
}

// Takes the first free slot and returns its handle, or -1 for a bad length, a full table or failed
// memory. The caller owns the field until KeyInput_Delete or KeyInput_DeleteAll.
int KeyInput_Create(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                    int multiLine) {
  // The upper limit also keeps maxLength * 2 + 1 well inside an int.
  if (maxLength < 1 || maxLength > 0x100000) return -1;
  InputCharState& s = g_InputChar;
  int index = 0;
  while (index < KEY_INPUT_MAX && s.keyInputs[index].inUse) index++;
  if (index == KEY_INPUT_MAX) return -1;
  // A character of the char format takes at least one unit; in UTF-16 text it may take
  // two (a surrogate pair that is one unit of a 32-bit format).
  const int capacity = maxLength * 2 + 1;
  // A maxLength of 10 gives 21 units: ten pairs and the terminator. The allocation comes before
  // any change to the record, so a failure leaves the slot free.
  ZkWChar* text = static_cast<ZkWChar*>(ZK_ALLOC(size_t(capacity) * sizeof(ZkWChar)));
  if (text == nullptr) return -1;
  KeyInputRecord& field = s.keyInputs[index];
  std::memset(&field, 0, sizeof(field));
  field.inUse = 1;
  // The counter is shared by all slots and wraps from 255 to 0.
  s.nextCheckValue = (s.nextCheckValue + 1) & 0xFF;
  field.checkValue = s.nextCheckValue;
  field.maxLength = maxLength;
  // Position 0 is a valid selection end, so the zeroed record needs -1 here to mean that nothing
  // is selected.
  field.selectionStart = -1;
  field.selectionEnd = -1;
  field.text = text;
  field.text[0] = 0;
  field.textCapacity = capacity;
  field.cancelAllowed = cancelAllowed != 0;
  field.singleByteOnly = singleByteOnly != 0;
  field.numbersOnly = numbersOnly != 0;
  field.doubleByteOnly = doubleByteOnly != 0;
  field.multiLine = multiLine != 0;
  return (KEY_INPUT_HANDLE_TYPE << 26) | (field.checkValue << 18) | index;
}

namespace {

// Zeroing the record also clears inUse and the pointers, so the slot can be taken again, old
// handles fail the lookup and a second call has nothing to free.
void FreeField(KeyInputRecord* field) {
  if (field->text != nullptr) MemFree(field->text);
  if (field->convertBuffer != nullptr) MemFree(field->convertBuffer);
  std::memset(field, 0, sizeof(*field));
}

}  // namespace

int KeyInput_Delete(int handle) {
  KeyInputRecord* field = KeyInput_Lookup(handle);
  if (field == nullptr) return -1;
  if (g_InputChar.activeKeyInput == handle) g_InputChar.activeKeyInput = -1;
  FreeField(field);
  return 0;
}

// Returns how many fields were in use. A slot that is not in use but still holds a text is freed
// too, without being counted.
int KeyInput_DeleteAll() {
  int deleted = 0;
  for (KeyInputRecord& field : g_InputChar.keyInputs) {
    if (field.inUse) deleted++;
    if (field.inUse || field.text != nullptr) FreeField(&field);
  }
  g_InputChar.activeKeyInput = -1;
  return deleted;
}

// Gives the length in code units of the current char format, the measure maxLength is compared
// with. The conversion has no output buffer and serves only for its byte count.
int KeyInput_MeasureInCharFormat(const ZkWChar* text, int units) {
  if (units <= 0) return 0;
  const int32_t format = CharCode_CharFormat();
  const int32_t unitSize = GetCodeUnitSize(format);
  const int32_t bytes = ConvertCodeString(text, units, TCF_UTF16LE, nullptr, 0, format);
  if (unitSize <= 0 || bytes <= 0) return units;
  // The last unit is taken off as the terminator: 8 bytes in a format of 2-byte units give 8 / 2 -
  // 1 = 3.
  return bytes / unitSize - 1;
}

// Both limits are tested before anything is copied, so a refused text leaves the field as it was.
// Success puts the cursor at the end and drops selection and scroll position.
int KeyInput_SetText(int handle, const ZkWChar* text) {
  KeyInputRecord* field = KeyInput_Lookup(handle);
  if (field == nullptr || text == nullptr) return -1;
  int units = 0;
  while (text[units] != 0) {
    // Keeps one unit for the terminator: a capacity of 21 accepts 20 units.
    if (units + 1 >= field->textCapacity) return -1;
    units++;
  }
  if (KeyInput_MeasureInCharFormat(text, units) > field->maxLength) return -1;
  std::memcpy(field->text, text, size_t(units) * sizeof(ZkWChar));
  field->text[units] = 0;
  field->length = units;
  field->cursor = units;
  field->selectionStart = -1;
  field->selectionEnd = -1;
  field->displayStart = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// The editor
// ---------------------------------------------------------------------------------------

namespace {

constexpr int kLineFeed = 10;

// Short-lived view of one field and the environment, made anew for each operation. The operations
// keep the text terminated and move cursor, selection and displayStart along with it.
struct Editor {
  KeyInputRecord* f;
  const KeyInputEnv* env;

  bool Shift() const { return env->testKeyDown(42) || env->testKeyDown(54); }
  bool Ctrl() const { return env->testKeyDown(29) || env->testKeyDown(157); }
  bool HasSelection() const { return f->selectionStart != -1; }
  // selectionStart is the anchor and selectionEnd follows the cursor, so the start may be the
  // larger one. Start 5 and end 2 select units 2 to 4.
  int SelectionLow() const {
    return f->selectionStart < f->selectionEnd ? f->selectionStart : f->selectionEnd;
  }
  int SelectionHigh() const {
    return f->selectionStart < f->selectionEnd ? f->selectionEnd : f->selectionStart;
  }

  void DropSelection() {
    f->selectionStart = -1;
    f->selectionEnd = -1;
  }
  void ExtendSelection(int oldCursor) {
    // The anchor is set only by the first shifted move. From cursor 4, two shifted steps left give
    // start 4 with end 3, then 2.
    if (f->selectionStart == -1) f->selectionStart = oldCursor;
    f->selectionEnd = f->cursor;
  }
  // Shift extends the selection to the new cursor, otherwise the selection goes.
  void FollowCursor(int oldCursor, bool shift) {
    if (shift) {
      ExtendSelection(oldCursor);
    } else {
      DropSelection();
    }
  }

  // Units of the character before `position` (2 behind the second unit of a pair).
  int CharBefore(int position) const {
    // Callers make sure that a character lies before `position`; at 0 this would still answer 1.
    return position >= 2 && CharKindAt(f->text, position - 1) == 2 ? 2 : 1;
  }
  int CharAt(int position) const { return CharKindAt(f->text, position) == 1 ? 2 : 1; }
  // Returns the position just behind the previous line feed, or 0 on the first line. In "ab\ncd",
  // position 4 gives 3.
  int LineStart(int position) const {
    while (position > 0 && f->text[position - 1] != kLineFeed) position--;
    return position;
  }

  // The + 1 in the size carries the terminator along: removing 2 units at 1 from a length of 5
  // moves 3 units. The cursor and displayStart are left to the caller.
  void Remove(int from, int count) {
    std::memmove(f->text + from, f->text + from + count, size_t(f->length - from - count + 1) * sizeof(ZkWChar));
    f->length -= count;
  }
  // Does not test the capacity; Type does so before calling. The tail with its terminator must
  // move before the new units are copied into the gap.
  void Insert(int at, const ZkWChar* units, int count) {
    std::memmove(f->text + at + count, f->text + at, size_t(f->length - at + 1) * sizeof(ZkWChar));
    std::memcpy(f->text + at, units, size_t(count) * sizeof(ZkWChar));
    f->length += count;
  }

  // Uses no environment call, which lets KeyInput_DeleteSelection run it with a null env.
  void DeleteSelection() {
    if (!HasSelection()) return;
    const int low = SelectionLow();
    const int high = SelectionHigh();
    Remove(low, high - low);
    f->cursor = low;
    DropSelection();
    if (f->displayStart > f->length) f->displayStart = f->length;
  }

  void CopySelection() {
    if (!HasSelection()) return;
    const int low = SelectionLow();
    const int count = SelectionHigh() - low;
    ZkWChar* copy = static_cast<ZkWChar*>(ZK_ALLOC((size_t(count) + 1) * sizeof(ZkWChar)));
    if (copy == nullptr) return;
    std::memcpy(copy, f->text + low, size_t(count) * sizeof(ZkWChar));
    copy[count] = 0;
    // The copy is freed right after this call, so writeClipboard must not keep the pointer.
    env->writeClipboard(copy);
    MemFree(copy);
  }

  // Pasted text goes through the ring as if typed. Control units are dropped (only a
  // multi-line field keeps the line feed), so that a pasted text cannot act as an editing
  // command or paste itself again; a character that does not fit whole ends the paste.
  void Paste() {
    const int32_t needed = env->readClipboard(nullptr, 0);
    if (needed <= 1) return;
    // `needed` is a byte count, rounded up to whole units with one more for the terminator: 7 or 8
    // bytes both give 5 units.
    const int64_t capacity = (int64_t(needed) + 1) / 2 + 1;
    ZkWChar* text = static_cast<ZkWChar*>(ZK_ALLOC(size_t(capacity) * sizeof(ZkWChar)));
    if (text == nullptr) return;
    if (env->readClipboard(text, capacity) == 0) {
      // Guarantees that the loop below ends, whatever readClipboard wrote.
      text[capacity - 1] = 0;
      for (int64_t i = 0; text[i] != 0; i++) {
        const int unit = text[i];
        if (unit < 32 && !(unit == kLineFeed && f->multiLine)) continue;
        if (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) {
          // Room for both halves is checked first, so half a pair is never left in the ring.
          if (RingFreeUnits() < 2) break;
          PushInputChar(unit);
          PushInputChar(text[++i]);
          continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) continue;  // a broken pair
        if (PushInputChar(unit) != 0) break;
      }
    }
    MemFree(text);
  }

  void Backspace() {
    if (HasSelection()) {
      DeleteSelection();
      return;
    }
    if (f->cursor == 0) return;
    const int count = CharBefore(f->cursor);
    // Read before Remove, which shifts other text into this place.
    const ZkWChar removed = f->text[f->cursor - count];
    Remove(f->cursor - count, count);
    f->cursor -= count;
    // Removing a line feed joins two lines. If the display began at or behind the joint, it goes
    // back to the start of the joined line: in "ab\ncd" with cursor and displayStart at 3,
    // displayStart becomes 0.
    if (removed == kLineFeed && f->displayStart >= f->cursor) f->displayStart = LineStart(f->cursor);
  }

  // Without a selection one whole character at the cursor goes and the cursor stays. With a
  // selection, Shift decides between cutting it to the clipboard and plain deletion.
  void DeleteForward() {
    if (!HasSelection()) {
      if (f->cursor < f->length) Remove(f->cursor, CharAt(f->cursor));
      return;
    }
    if (Shift()) {
      Cut();
    } else {
      DeleteSelection();
    }
  }

  void Cut() {
    if (!HasSelection()) return;
    CopySelection();
    DeleteSelection();
  }

  void End() {
    const int old = f->cursor;
    if (Ctrl()) {
      f->cursor = f->length;
    } else {
      while (f->cursor < f->length && f->text[f->cursor] != kLineFeed) f->cursor++;
    }
    FollowCursor(old, Shift());
  }

  void Home() {
    const int old = f->cursor;
    if (Ctrl()) {
      f->cursor = 0;
    } else if (f->cursor > 0) {
      f->cursor = LineStart(f->cursor);
    }
    FollowCursor(old, Shift());
  }

  // `ended` stops the loop in KeyInput_ProcessTyped, so units typed after the cancel remain in the
  // ring. `cancelled` sets this end apart from the one by Enter.
  void Cancel() {
    if (!f->cancelAllowed) return;
    f->cancelled = 1;
    f->ended = 1;
    g_InputChar.activeKeyInput = -1;
  }

  void Right() {
    if (f->cursor >= f->length) return;
    const int old = f->cursor;
    f->cursor += CharAt(f->cursor);
    FollowCursor(old, Shift());
  }

  void Left() {
    if (f->cursor <= 0) return;
    const int old = f->cursor;
    const int count = CharBefore(f->cursor);
    const ZkWChar passed = f->text[f->cursor - count];
    f->cursor -= count;
    FollowCursor(old, Shift());
    // Stepping back over a line feed may leave the cursor above the first displayed line, so the
    // display moves up to the cursor's line.
    if (passed == kLineFeed && f->displayStart >= f->cursor) f->displayStart = LineStart(f->cursor);
  }

  // Moves forward from `position` by up to `chars` characters, stopping before a line feed
  // and at the end of the text.
  int ForwardInLine(int position, int chars) const {
    for (int i = 0; i < chars && position < f->length && f->text[position] != kLineFeed; i++) {
      position += CharAt(position);
    }
    return position;
  }

  void Up() {
    if (f->cursor <= 0) return;
    const bool shift = Shift();
    const int lineStart = LineStart(f->cursor);
    if (lineStart == 0) {
      // The first line has none above it, so the cursor stays and only the selection is dropped.
      if (!shift) DropSelection();
      return;
    }
    const int old = f->cursor;
    // The column counts characters, not units, so lines with surrogate pairs line up by character.
    // In "abcd\nefg" with cursor 7, lineStart is 5, the column 2, previousStart 0 and the new
    // cursor 2.
    const int column = CountCharsInUnits(f->text + lineStart, f->cursor - lineStart);
    const int previousStart = LineStart(lineStart - 1);
    f->cursor = ForwardInLine(previousStart, column);
    if (f->displayStart > previousStart) f->displayStart = previousStart;
    FollowCursor(old, shift);
  }

  void Down() {
    if (f->cursor >= f->length) return;
    const bool shift = Shift();
    int lineEnd = f->cursor;
    while (lineEnd < f->length && f->text[lineEnd] != kLineFeed) lineEnd++;
    if (lineEnd == f->length) {
      if (!shift) DropSelection();
      return;
    }
    const int old = f->cursor;
    const int lineStart = LineStart(f->cursor);
    const int column = CountCharsInUnits(f->text + lineStart, f->cursor - lineStart);
    // Starts behind the line feed and stops early on a shorter line: in "abcd\nef" cursor 4 has
    // column 4, but the move ends at 7, the end of the text.
    f->cursor = ForwardInLine(lineEnd + 1, column);
    FollowCursor(old, shift);
  }

  void Type(const ZkWChar* units, int count) {
    // The selection goes first, so the tests below see the cursor and length that it leaves
    // behind.
    DeleteSelection();
    if (f->numbersOnly) {
      const int c = units[0];
      const bool digit = c >= '0' && c <= '9';
      const bool minus = c == '-' && f->cursor == 0;
      bool point = false;
      if (c == '.') {
        point = true;
        for (int i = 0; i < f->length; i++) {
          if (f->text[i] == '.') point = false;
        }
      }
      // A numbers-only field takes digits, a minus at the very start and one decimal point in the
      // whole text. The count test refuses surrogate pairs.
      if (count != 1 || !(digit || minus || point)) return;
    }
    const int n = KeyInput_MeasureInCharFormat(units, count);
    if (f->singleByteOnly && n > 1) return;
    if (f->doubleByteOnly && n == 1) return;
    // Without this test the loop below would empty the field for a character that can never fit.
    if (n > f->maxLength) return;
    int t = KeyInput_MeasureInCharFormat(f->text, f->length);
    if (t + n > f->maxLength) {
      // With overflowMode set, typing at the end of a full field is refused. Elsewhere the tail is
      // still trimmed to make room.
      if (g_InputChar.overflowMode && f->cursor + count > f->length) return;
      // Drops whole characters from the end and measures again, as one character may take several
      // format units. With limit 5, "abcde", cursor 1 and a typed X, the text becomes "abcd" and
      // then "aXbcd". With the cursor at the end, X replaces the e.
      while (t + n > f->maxLength && f->length > 0) {
        Remove(f->length - CharBefore(f->length), CharBefore(f->length));
        if (f->cursor > f->length) f->cursor = f->length;
        t = KeyInput_MeasureInCharFormat(f->text, f->length);
      }
      if (f->displayStart > f->length) f->displayStart = f->length;
      if (t + n > f->maxLength) return;
    }
    // The limit above counts format units, while the buffer counts UTF-16 units, so the buffer
    // needs its own test, with 1 for the terminator.
    if (f->length + count + 1 > f->textCapacity) return;
    Insert(f->cursor, units, count);
    f->cursor += count;
  }
};

}  // namespace

void KeyInput_DeleteSelection(KeyInputRecord* field) {
  Editor editor = {field, nullptr};
  editor.DeleteSelection();
}

// Codes with a case are commands and do not enter the text as they are; the default goes to Type.
// `env` must be set, because most commands ask it for keys or the clipboard.
void KeyInput_ApplyChar(KeyInputRecord* field, const ZkWChar* units, int count, const KeyInputEnv* env) {
  Editor editor = {field, env};
  switch (units[0]) {
    case 3: editor.CopySelection(); break;
    case 8: editor.Backspace(); break;
    case 9: break;
    case 13:
      if (field->multiLine) {
        // Enter is stored as a single line feed, the only line break the line functions look for.
        const ZkWChar lineFeed = kLineFeed;
        editor.Type(&lineFeed, 1);
      } else {
        field->ended = 1;
        g_InputChar.activeKeyInput = -1;
      }
      break;
    case 16: editor.DeleteForward(); break;
    case 24: editor.Cut(); break;
    case 22: editor.Paste(); break;
    case 25: editor.End(); break;
    case 26: editor.Home(); break;
    case 27: editor.Cancel(); break;
    case 28: editor.Right(); break;
    case 29: editor.Left(); break;
    case 30: editor.Up(); break;
    case 31: editor.Down(); break;
    // Ctrl+A, Page Down and Page Up: no rule of the editor's own.
    case 1:
    case 21:
    case 23: break;
    default: editor.Type(units, count); break;
  }
}

// Returns -1 if the active handle no longer names a field, otherwise 0. Units pasted during the
// loop are taken in the same call, since the ring is read until it is empty.
int KeyInput_ProcessTyped(const KeyInputEnv* env) {
  InputCharState& s = g_InputChar;
  if (s.activeKeyInput == -1) return 0;
  KeyInputRecord* field = KeyInput_Lookup(s.activeKeyInput);
  if (field == nullptr) return -1;
  while (!field->ended) {
    ZkWChar units[2];
    const int count = PopInputChar(units, 1);
    // Also reached when only the first half of a pair has arrived; it waits in the ring for the
    // next call.
    if (count == 0) break;
    s.lastInputTime = env->nowMilli();
    // Each typed character shows the cursor again and restarts its time base.
    s.cursorShown = 1;
    KeyInput_ApplyChar(field, units, count, env);
  }
  return 0;
}
