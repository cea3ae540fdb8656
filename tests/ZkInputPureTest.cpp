// The device-independent input layer: the virtual-key table, the mouse logs, the touch
// history, the keyboard-to-joypad map and the motor timer; the typed-character ring and
// the key-input editor, run on a table of editing cases through the per-frame loop with a
// fake key state and clipboard.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ZkChar.h"
#include "ZkInput.h"

namespace {

using WStr = std::basic_string<ZkWChar>;

// The cast through unsigned char keeps a byte above 0x7F from being sign-extended into a unit like
// 0xFF80. The text ends at the first zero byte, so a unit 0 can't be put into a string this way.
WStr W(const char* ascii) {
  WStr out;
  for (const char* p = ascii; *p != 0; p++) out.push_back(ZkWChar(static_cast<unsigned char>(*p)));
  return out;
}

// ---------------------------------------------------------------------------------------
// Keyboard table
// ---------------------------------------------------------------------------------------

TEST(ZkInputKeys, TheGameKeysMapToTheirDirectInputCodes) {
  struct Case {
    int virtualKey;
    int code;
  };
  // Up, down, left, right, Z, X, Space, Escape.
  const Case cases[] = {{0x26, 200}, {0x28, 208}, {0x25, 203}, {0x27, 205},
                        {0x5A, 44},  {0x58, 45},  {0x20, 57},  {0x1B, 1}};
  // Each case starts from a zeroed state with one key down and then checks all 256 codes, so a key
  // that also set a second code would fail as surely as one that set the wrong code.
  for (const Case& c : cases) {
    uint8_t state[256] = {};
    state[c.virtualKey] = 0x80;
    Input_TranslateKeyboardState(state, g_InputSystem.keys);
    for (int code = 0; code < 256; code++) {
      EXPECT_EQ(Input_IsKeyBitSet(code), code == c.code ? 1 : 0) << "vk " << c.virtualKey << " code " << code;
    }
  }
}

TEST(ZkInputKeys, EnterSetsBothEnterCodesAndUnlistedKeysStayUp) {
  uint8_t state[256] = {};
  // 0x81 has the down bit 0x80 and the low bit as well. Both Enter codes must come out as 0x81,
  // which shows that the state byte is copied whole and not reduced to its down bit.
  state[0x0D] = 0x81;
  state[0x7C] = 0x80;  // F13: not in the table
  Input_TranslateKeyboardState(state, g_InputSystem.keys);
  EXPECT_EQ(g_InputSystem.keys[0x1C], 0x81);
  EXPECT_EQ(g_InputSystem.keys[0x9C], 0x81);
  int down = 0;
  for (int code = 0; code < 256; code++) down += Input_IsKeyBitSet(code);
  // The two are 0x1C and 0x9C. F13 at 0x7C has its down bit set too, so a third code here would
  // mean that an unlisted key had got through.
  EXPECT_EQ(down, 2);
  // A translation starts from a clear table.
  std::memset(state, 0, sizeof(state));
  Input_TranslateKeyboardState(state, g_InputSystem.keys);
  EXPECT_EQ(Input_IsKeyBitSet(0x1C), 0);
}

TEST(ZkInputKeys, CodesOutsideTheTableAreUp) {
  // With 0x80 in all bytes, any read inside the table gives 1. A result of 0 for -1 or 256
  // therefore has to come from the range check and not from a byte that happened to be clear.
  std::memset(g_InputSystem.keys, 0x80, sizeof(g_InputSystem.keys));
  for (int code : {-1, -1000, 256, 0x7FFFFFFF}) EXPECT_EQ(Input_IsKeyBitSet(code), 0) << code;
  EXPECT_EQ(Input_IsKeyBitSet(255), 1);
  // g_InputSystem is shared by all the tests in this program, so the keys are released again
  // before the next one runs.
  std::memset(g_InputSystem.keys, 0, sizeof(g_InputSystem.keys));
}

// Counts the rows by their second column, the code. Two virtual keys that led to the same code
// would give a count of 2 and fail, and the sum ties the table's length to INPUT_VIRTUAL_KEY_ROWS.
TEST(ZkInputKeys, TheTableHasEveryCodeOnceExceptEnter) {
  int seen[256] = {};
  for (const auto& row : g_InputVirtualKeyTable) seen[row[1]]++;
  int codes = 0;
  for (int count : seen) {
    EXPECT_LE(count, 1);
    codes += count;
  }
  EXPECT_EQ(codes, INPUT_VIRTUAL_KEY_ROWS);
}

// ---------------------------------------------------------------------------------------
// Mouse logs and touch
// ---------------------------------------------------------------------------------------

class ZkInputState : public ::testing::Test {
 protected:
  // Empties the logs and the touch history before each test. The key map is a setting and outlives
  // this call, so a test that reads the map has to fill it itself.
  void SetUp() override {
    g_InputSystem.started = 0;
    Input_ClearStateKeepingSettings();
  }
};

// The log keeps downs and ups alternating for each button. When a direction repeats, an entry of
// the opposite direction goes in first, marked synthetic and placed at (-100, -100), so that a
// reader can pair the events and still tell the invented one from a real one.
TEST_F(ZkInputState, TwoDownsInARowGetAStandInUpBetweenThem) {
  LogMouseButtonEvent(1, 10, 20, 0, 0);
  LogMouseButtonEvent(1, 30, 40, 0, 0);
  ASSERT_EQ(g_InputSystem.buttonLogCount, 3);
  const MouseButtonEntry* log = g_InputSystem.buttonLog;
  EXPECT_EQ(log[0].up, 0);
  EXPECT_EQ(log[0].x, 10);
  EXPECT_EQ(log[1].up, 1);
  EXPECT_EQ(log[1].synthetic, 1);
  EXPECT_EQ(log[1].x, -100);
  EXPECT_EQ(log[1].y, -100);
  EXPECT_EQ(log[2].up, 0);
  EXPECT_EQ(log[2].x, 30);
  EXPECT_EQ(g_InputSystem.lastButtonEvent[0].entry.x, 30);
  // Another button keeps its own sequence.
  LogMouseButtonEvent(2, 1, 1, 0, 0);
  LogMouseButtonEvent(2, 1, 1, 1, 0);
  EXPECT_EQ(g_InputSystem.buttonLogCount, 5);
}

TEST_F(ZkInputState, TheLogsHoldSixtyFourEntries) {
  for (int i = 0; i < 100; i++) {
    LogMouseClick(1, i, i);
    LogMouseButtonEvent(4, i, i, i & 1, 0);
  }
  EXPECT_EQ(g_InputSystem.clickCount, 64);
  EXPECT_EQ(g_InputSystem.clicks[63].x, 63);
  EXPECT_EQ(g_InputSystem.buttonLogCount, 64);
  EXPECT_EQ(g_InputSystem.buttonLog[63].up, 1);
}

// A repeated down (or up) near the end of the button log: with two places left the stand-in
// and the event both go in; with one left only the stand-in does (it becomes the button's last
// event) and the event is dropped; a full log takes nothing. The rest of the input record,
// the other buttons' last events among it, stays as it was, byte for byte.
TEST_F(ZkInputState, ARepeatedButtonEventAtTheEndOfTheLogWritesOnlyWhatFits) {
  struct Case {
    int filled;  // entries in the log before the repeated event
    int button;
    int up;  // direction of the last entry and of the repeated event
  };
  std::vector<Case> cases;
  // With room for 64 entries this gives logs of 62, 63 and 64, each tried with three buttons and
  // both directions: 18 cases.
  for (int filled : {INPUT_MOUSE_LOG_MAX - 2, INPUT_MOUSE_LOG_MAX - 1, INPUT_MOUSE_LOG_MAX})
    for (int button : {1, 2, 4})
      for (int up : {0, 1}) cases.push_back({filled, button, up});
  const int buttons[3] = {1, 2, 4};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.filled << " entries, button " << c.button << ", repeated "
                                    << (c.up ? "up" : "down"));
    Input_ClearStateKeepingSettings();
    // The other two buttons pressed first, so that their last events are pending; then the
    // button's own events, alternating, ending with the direction about to be repeated.
    int slot = 0;
    for (int i = 0; i < 3; i++) {
      if (buttons[i] == c.button) {
        slot = i;
      } else {
        LogMouseButtonEvent(buttons[i], 100 + i, 200 + i, 0, 0);
      }
    }
    // The other two buttons have put in one down each, which leaves filled - 2 entries for the
    // button under test.
    const int own = c.filled - 2;
    for (int i = 0; i < own; i++) {
      const int up = (own - 1 - i) % 2 == 0 ? c.up : 1 - c.up;
      LogMouseButtonEvent(c.button, i, -i, up, 0);
    }
    // Checks the preparation itself: the expected count, the direction about to be repeated, and a
    // real last entry. Without these the case could test a different position in the log than its
    // name says.
    ASSERT_EQ(g_InputSystem.buttonLogCount, c.filled);
    ASSERT_EQ(g_InputSystem.buttonLog[c.filled - 1].up, c.up);
    ASSERT_EQ(g_InputSystem.buttonLog[c.filled - 1].synthetic, 0);

