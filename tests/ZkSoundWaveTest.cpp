// In-memory WAVE images and the WAVE reader: the image layout (RIFF, the size at which RF64
// takes over), images read back through the decoders, and the reader on hand-made files:
// malformed ones refused (no channels, no block align, sizes beyond the file, empty data,
// missing chunks, formats it does not read), 16-byte fmt chunks, odd data sizes, float
// samples, RF64 with its ds64 size, smpl loops before and after the data, seeks and the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZkMemory.h"
#include "ZkSoundTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(Bytes& b, uint64_t v) {
  Put32(b, uint32_t(v));
  Put32(b, uint32_t(v >> 32));
}
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct ChunkSpec {
  std::string id;
  Bytes data;
  int64_t sizeField = -1;  // the size written, when it is not the data's size
};

// A WAVE file of these chunks (each padded to even length).
Bytes WaveFile(const std::vector<ChunkSpec>& chunks, const char* riff = "RIFF", const char* form = "WAVE") {
  Bytes b(riff, riff + 4);
  Put32(b, 0);
  b.insert(b.end(), form, form + 4);
  for (const ChunkSpec& c : chunks) {
    b.insert(b.end(), c.id.begin(), c.id.end());
    Put32(b, c.sizeField >= 0 ? uint32_t(c.sizeField) : uint32_t(c.data.size()));
    b.insert(b.end(), c.data.begin(), c.data.end());
    if (c.data.size() & 1) b.push_back(0);
  }
  const uint32_t size = uint32_t(b.size() - 8);
  std::memcpy(b.data() + 4, &size, 4);
  return b;
}

Bytes Fmt(int tag, int channels, int rate, int align, int bits, int size = 18) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
  if (size >= 18) Put16(b, 0);
  b.resize(size, 0);
  return b;
}

Bytes Smpl(uint32_t start, uint32_t end, size_t size = 60) {
  Bytes b(44, 0);
  Put32(b, start);
  Put32(b, end);
  b.resize(size, 0);
  return b;
}

Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 3 + 1);
  return b;
}

// A decoder opened on a file held in memory.
class Decoder {
 public:
  explicit Decoder(const Bytes& file, int32_t flags = 0) : file_(file) {
    ref_ = MemoryStreamRef(file_.data(), file_.size());
    result_ = OpenSoundConvert(&state_, &ref_, flags, 2, 0);
  }
  ~Decoder() {
    if (result_ == 0) CloseSoundConvert(&state_);
    MemStream_Release(ref_.data);
  }
  int result() const { return result_; }
  SoundConvertState* operator->() { return &state_; }
  SoundConvertState* get() { return &state_; }
  Bytes Read(uint64_t n) {
    Bytes out(n);
    out.resize(size_t(ReadSoundConvert(&state_, out.data(), n)));
    return out;
  }

 private:
  Bytes file_;
  StreamRef ref_{};
  SoundConvertState state_{};
  int result_ = -1;
};

TEST(SoundWaveImage, RiffLayout) {
  const D_WAVEFORMATEX f = PcmFormat(2, 44100, 16);
  const Bytes pcm = Ramp(1000);
  void* image = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(CreateTempWaveFileImage(&image, &size, &f, 18, pcm.data(), pcm.size()), 0);
  const uint8_t* p = static_cast<const uint8_t*>(image);
  EXPECT_EQ(size, 1046u);
  EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
  EXPECT_EQ(Get32(p + 4), 1038u);
  EXPECT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(Get32(p + 16), 18u);
  EXPECT_EQ(std::memcmp(p + 20, &f, 18), 0);
  EXPECT_EQ(std::memcmp(p + 38, "data", 4), 0);
  EXPECT_EQ(Get32(p + 42), 1000u);
  EXPECT_EQ(std::memcmp(p + 46, pcm.data(), 1000), 0);
  MemFree(image);

  // No PCM: the header alone. Three bytes of 8-bit mono: no pad byte.
  ASSERT_EQ(CreateTempWaveFileImage(&image, &size, &f, 18, nullptr, 0), 0);
  EXPECT_EQ(size, 46u);
  EXPECT_EQ(Get32(static_cast<uint8_t*>(image) + 42), 0u);
  MemFree(image);
  const D_WAVEFORMATEX mono8 = PcmFormat(1, 8000, 8);
  ASSERT_EQ(CreateTempWaveFileImage(&image, &size, &mono8, 18, "abc", 3), 0);
  EXPECT_EQ(size, 49u);
  MemFree(image);
}

