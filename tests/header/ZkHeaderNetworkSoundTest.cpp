// The public header's network and sound sections, called as a program would call them:
// this file includes Morvane.h and no other header of the library. The header offers no
// call yet that opens a connection or loads a Sound, so each call here meets a handle that
// is not one and must refuse it; the test prefix has no sound device.
#include <gtest/gtest.h>

#include "Morvane.h"

TEST(PublicHeaderNetworkSound, CallsRefuseWhatIsNotTheirs) {
  ChangeWindowMode(1);
  ASSERT_EQ(InitLibrary(), 0);
  // Handles of no connection: a plain number, and a freed-looking handle value.
  for (int connection : {-1, 0, 0x0A000001}) {
    char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(SendNetWorkData(connection, bytes, 4), -1) << connection;
    EXPECT_EQ(GetNetWorkDataLength(connection), -1) << connection;
    EXPECT_EQ(RecvNetWorkData(connection, bytes, 4), -1) << connection;
    EXPECT_EQ(IsNetWorkConnected(connection), -1) << connection;
    EXPECT_EQ(CloseNetWork(connection), -1) << connection;
  }
  // The receive limit takes 1 byte to 1 GiB.
  EXPECT_EQ(SetNetWorkRecvLimit(0), -1);
  EXPECT_EQ(SetNetWorkRecvLimit((1 << 30) + 1), -1);
  EXPECT_EQ(SetNetWorkRecvLimit(1 << 30), 0);
  EXPECT_EQ(SetNetWorkRecvLimit(16 << 20), 0);

  for (int sound : {-1, 0, 0x0C000000}) {
    EXPECT_EQ(PlaySoundHandle(sound, 1, 1), -1) << sound;
    EXPECT_EQ(CheckSoundPlaying(sound), -1) << sound;
    EXPECT_EQ(StopSoundHandle(sound), -1) << sound;
  }
}