    // What the record must hold afterwards: the record as it is, with only the places that fit
    // changed.
    auto want = std::make_unique<InputSystemState>();
    // A memcpy also carries over any padding between the members, which a plain assignment need
    // not do. The comparison at the end of the loop looks at raw bytes and depends on that.
    std::memcpy(want.get(), &g_InputSystem, sizeof(InputSystemState));
    // The members of an entry run up, button, x, y, synthetic, while LogMouseButtonEvent takes
    // button, x, y, up. The two orders are easily confused when a case is changed.
    const MouseButtonEntry event = {c.up, c.button, 7, 9, 0};
    const MouseButtonEntry standIn = {1 - c.up, c.button, -100, -100, 1};
    if (c.filled <= INPUT_MOUSE_LOG_MAX - 2) {
      want->buttonLog[c.filled] = standIn;
      want->buttonLog[c.filled + 1] = event;
      want->buttonLogCount = c.filled + 2;
      // Just the entry of the last event is replaced. Its pending flag stays as copied, so the
      // test also demands that the repeated event leaves that flag alone.
      want->lastButtonEvent[slot].entry = event;
    } else if (c.filled == INPUT_MOUSE_LOG_MAX - 1) {
      want->buttonLog[c.filled] = standIn;
      want->buttonLogCount = INPUT_MOUSE_LOG_MAX;
      // A full log enters neither branch, and the expected record stays an exact copy of the one
      // before the call.
      want->lastButtonEvent[slot].entry = standIn;
    }

    LogMouseButtonEvent(c.button, 7, 9, c.up, 0);

    // The checks by field come first because they give a readable message. The byte comparison
    // further down covers all the rest of the record but can report no more than an offset.
    EXPECT_EQ(g_InputSystem.buttonLogCount, want->buttonLogCount);
    const MouseButtonEntry& last = g_InputSystem.buttonLog[INPUT_MOUSE_LOG_MAX - 1];
    const MouseButtonEntry& wantLast = want->buttonLog[INPUT_MOUSE_LOG_MAX - 1];
    EXPECT_EQ(last.up, wantLast.up);
    EXPECT_EQ(last.x, wantLast.x);
    EXPECT_EQ(last.synthetic, wantLast.synthetic);
    for (int i = 0; i < 3; i++) {
      const MouseLastEvent& got = g_InputSystem.lastButtonEvent[i];
      const MouseLastEvent& expected = want->lastButtonEvent[i];
      EXPECT_EQ(got.pending, expected.pending) << "last event of button " << buttons[i];
      EXPECT_EQ(got.entry.up, expected.entry.up) << "last event of button " << buttons[i];
      EXPECT_EQ(got.entry.button, expected.entry.button) << "last event of button " << buttons[i];
      EXPECT_EQ(got.entry.x, expected.entry.x) << "last event of button " << buttons[i];
      EXPECT_EQ(got.entry.synthetic, expected.entry.synthetic) << "last event of button " << buttons[i];
    }
    const uint8_t* got = reinterpret_cast<const uint8_t*>(&g_InputSystem);
    const uint8_t* expected = reinterpret_cast<const uint8_t*>(want.get());
    size_t differs = sizeof(InputSystemState);
    // Stops at the first byte that differs. The value sizeof(InputSystemState) stands for "no
    // difference", since no byte has that offset.
    for (size_t k = 0; k < sizeof(InputSystemState) && differs == sizeof(InputSystemState); k++) {
      if (got[k] != expected[k]) differs = k;
    }
    // The message gives the end of the button log next to the changed byte, so a write past the
    // last entry can be recognised from the two numbers.
    EXPECT_EQ(differs, sizeof(InputSystemState))
        << "first changed byte " << differs << " (the button log ends at "
        << offsetof(InputSystemState, buttonLog) + sizeof(g_InputSystem.buttonLog) << ")";
  }
}

// Builds a record with one point for each id, in the order given, so the position in the list is
// the point's index. Coordinates follow from the id (id 3 is at 30, 60) and the time stays 0. The
// number of ids isn't checked against the size of the points array.
TouchRecord Touches(std::initializer_list<int> ids) {
  TouchRecord record = {};
  for (int id : ids) {
    TouchPoint& point = record.points[record.pointCount++];
    point.device = 0;
    point.id = id;
    point.x = id * 10;
    point.y = id * 20;
  }
  return record;
}