TEST(SoundWaveImage, SizesAndRefusals) {
  EXPECT_EQ(WaveFileImageSize(4294967249ull, 18), 0xFFFFFFFFull);
  EXPECT_EQ(WaveFileImageSize(4294967250ull, 18), 4294967250ull + 82);
  EXPECT_EQ(WaveFileImageSize(UINT64_MAX - 50, 18), 0u);
  void* image = nullptr;
  uint64_t size = 0;
  D_WAVEFORMATEX noChannels = PcmFormat(2, 44100, 16);
  noChannels.nChannels = 0;
  D_WAVEFORMATEX noAlign = PcmFormat(2, 44100, 16);
  noAlign.nBlockAlign = 0;
  const D_WAVEFORMATEX good = PcmFormat(2, 44100, 16);
  const uint8_t pcm[4] = {};
  EXPECT_EQ(CreateTempWaveFileImage(&image, &size, &noChannels, 18, pcm, 4), -1);
  EXPECT_EQ(CreateTempWaveFileImage(&image, &size, &noAlign, 18, pcm, 4), -1);
  EXPECT_EQ(CreateTempWaveFileImage(&image, &size, &good, 12, pcm, 4), -1);
  EXPECT_EQ(CreateTempWaveFileImage(&image, &size, &good, 18, pcm, UINT64_MAX - 40), -1);
  EXPECT_EQ(image, nullptr);
}

TEST(SoundWaveImage, ImagesReadBackThroughTheDecoders) {
  const D_WAVEFORMATEX f = PcmFormat(2, 22050, 16);
  const Bytes pcm = Ramp(4000);
  void* image = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(CreateTempWaveFileImage(&image, &size, &f, 18, pcm.data(), pcm.size()), 0);
  Bytes file(static_cast<uint8_t*>(image), static_cast<uint8_t*>(image) + size);
  MemFree(image);
  Decoder d(file);
  ASSERT_EQ(d.result(), 0);
  D_WAVEFORMATEX out{};
  QuerySoundConvertFormat(d.get(), &out);
  EXPECT_EQ(std::memcmp(&out, &f, 18), 0);
  EXPECT_EQ(QuerySoundConvertBytes(d.get()), 4000);
  EXPECT_EQ(d.Read(4000), pcm);
  void* whole = nullptr;
  uint64_t wholeSize = 0;
  ASSERT_EQ(DecodeWholeSoundConvert(d.get(), &out, &whole, &wholeSize), 0);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(whole), static_cast<uint8_t*>(whole) + wholeSize), pcm);
  MemFree(whole);
}

struct BadFile {
  const char* name;
  Bytes file;
};

