// Mutated sound files through the calls a program makes (ZkSoundPublicPath: load from memory,
// play, move, loop, delete) under Wine, where the Audio Compression Manager readers reach the
// system's real codecs (the native fuzzer has a stand-in codec in their place). The fixtures
// of each reader are mutated with a fixed seed: every 16-bit field of a compressed WAVE's
// header set to 0, 1 and 0xFFFF, and bytes changed anywhere (in Ogg files with their page
// checksums made right again, so that the changes reach the decoders). No file may end the
// process, and each must sound the same loaded whole and streamed.
// With MORVANE_SOUND_REPLAY naming a folder (under Wine, a Windows path such as
// Z:\path\to\corpus), the files of that folder are run the same way instead (the corpus of a
// long native fuzz run), and the counts are printed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZkSoundFixtureFiles.h"
#include "ZkOggTestSupport.h"
#include "ZkSound.h"
#include "ZkSoundConvert.h"
#include "ZkSoundPublicPath.h"

namespace {

typedef std::vector<uint8_t> Bytes;

class SoundMutantTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(StartSoundPublicPath(), 0);
    // The readers of the library and the Audio Compression Manager's: the DirectShow and
    // Media Foundation decoders are left out (under Wine their GStreamer parsers can wait
    // forever on a damaged Ogg file that every reader before them refused).
    g_SoundSystem.loadSettings.decoderFlags = SCF_NO_DSHOW_MP3 | SCF_NO_MF;
  }
  static void TearDownTestSuite() { EndSoundPublicPath(); }
};

struct Counts {
  int runs = 0;
  int loaded = 0;
};

void RunOne(const Bytes& file, Counts* counts) {
  const SoundPublicPathResult r = RunSoundPublicPath(file.data(), file.size());
  counts->runs++;
  counts->loaded += r.loaded;
  EXPECT_GE(r.totalSamples, 0);
  // Loaded whole and streamed, a file sounds the same.
  EXPECT_EQ(r.wholeLoaded, r.streamLoaded);
  EXPECT_EQ(r.firstDifference, -1) << "of " << r.comparedFrames << " frames: " << r.wholeHeard[0] << " "
                                   << r.wholeHeard[1] << " whole, " << r.streamHeard[0] << " "
                                   << r.streamHeard[1] << " streamed";
}

TEST_F(SoundMutantTest, MutatedFilesOfEveryReaderEndNoProcess) {
  uint32_t seed = 4242;
  const auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  struct Source {
    const char* file;
    bool headerFields;  // a compressed WAVE: its header's fields one by one
    int flips;          // mutants with bytes flipped anywhere
  };
  const Source sources[] = {
      {"AcmIma.wav", true, 40},  {"AcmMsAdpcm.wav", true, 40}, {"AcmGsm.wav", true, 40},
      {"AcmMp3.mp3", false, 60}, {"AcmMp3Mono.mp3", false, 60}, {"Pcm16.wav", false, 20},
      {"Vorbis.ogg", false, 40}, {"Opus.opus", false, 40},
  };
  Counts all;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.file);
    const Bytes good = ReadSoundFixture(source.file);
    ASSERT_FALSE(good.empty());
    Counts counts;
    RunOne(good, &counts);
    EXPECT_EQ(counts.loaded, 1) << "the file itself loads";
    if (source.headerFields) {
      // The fmt chunk and what follows it up to the data: 16-bit fields from offset 20.
      for (size_t at = 20; at + 2 <= 80 && at + 2 <= good.size(); at += 2) {
        for (uint16_t value : {uint16_t(0), uint16_t(1), uint16_t(0xFFFF)}) {
          Bytes b = good;
          b[at] = uint8_t(value);
          b[at + 1] = uint8_t(value >> 8);
          RunOne(b, &counts);
        }
      }
    }
    const bool ogg = good.size() > 4 && std::memcmp(good.data(), "OggS", 4) == 0;
    for (int m = 0; m < source.flips; m++) {
      Bytes b = good;
      for (int n = 1 + m % 4; n > 0; n--) b[next() % b.size()] ^= uint8_t(1 + next() % 255);
      if (ogg) {
        for (const OggPage& page : OggPages(b)) FixOggCrc(b, page);
      }
      RunOne(b, &counts);
    }
    std::printf("%s: %d mutants, %d loaded\n", source.file, counts.runs - 1, counts.loaded - 1);
    all.runs += counts.runs;
    all.loaded += counts.loaded;
  }
  std::printf("all: %d files, %d loaded\n", all.runs, all.loaded);
}

TEST_F(SoundMutantTest, ReplayAFolder) {
  const char* folder = std::getenv("MORVANE_SOUND_REPLAY");
  if (folder == nullptr || *folder == 0) GTEST_SKIP() << "MORVANE_SOUND_REPLAY names no folder";
  WIN32_FIND_DATAA found;
  const std::string pattern = std::string(folder) + "\\*";
  HANDLE find = FindFirstFileA(pattern.c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << pattern;
  Counts counts;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = std::string(folder) + "\\" + found.cFileName;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    Bytes b;
    uint8_t block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) b.insert(b.end(), block, block + n);
    std::fclose(f);
    if (b.empty()) continue;
    RunOne(b, &counts);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  std::printf("replayed %d files, %d loaded\n", counts.runs, counts.loaded);
  EXPECT_GT(counts.runs, 0);
}

}  // namespace