// The primary touch is followed by its id, and the index is looked up again in each record. It
// changes hands when its id is no longer among the points.
TEST_F(ZkInputState, TouchesThatBeginOrEndAreLoggedAndThePrimaryTouchFollows) {
  TouchRecord r = Touches({1});
  AddTouchRecord(&r);
  EXPECT_EQ(g_InputSystem.primaryTouchId, 1);
  r = Touches({1, 2});
  AddTouchRecord(&r);
  EXPECT_EQ(g_InputSystem.primaryTouchId, 1);
  EXPECT_EQ(g_InputSystem.primaryTouchIndex, 0);
  // Touch 2 was there before and touch 3 is new, yet 3 becomes the primary one: the successor is
  // the point at index 0 and not the longest-held touch.
  r = Touches({3, 2});
  AddTouchRecord(&r);
  // 1 is gone: the first point takes over.
  EXPECT_EQ(g_InputSystem.primaryTouchId, 3);
  EXPECT_EQ(g_InputSystem.primaryTouchIndex, 0);
  // The same two touches in the other order. Nothing begins or ends, so nothing is logged, but the
  // index of the primary touch has to move from 0 to 1.
  r = Touches({2, 3});
  AddTouchRecord(&r);
  EXPECT_EQ(g_InputSystem.primaryTouchId, 3);
  EXPECT_EQ(g_InputSystem.primaryTouchIndex, 1);
  r = Touches({});
  AddTouchRecord(&r);
  EXPECT_EQ(g_InputSystem.primaryTouchId, -1);
  EXPECT_EQ(g_InputSystem.primaryTouchIndex, -1);
  // Began 1, began 2, began 3, ended 1, ended 2 and 3.
  std::vector<int> ids;
  for (int i = 0; i < g_InputSystem.touchLogCount; i++) {
    ids.push_back(g_InputSystem.touchLog[(g_InputSystem.touchLogHead + i) % INPUT_TOUCH_HISTORY].id);
  }
  // Within one record the touches that begin are logged before those that end, so {3, 2} after {1,
  // 2} gives 3 and then 1. The final pair is 2, 3 because that was their order in the last record
  // that held them.
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // The ring takes each record, including the reordered one and the empty one that closes the
  // sequence, whether or not the log gained an entry.
  EXPECT_EQ(g_InputSystem.touchRingCount, 5);
}

TEST_F(ZkInputState, TheTouchHistoryKeepsTheLatestHundredAndTwenty) {
  for (int i = 0; i < 130; i++) {
    TouchRecord r = Touches({i});
    r.time = i;
    AddTouchRecord(&r);
  }
  EXPECT_EQ(g_InputSystem.touchRingCount, 120);
  // Of the times 0 to 129 the ring keeps the latest 120, so the oldest left is 130 - 120 = 10.
  EXPECT_EQ(g_InputSystem.touchRing[g_InputSystem.touchRingHead].time, 10);
  EXPECT_EQ(g_InputSystem.touchLogCount, 120);
  // Each record began one touch and ended the one before: the newest entries are those.
  const int newest = (g_InputSystem.touchLogHead + 119) % INPUT_TOUCH_HISTORY;
  // The last record holds touch 129 and ends touch 128. Begun touches are logged first, so the
  // very newest entry is the end of 128.
  EXPECT_EQ(g_InputSystem.touchLog[newest].id, 128);
}

// The touch log and ring against a plain model of their rule, over records that begin and end
// several touches at once, so that the log meets its limit one short, exactly full and full,
// with one and with several entries to take in a record: a full history loses exactly as many
// of its oldest as it takes, in order.
TEST_F(ZkInputState, TheTouchHistoryFollowsAModelAcrossItsLimit) {
  bool seen[3][2] = {};  // log at 118, 119, 120 entries taking one, or several
  for (uint32_t seed = 1; seed <= 16; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Input_ClearStateKeepingSettings();
    std::deque<TouchPoint> log;  // oldest first
    std::deque<int64_t> ring;    // the records' times, oldest first
    std::vector<TouchPoint> previous;
    int previousIds = 0;
    // This is a xorshift generator, whose state must not be zero because zero would repeat for
    // ever. The product with the seeds 1 to 16 never wraps to zero in 32 bits. Fixed seeds also
    // make a failure repeatable.
    uint32_t x = 2463534242u * seed;
    for (int step = 0; step < 200; step++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Up to four touches of the ids 0 to 5, each telling its record in its coordinates: half
      // the records begin or end one touch of the record before, the others any.
      int ids = 0;
      // Bit 20 chooses the kind of step. Flipping one id makes the log take exactly one entry,
      // which a free choice of ids would seldom do. Where the flip would give a fifth touch, the
      // ids stay as they were and the log takes nothing.
      if (step > 0 && ((x >> 20) & 1) == 0) {
        const int toggled = previousIds ^ (1 << ((x >> 24) % 6));
        ids = std::popcount(unsigned(toggled)) <= 4 ? toggled : previousIds;
      } else {
        for (int id = 0, count = 0; id < 6 && count < 4; id++) {
          if ((x >> (id + 7)) & 1) {
            ids |= 1 << id;
            count++;
          }
        }
      }
      previousIds = ids;
      TouchRecord r = {};
      r.time = step;
      for (int id = 0; id < 6; id++) {
        // The members are device, id, x, y. With the step number in x, a log entry tells which
        // record its point was copied from.
        if ((ids >> id) & 1) r.points[r.pointCount++] = {0, id, step, 10 * id};
      }
      auto has = [](const std::vector<TouchPoint>& points, int id) {
        for (const TouchPoint& p : points) {
          if (p.id == id) return true;
        }
        return false;
      };
      const std::vector<TouchPoint> now(r.points, r.points + r.pointCount);
      std::vector<TouchPoint> taken;
      for (const TouchPoint& p : now) {
        if (ring.empty() || !has(previous, p.id)) taken.push_back(p);
      }
      if (!ring.empty()) {
        for (const TouchPoint& p : previous) {
          // The point comes from the previous record, so an ended touch is logged with the
          // coordinates it had when last seen: a touch that ends in step 50 has x = 49.
          if (!has(now, p.id)) taken.push_back(p);
        }
      }
      // The size is read before the new entries go in, and taken.size() separates one entry from
      // several. Trimming holds the model at 120 at most, so the first index of seen runs from 0
      // to 2.
      if (log.size() >= INPUT_TOUCH_HISTORY - 2 && !taken.empty()) {
        seen[log.size() - (INPUT_TOUCH_HISTORY - 2)][taken.size() > 1 ? 1 : 0] = true;
      }
      for (const TouchPoint& p : taken) {
        log.push_back(p);
        // Dropping after each push removes one old entry for each new one over the limit. At 119
        // entries with three to take, the first fills the log and the next two push out the two
        // oldest.
        if (log.size() > INPUT_TOUCH_HISTORY) log.pop_front();
      }
      ring.push_back(step);
      if (ring.size() > INPUT_TOUCH_HISTORY) ring.pop_front();
      previous = now;

      // The model has already moved on to this record, so the log and the ring are compared with
      // it right after the call. The asserts end the test at the first record that differs, before
      // later ones can bury the cause.
      ASSERT_EQ(AddTouchRecord(&r), 0);
      SCOPED_TRACE(testing::Message() << "record " << step);
      ASSERT_EQ(g_InputSystem.touchLogCount, int(log.size()));
      for (size_t i = 0; i < log.size(); i++) {
        const TouchPoint& got = g_InputSystem.touchLog[(g_InputSystem.touchLogHead + i) % INPUT_TOUCH_HISTORY];
        ASSERT_EQ(got.id, log[i].id) << "log entry " << i;
        ASSERT_EQ(got.x, log[i].x) << "log entry " << i;
        ASSERT_EQ(got.y, log[i].y) << "log entry " << i;
      }
      ASSERT_EQ(g_InputSystem.touchRingCount, int(ring.size()));
      for (size_t i = 0; i < ring.size(); i++) {
        ASSERT_EQ(g_InputSystem.touchRing[(g_InputSystem.touchRingHead + i) % INPUT_TOUCH_HISTORY].time, ring[i])
            << "ring entry " << i;
      }
    }
  }
  for (int at = 0; at < 3; at++) {
    // Guards the test itself. If a change to the generator or the limits meant that one of these
    // six situations no longer came up, the comparison could pass without having tried it.
    EXPECT_TRUE(seen[at][0]) << "the log at " << INPUT_TOUCH_HISTORY - 2 + at << " entries taking one";
    EXPECT_TRUE(seen[at][1]) << "the log at " << INPUT_TOUCH_HISTORY - 2 + at << " entries taking several";
  }
}