TEST(SoundWaveReader, MalformedFilesAreRefused) {
  const Bytes data = Ramp(64);
  const BadFile cases[] = {
      {"no channels", WaveFile({{"fmt ", Fmt(1, 0, 44100, 4, 16)}, {"data", data}})},
      {"block align 0", WaveFile({{"fmt ", Fmt(1, 2, 44100, 0, 16)}, {"data", data}})},
      {"block align below the frame", WaveFile({{"fmt ", Fmt(1, 2, 44100, 2, 16)}, {"data", data}})},
      {"12 bits", WaveFile({{"fmt ", Fmt(1, 1, 44100, 2, 12)}, {"data", data}})},
      {"rate 0", WaveFile({{"fmt ", Fmt(1, 2, 0, 4, 16)}, {"data", data}})},
      {"16-byte fmt without channels", WaveFile({{"fmt ", Fmt(1, 0, 44100, 4, 16, 16)}, {"data", data}})},
      {"fmt size beyond the file", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16), 0x7FFFFFF0}})},
      {"fmt shorter than 16 bytes", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16, 14)}, {"data", data}})},
      {"chunk size beyond the file before fmt", WaveFile({{"LIST", Bytes(8), 0xFFFFFFF0}, {"fmt ", Fmt(1, 2, 44100, 4, 16)}})},
      {"empty data", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", {}}})},
      {"data shorter than a frame", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", Bytes(3)}})},
      {"no data chunk", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}})},
      {"no fmt chunk", WaveFile({{"data", data}})},
      {"data before fmt", WaveFile({{"data", data}, {"fmt ", Fmt(1, 2, 44100, 4, 16)}})},
      {"not RIFF", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", data}}, "RIFX")},
      {"not WAVE", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", data}}, "RIFF", "AVI ")},
      {"RF64 without ds64", WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", data}}, "RF64")},
      {"IMA ADPCM", WaveFile({{"fmt ", Fmt(0x11, 1, 44100, 36, 4)}, {"data", data}})},
      {"16-bit float", WaveFile({{"fmt ", Fmt(3, 2, 44100, 4, 16)}, {"data", data}})},
      // More channels than any output takes: a second of the format would be megabytes.
      {"1024 channels", WaveFile({{"fmt ", Fmt(1, 1024, 48000, 2048, 16)}, {"data", Ramp(2048 * 43)}})},
      {"65 channels", WaveFile({{"fmt ", Fmt(1, 65, 48000, 130, 16)}, {"data", Ramp(130 * 43)}})},
      {"65 float channels", WaveFile({{"fmt ", Fmt(3, 65, 48000, 260, 32)}, {"data", Ramp(260 * 43)}})},
      {"truncated header", Bytes{'R', 'I', 'F', 'F', 0, 0}},
  };
  // The file readers alone: the system's decoders (Audio Compression Manager, DirectShow,
  // Media Foundation) may make sense of some of these files.
  const int32_t noPlatform = SCF_NO_ACM_WAVE | SCF_NO_ACM_MP3 | SCF_NO_DSHOW_MP3 | SCF_NO_MF;
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d(c.file, noPlatform);
    EXPECT_EQ(d.result(), -1);
    EXPECT_EQ(d->InitFlag, 0);
  }
  // Every decoder disabled: nothing takes even a sound file.
  Decoder none(WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", data}}), 0x7F);
  EXPECT_EQ(none.result(), -1);
}

TEST(SoundWaveReader, DataBeyondTheFileIsCutToWhatIsThere) {
  Decoder d(WaveFile({{"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", Ramp(42), 0x7FFFFFF0}}));
  ASSERT_EQ(d.result(), 0);
  EXPECT_EQ(QuerySoundConvertBytes(d.get()), 40);
  EXPECT_EQ(d.Read(100), Bytes(Ramp(40)));
}

TEST(SoundWaveReader, SixteenByteFmtAndOddDataSizes) {
  // The bits follow the block align whatever the chunk says; bytes per second follow too.
  Bytes fmt = Fmt(1, 2, 44100, 4, 8, 16);
  fmt[8] = 1;  // a wrong bytes-per-second field
  Decoder d(WaveFile({{"fmt ", fmt}, {"data", Ramp(1001)}}));
  ASSERT_EQ(d.result(), 0);
  EXPECT_EQ(d->OutFormat.wBitsPerSample, 16);
  EXPECT_EQ(d->OutFormat.cbSize, 0);
  EXPECT_EQ(d->OutFormat.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(d->DataSize, 1000);
  EXPECT_EQ(d.Read(2000).size(), 1000u);
}

TEST(SoundWaveReader, FloatSamplesBecomeSixteenBits) {
  float samples[24] = {1.0f, -1.0f, 0.5f, -2.0f, 0.25f, 3.0f};
  samples[20] = 0.125f;
  samples[21] = -0.125f;
  Bytes data(sizeof samples);
  std::memcpy(data.data(), samples, sizeof samples);
  Decoder d(WaveFile({{"fmt ", Fmt(3, 2, 44100, 8, 32)}, {"data", data}}));
  ASSERT_EQ(d.result(), 0);
  EXPECT_EQ(d->OutFormat.wBitsPerSample, 16);
  EXPECT_EQ(d->OutFormat.nBlockAlign, 4);
  EXPECT_EQ(d->BufferSize, 176400);
  EXPECT_EQ(QuerySoundConvertBytes(d.get()), 48);
  const Bytes out = d.Read(12);
  ASSERT_EQ(out.size(), 12u);
  int16_t values[6];
  std::memcpy(values, out.data(), 12);
  EXPECT_EQ(values[0], 32767);
  EXPECT_EQ(values[1], -32768);
  EXPECT_EQ(values[2], 16384);
  EXPECT_EQ(values[3], -32768);
  EXPECT_EQ(values[4], 8192);
  EXPECT_EQ(values[5], 32767);
  // A seek lands on the source frame that belongs to the output frame.
  ASSERT_EQ(SeekSoundConvert(d.get(), 10), 0);
  const Bytes frame = d.Read(4);
  ASSERT_EQ(frame.size(), 4u);
  std::memcpy(values, frame.data(), 4);
  EXPECT_EQ(values[0], 4096);
  EXPECT_EQ(values[1], -4096);
}

TEST(SoundWaveReader, Rf64TakesItsDataSizeFromDs64AndFindsALoopAfterTheData) {
  const Bytes pcm = Ramp(400);
  Bytes ds64;
  Put64(ds64, 0);
  Put64(ds64, pcm.size());
  Put64(ds64, pcm.size() / 4);
  Put32(ds64, 0);
  const Bytes file = WaveFile({{"ds64", ds64}, {"fmt ", Fmt(1, 2, 44100, 4, 16)}, {"data", pcm, 0xFFFFFFFF},
                               {"smpl", Smpl(10, 90)}},
                              "RF64");
  Decoder d(file);
  ASSERT_EQ(d.result(), 0);
  EXPECT_EQ(QuerySoundConvertBytes(d.get()), 400);
  int64_t start = 0;
  int64_t end = 0;
  EXPECT_EQ(QuerySoundConvertLoop(d.get(), &start, &end), 0);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 91) << "the chunk's end frame is played: the loop ends after it";
  EXPECT_EQ(d.Read(400), pcm);
}

TEST(SoundWaveReader, LoopsBeforeTheDataAndShortSmplChunks) {
  Decoder before(WaveFile({{"smpl", Smpl(5, 6)}, {"fmt ", Fmt(1, 1, 8000, 1, 8)}, {"data", Ramp(9)}}));
  ASSERT_EQ(before.result(), 0);
  int64_t start = 0;
  int64_t end = 0;
  EXPECT_EQ(QuerySoundConvertLoop(before.get(), &start, &end), 0);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 7);
  Decoder shortSmpl(WaveFile({{"fmt ", Fmt(1, 1, 8000, 1, 8)}, {"data", Ramp(9)}, {"smpl", Smpl(5, 6, 59)}}));
  ASSERT_EQ(shortSmpl.result(), 0);
  EXPECT_EQ(QuerySoundConvertLoop(shortSmpl.get(), &start, &end), -1);
  EXPECT_EQ(start, -1);
  EXPECT_EQ(end, -1);
}

