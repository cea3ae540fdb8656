// ZkInput: the device-independent half of the keyboard, mouse, touch and joypad input:
// the virtual-key to DirectInput key-code table, the key test on the stored state, the
// mouse click and button logs, the touch history with its primary touch, the default
// keyboard-to-joypad map and the vibration timer of a motor.
// Depends on: nothing but the state record (ZkInput.h). The devices are read by the
// Windows half (Windows/ZkInputWin.cpp, Windows/ZkInputWinJoypad.cpp).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkInput.cpp"

#include "ZkInput.h"

#include <cstring>

// Keeps one shared record, g_InputSystem, up to date from key, mouse and touch reports handed in
// by the platform half, and holds a few helpers that work on their arguments alone. Mouse reports
// go into logs that turn new entries away once full, while touch reports go into rings that drop
// their oldest. Each button event and touch record is compared with the one before it, so reports
// have to arrive in the order they happened. Nothing here takes a lock.
InputSystemState g_InputSystem;

// Read in this order: a virtual key listed twice (Enter) sets both of its codes.
const uint8_t g_InputVirtualKeyTable[INPUT_VIRTUAL_KEY_ROWS][2] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
    {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
    {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02},
    {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09},
    {0x39, 0x0A}, {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0xBB, 0x27}, {0xBA, 0x92},
    {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xDE, 0x90}, {0xBD, 0x0C},
    {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E},
    {0x09, 0x0F}, {0x0D, 0x1C}, {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51},
    {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37},
    {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C}, {0xA0, 0x2A}, {0xA1, 0x36},
    {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2},
    {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A}, {0x2C, 0xB7}, {0x13, 0xC5},
    {0x5B, 0xDB}, {0x5C, 0xDC}, {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B}, {0xF2, 0x70}, {0x70, 0x3B},
    {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42},
    {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
};

// The two arrays must not overlap, since the output is cleared before the input is read. Codes
// without a table row therefore read as up. Whole bytes are copied: the state of virtual key 0x41
// lands in keys[0x1E] with its low bits as well as bit 7.
void Input_TranslateKeyboardState(const uint8_t virtualKeys[256], uint8_t keys[INPUT_KEY_COUNT]) {
  std::memset(keys, 0, INPUT_KEY_COUNT);
  for (const auto& row : g_InputVirtualKeyTable) keys[row[1]] = virtualKeys[row[0]];
}

int Input_IsKeyBitSet(int code) {
  if (code < 0 || code >= INPUT_KEY_COUNT) return 0;
  // Only bit 7 counts, so a byte of 0x01 reads as up and 0x81 as down.
  return (g_InputSystem.keys[code] & 0x80) != 0 ? 1 : 0;
}

// Device, library and event pointers are zeroed here, not released, so their owner has to let go
// of them before this call.
void Input_ClearStateKeepingSettings() {
  InputSystemState& s = g_InputSystem;
  // The key map is large; it stays where it is while the rest is cleared around it.
  const int32_t started = s.started;
  // Kept fields lie on both sides of the key map and are wiped with the rest. A further kept field
  // needs both a copy here and a restore after the clearing.
  const int32_t background = s.joypadBackgroundMode;
  const int32_t keyMapSetUp = s.keyMapSetUp;
  const int32_t noXInput = s.noXInput;
  const int32_t noDirectInput = s.noDirectInput;
  const int32_t useKeyboard = s.useDirectInputKeyboard;
  const int32_t noKeyboard = s.noDirectInputKeyboard;
  const int32_t exclusive = s.exclusiveKeyboard;
  const int32_t keepXInput = s.keepXInputInDirectInput;
  static_assert(offsetof(InputSystemState, keyMap) + sizeof(s.keyMap) <= sizeof(InputSystemState), "layout");
  uint8_t* base = reinterpret_cast<uint8_t*>(&s);
  const size_t mapStart = offsetof(InputSystemState, keyMap);
  const size_t mapEnd = mapStart + sizeof(s.keyMap);
  // keyMapSetUp lies in this first range although the map itself is spared; without its restore
  // below, a filled map would count as not set up.
  std::memset(base, 0, mapStart);
  std::memset(base + mapEnd, 0, sizeof(InputSystemState) - mapEnd);
  s.started = started;
  s.joypadBackgroundMode = background;
  s.keyMapSetUp = keyMapSetUp;
  s.noXInput = noXInput;
  s.noDirectInput = noDirectInput;
  s.useDirectInputKeyboard = useKeyboard;
  s.noDirectInputKeyboard = noKeyboard;
  s.exclusiveKeyboard = exclusive;
  s.keepXInputInDirectInput = keepXInput;
  // Zero could be a real device, ID or index, so "no primary touch" has to be written after the
  // clearing.
  s.primaryTouchDevice = -1;
  s.primaryTouchId = -1;
  s.primaryTouchIndex = -1;
  for (JoypadRecord& pad : s.joypads) Input_ResetJoypad(&pad);
}

// Fills the first 14 rows, all within the first pad's 32; the other rows keep -1 in their first
// two columns. The direction rows run down, left, right, up: 80 and 208 are numeric pad 2 and the
// down arrow.
void Input_FillDefaultKeyMap() {
  InputSystemState& s = g_InputSystem;
  for (auto& row : s.keyMap) {
    row[0] = -1;
    row[1] = -1;
    row[2] = 0;
    row[3] = 0;
  }
  // Pad 1: the four directions with the numeric pad and the arrows, then single keys.
  static const int32_t directions[4][2] = {{80, 208}, {75, 203}, {77, 205}, {72, 200}};
  // By the virtual-key table these are Z, X, C, A, S, D, Q, W, Escape and Space, for rows 4 to 13.
  static const int32_t singles[10] = {44, 45, 46, 30, 31, 32, 16, 17, 1, 57};
  for (int i = 0; i < 4; i++) {
    s.keyMap[i][0] = directions[i][0];
    s.keyMap[i][1] = directions[i][1];
  }
  for (int i = 0; i < 10; i++) s.keyMap[4 + i][0] = singles[i];
  s.keyMapSetUp = 1;
}

// Looks for either mark at every position of the name, so text before or after it does not matter.
// The comparison is exact, which is why the caller has to pass upper case.
int Input_IsXInputDeviceName(const ZkWChar* name) {
  static const char* const kMarks[2] = {"XBOX 360 FOR WINDOWS", "XBOX ONE FOR WINDOWS"};
  for (const char* mark : kMarks) {
    for (const ZkWChar* p = name; *p != 0; p++) {
      // The name's terminator never equals a remaining mark character, so the comparison stops
      // there and does not read past the end.
      size_t i = 0;
      while (mark[i] != 0 && p[i] == ZkWChar(mark[i])) i++;
      if (mark[i] == 0) return 1;
    }
  }
  return 0;
}

void Input_ResetJoypad(JoypadRecord* pad) {
  std::memset(pad, 0, sizeof(*pad));
  pad->deadZone = INPUT_DEFAULT_DEAD_ZONE;
  pad->deadZoneRate = INPUT_DEFAULT_DEAD_ZONE_RATE;
  pad->xinputIndex = -1;
  // A hat value of 0 is a direction, straight up, so the zeroed record would report a pressed hat.
  for (uint32_t& hat : pad->state.pov) hat = 0xFFFFFFFFu;
  for (JoypadMotor& motor : pad->motors) motor.power = 10000;
}

// Only reports that time is up; the caller has to stop the motor, and until then each call returns
// 1 again. With duration 500, elapsed 480 and lastUpdate 1000, a call at 1030 makes elapsed 510
// and returns 1. An idle or endless motor is left untouched.
int Input_AdvanceMotor(JoypadMotor* motor, int now) {
  if (!motor->playing || motor->duration < 0) return 0;
  if (now != motor->lastUpdate) {
    // A clock that went back (it wraps after about 24.8 days) adds nothing.
    if (now > motor->lastUpdate) motor->elapsed += now - motor->lastUpdate;
    // Also taken over when the clock went back; otherwise nothing would be counted until the clock
    // passed the old value again.
    motor->lastUpdate = now;
  }
  return motor->elapsed >= motor->duration ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Mouse logs
// ---------------------------------------------------------------------------------------

namespace {

// Maps a button bit to its index in lastButtonEvent. Any other value, a combination such as 3
// included, gives -1, and its events are logged without the pairing of downs and ups.
int LastEventSlot(int button) {
  switch (button) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return -1;
  }
}

// Does not check for room: the caller must make sure that buttonLogCount is below
// INPUT_MOUSE_LOG_MAX.
void AppendButtonEntry(const MouseButtonEntry& entry) {
  InputSystemState& s = g_InputSystem;
  s.buttonLog[s.buttonLogCount++] = entry;
  const int slot = LastEventSlot(entry.button);
  if (slot >= 0) {
    s.lastButtonEvent[slot].pending = 1;
    s.lastButtonEvent[slot].entry = entry;
  }
}

}  // namespace

void LogMouseClick(int button, int x, int y) {
  InputSystemState& s = g_InputSystem;
  if (s.clickCount >= INPUT_MOUSE_LOG_MAX) return;
  MouseClickEntry& entry = s.clicks[s.clickCount++];
  entry.flag = 1;
  entry.button = button;
  entry.x = x;
  entry.y = y;
  entry.reserved = 0;
}

// Keeps downs and ups of a button alternating. A down at (10, 10) followed by a down at (20, 20)
// is logged as down, synthetic up at (-100, -100), down.
void LogMouseButtonEvent(int button, int x, int y, int up, int synthetic) {
  InputSystemState& s = g_InputSystem;
  if (s.buttonLogCount >= INPUT_MOUSE_LOG_MAX) return;
  const MouseButtonEntry event = {up, button, x, y, synthetic};
  const int slot = LastEventSlot(button);
  if (!synthetic) {
    for (int i = s.buttonLogCount - 1; i >= 0; i--) {
      const MouseButtonEntry& old = s.buttonLog[i];
      // Only the newest entry with the same button and direction decides; a real one ends the
      // search.
      if (old.button != button || old.up != up) continue;
      if (old.synthetic) {
        // The stand-in entered earlier takes the place of this event.
        if (slot >= 0) {
          s.lastButtonEvent[slot].pending = 1;
          s.lastButtonEvent[slot].entry = event;
        }
        return;
      }
      break;
    }
  }
  // The pending test matters for the first event: a cleared entry has up 0 and would pass for an
  // earlier down.
  if (slot >= 0 && s.lastButtonEvent[slot].pending && s.lastButtonEvent[slot].entry.up == up) {
    // A down after a down (or an up after an up): the event between them went missing.
    const MouseButtonEntry standIn = {up ? 0 : 1, button, -100, -100, 1};
    AppendButtonEntry(standIn);
    if (s.buttonLogCount >= INPUT_MOUSE_LOG_MAX) return;
  }
  AppendButtonEntry(event);
}

int Input_SetF10Down() {
  g_InputSystem.f10Down = 1;
  return 0;
}
int Input_ClearF10Down() {
  g_InputSystem.f10Down = 0;
  return 0;
}
int Input_SetF12Down() {
  g_InputSystem.f12Down = 1;
  return 0;
}
int Input_ClearF12Down() {
  g_InputSystem.f12Down = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Touch
// ---------------------------------------------------------------------------------------

namespace {

int FindTouchId(const TouchRecord& record, int32_t id) {
  // The count is limited so that a record with too large a count cannot lead past the points
  // array.
  const int count = record.pointCount < INPUT_TOUCH_POINT_MAX ? record.pointCount : INPUT_TOUCH_POINT_MAX;
  for (int i = 0; i < count; i++) {
    if (record.points[i].id == id) return i;
  }
  return -1;
}

// Appends to a history of INPUT_TOUCH_HISTORY entries; a full one loses its oldest.
template <class Entry>
void AppendToHistory(Entry (&history)[INPUT_TOUCH_HISTORY], int32_t* head, int32_t* count, const Entry& entry) {
  if (*count < INPUT_TOUCH_HISTORY) {
    // The next free slot lies count entries after the oldest, wrapping at the end: head 0 and
    // count 5 give slot 5.
    history[(*head + *count) % INPUT_TOUCH_HISTORY] = entry;
    (*count)++;
  } else {
    // In a full ring the next slot is the oldest entry's own. With head 119, slot 119 is
    // overwritten and head wraps to 0.
    history[*head] = entry;
    *head = (*head + 1) % INPUT_TOUCH_HISTORY;
  }
}

void AppendTouchLog(const TouchPoint& point) {
  InputSystemState& s = g_InputSystem;
  AppendToHistory(s.touchLog, &s.touchLogHead, &s.touchLogCount, point);
}

}  // namespace

// Logs the points that began, then those that ended, the latter with their last known position.
// After IDs 1 and 2, a record with 2 and 3 logs 3 and then 1. A record without points ends all
// earlier touches.
int AddTouchRecord(const TouchRecord* source) {
  InputSystemState& s = g_InputSystem;
  // Works on a copy, so that limiting the count leaves the caller's record unchanged.
  TouchRecord record = *source;
  if (record.pointCount < 0) record.pointCount = 0;
  if (record.pointCount > INPUT_TOUCH_POINT_MAX) record.pointCount = INPUT_TOUCH_POINT_MAX;
  // Has to be read before the record is appended below. With an empty ring, previousTouch is
  // ignored and every point counts as new.
  const int ringWasEmpty = s.touchRingCount == 0;

  for (int i = 0; i < record.pointCount; i++) {
    if (ringWasEmpty || FindTouchId(s.previousTouch, record.points[i].id) < 0) AppendTouchLog(record.points[i]);
  }
  if (!ringWasEmpty) {
    for (int i = 0; i < s.previousTouch.pointCount; i++) {
      if (FindTouchId(record, s.previousTouch.points[i].id) < 0) AppendTouchLog(s.previousTouch.points[i]);
    }
  }

  AppendToHistory(s.touchRing, &s.touchRingHead, &s.touchRingCount, record);
  // Must follow both comparisons above, which still need the earlier record.
  s.previousTouch = record;

  if (record.pointCount == 0) {
    s.primaryTouchDevice = -1;
    s.primaryTouchId = -1;
    s.primaryTouchIndex = -1;
    return 0;
  }
  for (int i = 0; i < record.pointCount; i++) {
    // The primary touch stays the same as long as it is down; only its index is refreshed, as its
    // place in the record may change.
    if (record.points[i].device == s.primaryTouchDevice && record.points[i].id == s.primaryTouchId) {
      s.primaryTouchIndex = i;
      return 0;
    }
  }
  // The former primary touch is gone, so the record's first point takes over. With primary ID 7
  // and a new record holding only ID 4, ID 4 becomes primary at index 0.
  s.primaryTouchDevice = record.points[0].device;
  s.primaryTouchId = record.points[0].id;
  s.primaryTouchIndex = 0;
  return 0;
}