TEST_F(ZkInputState, ARecordWithTooManyPointsIsCut) {
  TouchRecord r = {};
  // The count of 40 is above INPUT_TOUCH_POINT_MAX. The record is still accepted, and the stored
  // copy shows the lowered count, which later code can use as a loop bound.
  r.pointCount = 40;
  AddTouchRecord(&r);
  EXPECT_EQ(g_InputSystem.previousTouch.pointCount, INPUT_TOUCH_POINT_MAX);
}

TEST_F(ZkInputState, TheDefaultKeyMapServesPadOne) {
  Input_FillDefaultKeyMap();
  // A row is one pad input and its first two columns are key codes, with -1 for no key. Row 3 has
  // 200, the up arrow, row 4 has 44, the Z key, and row 13 has 57, the space bar. From row 14 on,
  // the checked entries have no key.
  const auto& map = g_InputSystem.keyMap;
  EXPECT_EQ(map[0][0], 80);
  EXPECT_EQ(map[0][1], 208);
  EXPECT_EQ(map[3][1], 200);
  EXPECT_EQ(map[4][0], 44);
  EXPECT_EQ(map[4][1], -1);
  EXPECT_EQ(map[13][0], 57);
  EXPECT_EQ(map[14][0], -1);
  EXPECT_EQ(map[14][1], -1);
  EXPECT_EQ(map[INPUT_KEYMAP_INPUTS][0], -1);
  EXPECT_EQ(map[INPUT_KEYMAP_ROWS - 1][1], -1);
  EXPECT_EQ(map[0][2], 0);
  EXPECT_EQ(map[0][3], 0);
  EXPECT_EQ(g_InputSystem.keyMapSetUp, 1);
  // The map survives the clearing of the state.
  g_InputSystem.keyMap[5][0] = 99;
  // Entry [5][0] was changed by hand after the fill, so a clear that merely put the defaults back
  // would be noticed.
  Input_ClearStateKeepingSettings();
  EXPECT_EQ(g_InputSystem.keyMap[5][0], 99);
  EXPECT_EQ(g_InputSystem.keyMapSetUp, 1);
}

TEST(ZkInputJoypad, AMotorStopsInTheFrameItsDurationIsReached) {
  JoypadMotor motor = {};
  motor.playing = 1;
  motor.duration = 500;
  motor.lastUpdate = 1000;
  // The time since lastUpdate is added up at each call: 200, then 499, then 500. The motor stops
  // when the sum equals the duration, not one step after it.
  EXPECT_EQ(Input_AdvanceMotor(&motor, 1200), 0);
  EXPECT_EQ(Input_AdvanceMotor(&motor, 1499), 0);
  EXPECT_EQ(Input_AdvanceMotor(&motor, 1500), 1);
  // A clock that went back adds nothing.
  JoypadMotor wrapped = motor;
  wrapped.elapsed = 100;
  // The time 5 lies before the last update at 1500. The elapsed time stays at 100, but lastUpdate
  // moves to 5 all the same; otherwise nothing would count until the clock had passed 1500 again.
  EXPECT_EQ(Input_AdvanceMotor(&wrapped, 5), 0);
  EXPECT_EQ(wrapped.elapsed, 100);
  EXPECT_EQ(wrapped.lastUpdate, 5);
  // Endless and idle motors never stop.
  JoypadMotor endless = {};
  endless.playing = 1;
  endless.duration = -1;
  // A duration of -1 means no end, so even the largest int as the time must not stop the motor. A
  // plain comparison of elapsed with duration would stop it at once, as any elapsed time is above
  // -1.
  EXPECT_EQ(Input_AdvanceMotor(&endless, 0x7FFFFFFF), 0);
  JoypadMotor idle = {};
  EXPECT_EQ(Input_AdvanceMotor(&idle, 100), 0);
}

TEST(ZkInputJoypad, XInputControllersAreKnownByName) {
  // The phrase may stand inside a longer name, as it does here between brackets. It has to be
  // complete, though: the last case lacks its final S and is refused.
  EXPECT_EQ(Input_IsXInputDeviceName(W("CONTROLLER (XBOX 360 FOR WINDOWS)").c_str()), 1);
  EXPECT_EQ(Input_IsXInputDeviceName(W("XBOX ONE FOR WINDOWS").c_str()), 1);
  EXPECT_EQ(Input_IsXInputDeviceName(W("GAMEPAD F310").c_str()), 0);
  EXPECT_EQ(Input_IsXInputDeviceName(W("XBOX 360 FOR WINDOW").c_str()), 0);
}

// ---------------------------------------------------------------------------------------
// Typed-character ring
// ---------------------------------------------------------------------------------------

class ZkInputRing : public ::testing::Test {
 protected:
  // The ring is global, and units left in it would be typed into the next test's field. Clearing
  // it on both sides also covers a test that stops early at an ASSERT.
  void SetUp() override { ClearInputCharRing(); }
  void TearDown() override { ClearInputCharRing(); }
};