// A seek within 15 bytes of where the reader stands changes nothing (16 bytes away it reads
// from there), except at the end, where nothing more would come: from there a seek back by any
// amount reads again, and only a seek to the end itself changes nothing.
TEST(SoundWaveReader, SeeksWithinFifteenBytesChangeNothingExceptAtTheEnd) {
  const Bytes pcm = Ramp(400);
  Decoder d(WaveFile({{"fmt ", Fmt(1, 1, 8000, 1, 8)}, {"data", pcm}}));
  ASSERT_EQ(d.result(), 0);
  EXPECT_EQ(d.Read(200).size(), 200u);
  EXPECT_EQ(SeekSoundConvert(d.get(), 185), 0);  // 15 bytes back: nothing changes
  EXPECT_EQ(d.Read(10), Bytes(pcm.begin() + 200, pcm.begin() + 210));
  EXPECT_EQ(SeekSoundConvert(d.get(), 194), 0);  // 16 bytes back
  EXPECT_EQ(d.Read(10), Bytes(pcm.begin() + 194, pcm.begin() + 204));
  EXPECT_EQ(d.Read(500).size(), 196u);
  EXPECT_EQ(QuerySoundConvertEnd(d.get()), 1);
  EXPECT_EQ(d.Read(10).size(), 0u);
  EXPECT_EQ(SeekSoundConvert(d.get(), 400), 0);  // the end itself: nothing changes
  EXPECT_EQ(QuerySoundConvertEnd(d.get()), 1);
  EXPECT_EQ(d.Read(10).size(), 0u);
  for (const int back : {1, 15, 16}) {
    SCOPED_TRACE(back);
    EXPECT_EQ(SeekSoundConvert(d.get(), 400 - back), 0);
    EXPECT_EQ(QuerySoundConvertEnd(d.get()), 0);
    EXPECT_EQ(d.Read(500), Bytes(pcm.end() - back, pcm.end()));
    EXPECT_EQ(QuerySoundConvertEnd(d.get()), 1);
  }
  EXPECT_EQ(SeekSoundConvert(d.get(), -1), -1);
}

}  // namespace