TEST_F(ZkInputRing, HoldsTenTwentyFourUnits) {
  for (int i = 0; i < 1024; i++) ASSERT_EQ(PushInputChar('a' + i % 26), 0) << i;
  EXPECT_EQ(IsInputCharRingFull(), 1);
  EXPECT_EQ(PushInputChar('z'), -1);
  // Two units, because one call can deliver a surrogate pair. The return value is the number of
  // units, and 0 means that no complete character was there.
  ZkWChar out[2];
  for (int i = 0; i < 1024; i++) {
    ASSERT_EQ(PopInputChar(out, 1), 1);
    ASSERT_EQ(out[0], ZkWChar('a' + i % 26));
  }
  EXPECT_EQ(PopInputChar(out, 1), 0);
  EXPECT_EQ(out[0], 0);
  // Around the wrap.
  for (int round = 0; round < 3000; round++) {
    // 3000 rounds carry the positions past the end of the 1024 places more than once. The values
    // stay below 0xD800, so none counts as half of a pair. Round 0 stores a unit 0, which the
    // return value of 1 tells apart from an empty ring.
    ASSERT_EQ(PushInputChar(round & 0x7FFF), 0);
    ASSERT_EQ(PopInputChar(out, 1), 1);
    ASSERT_EQ(out[0], ZkWChar(round & 0x7FFF));
  }
}

TEST_F(ZkInputRing, APeekLeavesTheRingAsItWas) {
  PushInputChar('x');
  PushInputChar('y');
  ZkWChar out[2];
  // A second argument of 0 looks at the next character without taking it, and 1 takes it.
  EXPECT_EQ(PopInputChar(out, 0), 1);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(PopInputChar(out, 0), 1);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(PopInputChar(out, 1), 1);
  EXPECT_EQ(PopInputChar(out, 1), 1);
  EXPECT_EQ(out[0], 'y');
}

TEST_F(ZkInputRing, ASurrogatePairComesOutWhole) {
  PushInputChar(0xD83D);
  ZkWChar out[2];
  // The lone first half is not lost. It stays in the ring, and once its partner arrives the two
  // come out together.
  EXPECT_EQ(PopInputChar(out, 1), 0);  // the second half is not there yet
  PushInputChar(0xDE00);
  EXPECT_EQ(PopInputChar(out, 0), 2);
  EXPECT_EQ(PopInputChar(out, 1), 2);
  EXPECT_EQ(out[0], 0xD83D);
  EXPECT_EQ(out[1], 0xDE00);
  EXPECT_EQ(PopInputChar(out, 1), 0);
}

TEST(ZkInputChars, PairsCountOnceAndKnowTheirHalves) {
  const ZkWChar text[] = {'a', 0xD83D, 0xDE00, 'b', 0xDC00, 0};
  // The five units are a, a pair, b and a lone low half: four characters. The first three units
  // hold a and the pair, so they count as two.
  EXPECT_EQ(CountCharsInUnits(text, 5), 4);
  EXPECT_EQ(CountCharsInUnits(text, 3), 2);
  EXPECT_EQ(CountCharsInUnits(text, 0), 0);
  EXPECT_EQ(CharKindAt(text, 0), 0);
  EXPECT_EQ(CharKindAt(text, 1), 1);
  EXPECT_EQ(CharKindAt(text, 2), 2);
  EXPECT_EQ(CharKindAt(text, 3), 0);
  EXPECT_EQ(CharKindAt(text, 4), 0);  // a low half without its pair
  EXPECT_EQ(CharKindAt(text, 5), -1);
  // The array has six elements, so index 9 lies outside it. The answer has to come from walking up
  // from the start and stopping at the zero, as reading text[9] directly would be out of bounds.
  EXPECT_EQ(CharKindAt(text, 9), -1);
}

// ---------------------------------------------------------------------------------------
// Key-input editing
// ---------------------------------------------------------------------------------------

// The fake platform of the editor: the two modifiers and the clipboard.
struct FakePlatform {
  bool shift = false;
  bool ctrl = false;
  WStr clipboard;
  int clipboardWrites = 0;
};
FakePlatform g_fake;

// The codes are DirectInput's left Shift (42) and left Control (29). Other keys, the right-hand
// modifiers among them, read as up.
int FakeKeyDown(int code) {
  if (code == 42) return g_fake.shift;
  if (code == 29) return g_fake.ctrl;
  return 0;
}
// With no buffer the call returns a size in bytes, counting the terminator and one more: "bc"
// gives 4 + 2 + 1 = 7. With a buffer, the capacity is in units and must be at least 1, since one
// unit is kept for the terminator and longer text is cut. An empty clipboard gives -1 either way.
int32_t FakeReadClipboard(ZkWChar* buffer, int64_t capacity) {
  if (g_fake.clipboard.empty()) return -1;
  if (buffer == nullptr) return int32_t(g_fake.clipboard.size() * 2 + 2 + 1);
  const size_t units = std::min<size_t>(g_fake.clipboard.size(), size_t(capacity - 1));
  std::memcpy(buffer, g_fake.clipboard.data(), units * sizeof(ZkWChar));
  buffer[units] = 0;
  return 0;
}
int32_t FakeWriteClipboard(const ZkWChar* text) {
  g_fake.clipboard = text;
  // The count shows whether a write took place at all, which the text alone can't do when the same
  // text would be written again.
  g_fake.clipboardWrites++;
  return 0;
}
int FakeNow() { return 1234; }
// The initialiser is positional: key state, clipboard read, clipboard write, clock. The fixed
// clock keeps the results independent of when the test runs.
const KeyInputEnv kFakeEnv = {FakeKeyDown, FakeReadClipboard, FakeWriteClipboard, FakeNow};

// Single bits, so a case can combine them. kOverflow is not a property of the field: Run turns it
// into the global overflow mode.
enum FieldFlag { kMulti = 1, kNumbers = 2, kSingleByte = 4, kDoubleByte = 8, kCancel = 16, kOverflow = 32 };

// A field picture: '|' the cursor, '^' the selection anchor (its end is the cursor).
struct Picture {
  WStr text;
  int cursor = 0;
  int anchor = -1;
};
// The marks are left out of the text, so positions count real units: "a^bc|d" gives the text
// "abcd" with anchor 1 and cursor 3. A field that contains '|' or '^' itself can't be drawn this
// way.
Picture Parse(const WStr& picture) {
  Picture p;
  for (ZkWChar c : picture) {
    if (c == '|') {
      p.cursor = int(p.text.size());
    } else if (c == '^') {
      p.anchor = int(p.text.size());
    } else {
      p.text.push_back(c);
    }
  }
  return p;
}
WStr Draw(const KeyInputRecord* f) {
  WStr out;
  // Runs up to and including length so that a cursor behind the last unit is drawn as well. A
  // selectionStart of -1 matches no position and draws nothing. At the same position the anchor
  // comes before the cursor. selectionEnd is not drawn and so not compared.
  for (int i = 0; i <= f->length; i++) {
    if (f->selectionStart == i) out.push_back('^');
    if (f->cursor == i) out.push_back('|');
    if (i < f->length) out.push_back(f->text[i]);
  }
  return out;
}

class ZkInputEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The char format is global and decides how many units a character takes of a field's maximum
    // length. The tests here count in UTF-8, so the old value is saved and put back in TearDown.
    savedFormat_ = g_CharCodeState.charFormat;
    BaseFn_SetCharCodeFormat(TCF_UTF8);
    g_fake = FakePlatform();
    g_InputChar.overflowMode = 0;
    ClearInputCharRing();
  }
  void TearDown() override {
    KeyInput_DeleteAll();
    ClearInputCharRing();
    g_InputChar.overflowMode = 0;
    g_CharCodeState.charFormat = savedFormat_;
  }
  // Makes a field from a picture, activates it and runs the typed units through the
  // per-frame loop.
  int Run(int flags, int maxLength, const WStr& before, const WStr& keys, int displayStart = 0) {
    // The flags are passed as their masked bits, for example 16 for kCancel, so any value but zero
    // means yes. The order is cancel, single-byte, numbers, double-byte, multi-line, which is not
    // the order of the enum.
    handle_ = KeyInput_Create(maxLength, flags & kCancel, flags & kSingleByte, flags & kNumbers, flags & kDoubleByte,
                              flags & kMulti);
    EXPECT_GE(handle_, 0);
    field_ = KeyInput_Lookup(handle_);
    const Picture p = Parse(before);
    // Writes straight into the record, past the length check of KeyInput_SetText, so the picture
    // must fit the field. The + 1 brings the terminator along.
    std::memcpy(field_->text, p.text.c_str(), (p.text.size() + 1) * sizeof(ZkWChar));
    field_->length = int(p.text.size());
    field_->cursor = p.cursor;
    field_->selectionStart = p.anchor;
    // A selection runs from its anchor to the cursor, whichever is further right. Without one both
    // ends are -1.
    field_->selectionEnd = p.anchor == -1 ? -1 : p.cursor;
    field_->displayStart = displayStart;
    g_InputChar.overflowMode = (flags & kOverflow) ? 1 : 0;
    g_InputChar.activeKeyInput = handle_;
    for (ZkWChar unit : keys) EXPECT_EQ(PushInputChar(unit), 0);
    // The units are all in the ring before the one call that works through them. Processing stops
    // early when Enter or an allowed escape ends the field, and the rest stays in the ring.
    return KeyInput_ProcessTyped(&kFakeEnv);
  }
  KeyInputRecord* field_ = nullptr;
  int handle_ = -1;
  int32_t savedFormat_ = 0;
};

// Editing units: 3 copy, 8 backspace, 9 tab, 13 enter, 16 delete, 22 paste, 24 cut,
// 25 end, 26 home, 27 escape, 28 right, 29 left, 30 up, 31 down.
TEST_F(ZkInputEdit, TheEditingUnitsOnATableOfCases) {
  struct Case {
    const char* name;
    int flags;
    int maxLength;
    const char* before;
    const char* keys;
    bool shift;
    bool ctrl;
    const char* after;
  };
  // A hex escape swallows all the hex digits after it, so "\x1d" "b" must stay in two pieces;
  // joined, it would be read as 0x1db. The first row goes from "ac|" left to "a|c" and then types
  // b. When the cursor changes line, its column is kept or cut to the new line's length: column 3
  // above "ef" lands at 2, before the line feed. A refused character still removes the selection,
  // as "1^23|" with a shows.
  const Case cases[] = {
      {"typing inserts at the cursor", 0, 20, "ac|", "\x1d" "b", false, false, "ab|c"},
      {"backspace removes the char before", 0, 20, "abc|", "\x08\x08", false, false, "a|"},
      {"backspace at the start does nothing", 0, 20, "|abc", "\x08", false, false, "|abc"},
      {"backspace deletes a selection", 0, 20, "a^bc|d", "\x08", false, false, "a|d"},
      {"delete removes the char at the cursor", 0, 20, "a|bc", "\x10", false, false, "a|c"},
      {"delete at the end does nothing", 0, 20, "abc|", "\x10", false, false, "abc|"},
      {"delete removes a selection", 0, 20, "^ab|c", "\x10", false, false, "|c"},
      {"tab and page keys are ignored", 0, 20, "a|b", "\x09\x15\x17\x01", false, false, "a|b"},
      {"right and left move one char", 0, 20, "|abc", "\x1c\x1c\x1d", false, false, "a|bc"},
      {"right at the end keeps the selection", 0, 20, "a^bc|", "\x1c", false, false, "a^bc|"},
      {"shift right selects", 0, 20, "|abc", "\x1c\x1c", true, false, "^ab|c"},
      {"a move without shift drops the selection", 0, 20, "^ab|c", "\x1d", false, false, "a|bc"},
      {"shift left extends from the anchor", 0, 20, "a^b|c", "\x1d\x1d", true, false, "|a^bc"},
      {"end goes to the end of the line", kMulti, 20, "a|b\ncd", "\x19", false, false, "ab|\ncd"},
      {"ctrl end goes to the end of the text", kMulti, 20, "a|b\ncd", "\x19", false, true, "ab\ncd|"},
      {"home goes to the start of the line", kMulti, 20, "ab\ncd|", "\x1a", false, false, "ab\n|cd"},
      {"ctrl home goes to the start", kMulti, 20, "ab\ncd|", "\x1a", false, true, "|ab\ncd"},
      {"shift home selects to the line start", kMulti, 20, "ab\nc|d", "\x1a", true, false, "ab\n|c^d"},
      {"shift end selects to the line end", 0, 20, "ab|cd", "\x19", true, false, "ab^cd|"},
      {"up keeps the column", kMulti, 20, "ab\ncde|f", "\x1e", false, false, "ab|\ncdef"},
      {"up on the first line stays", kMulti, 20, "a^b|\ncd", "\x1e", false, false, "ab|\ncd"},
      {"down keeps the column", kMulti, 20, "a|b\ncdef", "\x1f", false, false, "ab\nc|def"},
      {"down stops before a shorter line's end", kMulti, 20, "abc|d\nef\ng", "\x1f", false, false, "abcd\nef|\ng"},
      {"down on the last line stays", kMulti, 20, "ab\nc|d", "\x1f", false, false, "ab\nc|d"},
      {"shift down selects", kMulti, 20, "a|b\ncd", "\x1f", true, false, "a^b\nc|d"},
      {"enter in a multi-line field is a line feed", kMulti, 20, "ab|c", "\x0d", false, false, "ab\n|c"},
      {"enter ends a single-line field", 0, 20, "ab|", "\x0d" "c", false, false, "ab|"},
      {"escape without cancelling does nothing", 0, 20, "ab|", "\x1b" "c", false, false, "abc|"},
      {"escape cancels when allowed", kCancel, 20, "ab|", "\x1b" "c", false, false, "ab|"},
      {"a typed char replaces the selection", 0, 20, "a^bc|d", "x", false, false, "ax|d"},
      {"numbers: minus, digits and one point", kNumbers, 20, "|", "-1.5.-x", false, false, "-1.5|"},
      {"numbers: a minus only at the start", kNumbers, 20, "1|", "-", false, false, "1|"},
      {"numbers: a refused char still deletes the selection", kNumbers, 20, "1^23|", "a", false, false, "1|"},
      {"numbers: a line feed is refused", kNumbers | kMulti, 20, "1|", "\x0d", false, false, "1|"},
      {"full field, middle: the last char goes", 0, 4, "ab|cd", "X", false, false, "abX|c"},
      {"full field, end: the last char is replaced", 0, 4, "abcd|", "X", false, false, "abcX|"},
      {"full field, end, overflow mode: refused", kOverflow, 4, "abcd|", "X", false, false, "abcd|"},
      {"full field, middle, overflow mode: inserted", kOverflow, 4, "a|bcd", "X", false, false, "aX|bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake.shift = c.shift;
    g_fake.ctrl = c.ctrl;
    ASSERT_EQ(Run(c.flags, c.maxLength, W(c.before), W(c.keys)), 0);
    EXPECT_EQ(Draw(field_), W(c.after));
    // Checked apart from the picture, because Draw goes by the length and would not notice a
    // terminator left in the old place.
    EXPECT_EQ(field_->text[field_->length], 0);
    KeyInput_DeleteAll();
    // Needed between the cases: after Enter or a cancelling escape the following "c" is still in
    // the ring and would be typed into the next field.
    ClearInputCharRing();
  }
}

TEST_F(ZkInputEdit, EnterAndEscapeEndTheFieldAndClearTheActiveOne) {
  Run(0, 10, W("ab|"), W("\x0d"));
  EXPECT_EQ(field_->ended, 1);
  EXPECT_EQ(field_->cancelled, 0);
  EXPECT_EQ(g_InputChar.activeKeyInput, -1);
  KeyInput_DeleteAll();
  // Both ways end the field and reset the active handle to -1; the cancelled flag is what tells an
  // escape from an Enter.
  Run(kCancel, 10, W("ab|"), W("\x1b"));
  EXPECT_EQ(field_->ended, 1);
  EXPECT_EQ(field_->cancelled, 1);
  EXPECT_EQ(g_InputChar.activeKeyInput, -1);
  // The units after the end stay in the ring for whoever listens next.
  KeyInput_DeleteAll();
  Run(0, 10, W("|"), W("\x0dxy"));
  ZkWChar out[2];
  EXPECT_EQ(PopInputChar(out, 1), 1);
  EXPECT_EQ(out[0], 'x');
}

TEST_F(ZkInputEdit, BackspaceOverALineFeedMovesTheDisplayStart) {
  Run(kMulti, 20, W("ab\ncd\n|ef"), W("\x08"), 6);
  EXPECT_EQ(Draw(field_), W("ab\ncd|ef"));
  // The line feed at 5 is gone, so the line that began at 6 no longer exists. The display goes
  // back to the start of the joined line, behind the first line feed: 3.
  EXPECT_EQ(field_->displayStart, 3);
  KeyInput_DeleteAll();
  Run(kMulti, 20, W("ab\n|cd"), W("\x1d"), 3);
  EXPECT_EQ(Draw(field_), W("ab|\ncd"));
  // Moving left over the line feed at 2 puts the cursor in the first line, before the display
  // start of 3, so the display follows to 0.
  EXPECT_EQ(field_->displayStart, 0);
  KeyInput_DeleteAll();
  // Up lowers a display start beyond the line it moves to; a deleted selection pulls it
  // back within the text.
  Run(kMulti, 20, W("ab\ncd\nef|"), W("\x1e\x1e"), 6);
  EXPECT_EQ(field_->displayStart, 0);
  KeyInput_DeleteAll();
  Run(0, 20, W("ab^cdef|"), W("\x08"), 5);
  EXPECT_EQ(Draw(field_), W("ab|"));
  // The text shrinks from six units to two. A display start left at 5 would point behind the
  // terminator, so it is pulled back to the new end.
  EXPECT_EQ(field_->displayStart, 2);
}

TEST_F(ZkInputEdit, CopyCutAndDeleteWithShiftUseTheClipboard) {
  Run(0, 20, W("a^bc|d"), W("\x03"));
  EXPECT_EQ(g_fake.clipboard, W("bc"));
  EXPECT_EQ(Draw(field_), W("a^bc|d"));
  KeyInput_DeleteAll();
  Run(0, 20, W("a|bcd"), W("\x03\x18"));  // nothing selected: nothing happens
  // The one write is that of the first copy. Copy and cut with no selection must not overwrite
  // what the clipboard already holds.
  EXPECT_EQ(g_fake.clipboardWrites, 1);
  KeyInput_DeleteAll();
  Run(0, 20, W("a^bc|d"), W("\x18"));
  EXPECT_EQ(g_fake.clipboard, W("bc"));
  EXPECT_EQ(Draw(field_), W("a|d"));
  KeyInput_DeleteAll();
  g_fake.shift = true;
  // With Shift held, delete acts as a cut. The earlier cases ran without Shift, and SetUp gives
  // the next test a fresh platform.
  Run(0, 20, W("^ab|cd"), W("\x10"));
  EXPECT_EQ(g_fake.clipboard, W("ab"));
  EXPECT_EQ(Draw(field_), W("|cd"));
}

TEST_F(ZkInputEdit, APasteIsTypedButItsControlUnitsAreNotCommands) {
  // Carriage return, tab, backspace, escape and another paste inside the text do nothing.
  g_fake.clipboard = W("x\r\ny\x16z\x08\x1b\tw");
  // Cancelling is allowed here on purpose: if the pasted escape acted as a command, the field
  // would end, and the check of ended would show it. The pasted backspace would likewise remove
  // the z.
  Run(kCancel, 20, W("a|b"), W("\x16"));
  EXPECT_EQ(Draw(field_), W("axyzw|b"));
  EXPECT_EQ(field_->ended, 0);
  KeyInput_DeleteAll();
  // A multi-line field keeps the line feeds, once each.
  g_fake.clipboard = W("1\r\n2\n3");
  // The carriage return is dropped and the line feed kept, so "\r\n" and "\n" both give a single
  // line break.
  Run(kMulti, 20, W("|"), W("\x16"));
  EXPECT_EQ(Draw(field_), W("1\n2\n3|"));
  KeyInput_DeleteAll();
  // The pasted characters follow the field's rules like typed ones.
  g_fake.clipboard = W("12a.3.4");
  // The letter is refused and so is the second point, while the digits around them go in: 12, .3,
  // 4 become 12.34.
  Run(kNumbers, 20, W("|"), W("\x16"));
  EXPECT_EQ(Draw(field_), W("12.34|"));
  KeyInput_DeleteAll();
  // An empty clipboard pastes nothing.
  g_fake.clipboard.clear();
  Run(0, 20, W("a|"), W("\x16"));
  EXPECT_EQ(Draw(field_), W("a|"));
}

TEST_F(ZkInputEdit, ALongPasteStopsWhenTheRingIsFullAndKeepsPairsWhole) {
  g_fake.clipboard = WStr(1023, ZkWChar('q'));
  g_fake.clipboard.push_back(0xD83D);
  g_fake.clipboard.push_back(0xDE00);
  // The paste passes through the ring of 1024 units. After 1023 letters one place is free, enough
  // for half of the pair, and a lone half would wait there for a partner that never comes. The
  // maximum length of 2000 keeps the field's own limit out of the way.
  Run(0, 2000, W("|"), W("\x16"));
  // 1023 units fit, the pair does not: it is left out whole.
  EXPECT_EQ(field_->length, 1023);
  EXPECT_EQ(field_->text[1022], 'q');
}

TEST_F(ZkInputEdit, SurrogatePairsMoveAndGoAsOneCharacter) {
  const ZkWChar pair[] = {0xD83D, 0xDE00};
  WStr keys = {pair[0], pair[1], 29, 28, 8};  // left over the pair, right over it, backspace
  // The pair goes in between a and b, one left steps over both halves, one right steps back, and a
  // single backspace removes the two. Stopping between the halves at any step would leave a broken
  // character in the text.
  Run(0, 20, W("a|b"), keys);
  EXPECT_EQ(Draw(field_), W("a|b"));
  KeyInput_DeleteAll();
  WStr typed = {pair[0], pair[1], 'c', 29, 29};
  Run(kMulti, 20, W("ab\nz|"), W("\x1e"));
  EXPECT_EQ(Draw(field_), W("a|b\nz"));
  KeyInput_DeleteAll();
  Run(0, 20, W("|"), typed);
  // Three units but two characters: two lefts, over c and over the pair, bring the cursor from 3
  // to 0.
  EXPECT_EQ(field_->length, 3);
  EXPECT_EQ(field_->cursor, 0);
  EXPECT_EQ(CharKindAt(field_->text, 0), 1);
}

TEST_F(ZkInputEdit, CharacterWidthsFollowTheCharFormat) {
  const ZkWChar hiragana[] = {0x3042, 0};  // three units of UTF-8
  // A single-byte field drops the hiragana and takes the a; the double-byte field below does the
  // reverse.
  Run(kSingleByte, 20, W("|"), WStr(hiragana) + W("a"));
  EXPECT_EQ(Draw(field_), W("a|"));
  KeyInput_DeleteAll();
  Run(kDoubleByte, 20, W("|"), W("a") + WStr(hiragana));
  EXPECT_EQ(field_->length, 1);
  EXPECT_EQ(field_->text[0], 0x3042);
  KeyInput_DeleteAll();
  // The maximum length counts units of the char format: 7 bytes hold "a" and two
  // hiragana, not a third.
  Run(0, 7, W("|"), W("a") + WStr(hiragana) + WStr(hiragana) + WStr(hiragana));
  // The a takes 1 byte and each hiragana 3, so 1 + 3 + 3 = 7 fills the field. The third meets a
  // full field with overflow mode off, where a character typed at the end can at most replace the
  // last one, so the length stays 3.
  EXPECT_EQ(field_->length, 3);
  EXPECT_EQ(field_->text[0], 'a');
  KeyInput_DeleteAll();
  // A character larger than the whole field is refused.
  Run(0, 2, W("|"), WStr(hiragana));
  // Three bytes never fit into two, even in an empty field, so there is nothing to replace and the
  // text stays empty.
  EXPECT_EQ(field_->length, 0);
}

TEST_F(ZkInputEdit, HandlesAreCheckedAndFieldsFreed) {
  const int first = KeyInput_Create(10, 0, 0, 0, 0, 0);
  ASSERT_GE(first, 0);
  // The handle carries its type in the five bits from 26 up; 0x7C000000 is the mask for them. Bit
  // 18 belongs to the check value, so flipping it gives a handle for the same field that no longer
  // matches.
  EXPECT_EQ((first >> 26) & 0x1F, KEY_INPUT_HANDLE_TYPE);
  EXPECT_NE(KeyInput_Lookup(first), nullptr);
  EXPECT_EQ(KeyInput_Lookup(first ^ (1 << 18)), nullptr);  // another check value
  EXPECT_EQ(KeyInput_Lookup((first & ~0x7C000000) | (8 << 26)), nullptr);  // another type
  EXPECT_EQ(KeyInput_Lookup(-1), nullptr);
  EXPECT_EQ(KeyInput_Delete(first), 0);
  EXPECT_EQ(KeyInput_Lookup(first), nullptr);
  // Deleting twice is reported and not repeated, since the handle no longer passes the lookup
  // after the first time.
  EXPECT_EQ(KeyInput_Delete(first), -1);
  // A stale active handle is reported.
  g_InputChar.activeKeyInput = first;
  EXPECT_EQ(KeyInput_ProcessTyped(&kFakeEnv), -1);
  g_InputChar.activeKeyInput = -1;
  // -1 as the active handle means that no field is listening. That is a normal state and gives 0,
  // unlike the handle of a deleted field, which gives -1.
  EXPECT_EQ(KeyInput_ProcessTyped(&kFakeEnv), 0);

  std::vector<int> handles;
  // The first field has been deleted, so all KEY_INPUT_MAX places are free again. Filling them
  // makes the next creation fail with -1.
  for (int i = 0; i < KEY_INPUT_MAX; i++) handles.push_back(KeyInput_Create(4, 0, 0, 0, 0, 0));
  for (int h : handles) ASSERT_GE(h, 0);
  EXPECT_EQ(KeyInput_Create(4, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(KeyInput_Create(0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(KeyInput_SetText(handles[0], W("abcd").c_str()), 0);
  // Five characters don't fit a maximum of four. The text is refused as a whole and not cut, so
  // the field still shows "abcd", with the cursor where the accepted call had put it, at the end.
  EXPECT_EQ(KeyInput_SetText(handles[0], W("abcde").c_str()), -1);
  EXPECT_EQ(Draw(KeyInput_Lookup(handles[0])), W("abcd|"));
  // The return value is the number of fields deleted, and afterwards none of the old handles finds
  // a field.
  EXPECT_EQ(KeyInput_DeleteAll(), KEY_INPUT_MAX);
  for (int h : handles) EXPECT_EQ(KeyInput_Lookup(h), nullptr);
}

TEST(ZkInputColors, DefaultsAndTheirRange) {
  // The indexes run from 0 to 22; the neighbours on both sides, 23 and -1, are refused.
  EXPECT_EQ(SetDefaultInputColor(22), 0);
  EXPECT_EQ(SetDefaultInputColor(23), -1);
  EXPECT_EQ(SetDefaultInputColor(-1), -1);
  SetDefaultInputColor(21);
  EXPECT_EQ(g_InputChar.colors[21].blue, 20);
  SetDefaultInputColor(7);
  // A default can also be "not used": colour 7 has its used flag cleared, while colour 4 has it
  // set along with a red of 128.
  EXPECT_EQ(g_InputChar.colors[7].used, 0);
  SetDefaultInputColor(4);
  EXPECT_EQ(g_InputChar.colors[4].red, 128);
  EXPECT_EQ(g_InputChar.colors[4].used, 1);
}

}  // namespace
