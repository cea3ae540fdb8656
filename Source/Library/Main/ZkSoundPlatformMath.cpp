// ZkSoundPlatformMath: the arithmetic of the platform buffers (see ZkSoundPlatformMath.h).
#include "ZkSoundPlatformMath.h"

#include <cmath>
#include <cstring>

// Turns Sound levels, pans, play positions and reverb descriptions into the numbers that
// DirectSound and an XAudio2 voice take. The functions do not call one another and keep no state
// of their own: play position and reverb tail live in variables the caller passes by pointer and
// must hand back unchanged at the next step. Levels come in as hundredths of a decibel and cross
// to linear factors as 10^(level/2000). Inputs are mostly limited before they are converted, so
// that a narrowing cast or a division gets a value it can take.
DirectSoundGain DirectSoundGainFor(int32_t level, int32_t pan) {
  if (level < -10000) level = -10000;
  if (level > 0) level = 0;
  if (pan < -10000) pan = -10000;
  if (pan > 10000) pan = 10000;
  const int64_t a = int64_t(level) + 10000;
  // A pan lowers only the side it moves away from, in proportion on the hundredths scale, not in
  // amplitude. Level -2000 with pan -5000 gives a = 8000, left 8000, right 4000, hence pan -5000
  // and volume -2000.
  const int64_t leftFactor = pan >= 0 ? 10000 - pan : 10000;
  const int64_t rightFactor = pan < 0 ? 10000 + pan : 10000;
  const int64_t left = a * leftFactor / 10000;
  const int64_t right = a * rightFactor / 10000;
  DirectSoundGain g;
  // The louder side becomes the volume and the ratio of the two sides the pan. The strict
  // comparison also keeps the divisor above 0: at level -10000 both sides are 0 and the last
  // branch answers pan 0, volume -10000.
  if (left > right) {
    g.pan = -10000 + int32_t(10000 * right / left);
    g.volume = int32_t(left - 10000);
  } else if (right > left) {
    g.pan = 10000 - int32_t(10000 * left / right);
    g.volume = int32_t(right - 10000);
  } else {
    g.pan = 0;
    g.volume = int32_t(left - 10000);
  }
  return g;
}

int32_t DirectSound3DLevel(int32_t volume0, float volumeFactor, float panFactor) {
  double l = std::pow(10.0, double(volume0) / 2000.0);
  // Only a pan to the left lowers this channel: -0.5 halves it, while 0 or more leaves it as it
  // is.
  if (panFactor < 0.0f) l *= 1.0 + double(panFactor);
  l *= double(volumeFactor);
  // Written as a negation so that NaN ends here too, along with zero and the negative product of a
  // pan factor below -1; none of them may reach the logarithm.
  if (!(l > 0.0)) return -10000;
  // Back from linear to hundredths: volume0 -600 with factors 1 and -0.5 gives l of about 0.2506
  // and a level of about -1202.
  const double level = 100.0 * 20.0 * std::log10(l);
  if (level < -10000.0) return -10000;
  if (level > 0.0) return 0;
  return int32_t(level);
}

void VoiceChannelVolumes(const int32_t volume[8], uint32_t dataChannels, int32_t pan, float out[8]) {
  for (int i = 0; i < 8; i++) out[i] = float(std::pow(10.0, double(volume[i]) / 2000.0));
  if (dataChannels > 2) return;
  // Must come before the pan: both sides of mono data start equal, and the pan then lowers just
  // one of them.
  if (dataChannels <= 1) out[1] = out[0];
  // The pan is an attenuation of the opposite side: -2000 multiplies the right by 0.1 and leaves
  // the left alone.
  if (pan < 0) out[1] *= float(std::pow(10.0, double(pan) / 2000.0));
  if (pan > 0) out[0] *= float(std::pow(10.0, double(-pan) / 2000.0));
}

float VoiceFrequencyRatio(int32_t hz, uint32_t dataRate) {
  // A ratio of 1 plays the data at its own rate; the test also keeps a zero rate out of the
  // division.
  if (hz <= 0 || dataRate == 0) return 1.0f;
  return float(double(hz) / double(dataRate));
}

int MirrorIntoStereoCopy(const uint8_t* data, uint32_t dataBytes, uint8_t* copy, uint32_t offset, uint32_t bytes,
                         uint32_t bits) {
  // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass the test.
  if (uint64_t(offset) + bytes > dataBytes) return -1;
  if (bits == 16) {
    // Counts in samples from here: offset 6 with 4 bytes is samples 3 and 4, which land in bytes
    // 12 to 19 of the copy. The copy's size is not checked; it needs twice dataBytes.
    const uint32_t first = offset / 2;
    for (uint32_t i = 0; i < bytes / 2; i++) {
      uint8_t sample[2];
      std::memcpy(sample, data + (first + i) * 2, 2);
      uint8_t* frame = copy + (size_t(first) + i) * 4;
      std::memcpy(frame, sample, 2);
      std::memcpy(frame + 2, sample, 2);
    }
    return 0;
  }
  if (bits == 8) {
    for (uint32_t i = 0; i < bytes; i++) {
      const uint8_t b = data[offset + i];
      copy[(size_t(offset) + i) * 2] = b;
      copy[(size_t(offset) + i) * 2 + 1] = b;
    }
    return 0;
  }
  return -1;
}

int FeedVoicePieces(uint32_t lengthFrames, uint32_t frameBytes, uint32_t pieceLimit, int loop, uint32_t bytesRequired,
                    uint32_t* submitted, VoicePieceSink submit, void* context) {
  uint32_t position = *submitted;
  uint64_t handed = 0;
  int ended = 0;
  // Position counts frames, handed counts bytes. The end is noticed only when a further piece is
  // needed, so a voice whose last frame just fills the request returns 0 now and 1 at the next
  // request that asks for bytes.
  while (handed < bytesRequired) {
    if (position >= lengthFrames) {
      if (!loop) {
        ended = 1;
        break;
      }
      position = 0;
    }
    uint32_t n = lengthFrames - position;
    if (n > pieceLimit) n = pieceLimit;
    if (frameBytes == 0) n = 0;
    // The limit is the whole request, not what is left of it, so the total can exceed the request.
    // With 4-byte frames, a piece limit of 300 and 2000 bytes asked, two pieces of 1200 bytes go
    // out if the data is long enough.
    if (n != 0 && uint64_t(n) * frameBytes > bytesRequired) n = bytesRequired / frameBytes;
    // Nothing to hand over (no data, no piece size, less than a frame asked): the request
    // ends here instead of spinning on the engine's thread.
    if (n == 0) break;
    submit(context, position * frameBytes, n * frameBytes);
    handed += uint64_t(n) * frameBytes;
    position += n;
  }
  *submitted = position;
  return ended;
}

int SpeakerCount(uint32_t channelMask) {
  int count = 0;
  // Each pass clears the lowest set bit: 0x33, 0x32, 0x30, 0x20, 0 counts 4.
  for (; channelMask != 0; channelMask &= channelMask - 1) count++;
  return count;
}

int StepReverbTail(int32_t* state, int32_t* since, int playing, int32_t now, int* switchOff) {
  *switchOff = 0;
  if (*state == 0) return -1;
  // Leaves state and since alone. A voice played again while counting must be set back to state 1
  // by its caller, or the old start time still applies when it stops.
  if (playing) return 0;
  if (*state == 1) {
    *state = 2;
    *since = now;
    return 0;
  }
  int64_t elapsed = int64_t(now) - int64_t(*since);
  // A reading below the start is taken as a clock that wrapped: a start 1000 before 0x7FFFFFFF and
  // a reading of 500 give 1500 ms.
  if (now < *since) elapsed += 0x7FFFFFFF;
  if (elapsed < 3000) return 0;
  *state = 0;
  *switchOff = 1;
  // The state is now 0, so later steps return at the top and the switch-off is signalled once.
  return -1;
}

// wet-dry, room, room HF, rolloff, decay time, decay HF ratio, reflections, reflections delay,
// reverb, reverb delay, diffusion, density, HF reference.
const I3dl2Reverb kI3dl2ReverbPresets[kReverbPresetCount] = {
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},    // FOREST
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},  // DEFAULT
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},     // GENERIC
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},    // PADDEDCELL
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},      // ROOM
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},     // BATHROOM
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},  // LIVINGROOM
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},       // STONEROOM
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},     // AUDITORIUM
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},      // CONCERTHALL
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},        // CAVE
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},      // ARENA
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},    // HANGAR
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},  // CARPETEDHALLWAY
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},     // HALLWAY
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},     // STONECORRIDOR
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},      // ALLEY
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},    // CITY
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},   // MOUNTAINS
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},   // QUARRY
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},   // PLAIN
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},      // PARKINGLOT
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},        // SEWERPIPE
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},    // UNDERWATER
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},      // SMALLROOM
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},    // MEDIUMROOM
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},   // LARGEROOM
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},    // MEDIUMHALL
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},   // LARGEHALL
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},            // PLATE
};

void ConvertI3dl2Reverb(const I3dl2Reverb& in, NativeReverbParams* out) {
  std::memset(out, 0, sizeof *out);
  // Delays in milliseconds, within what the engine takes (reflections 1..299, reverb 0..84).
  float reflectionsDelay = in.reflectionsDelay * 1000.0f;
  if (reflectionsDelay >= 300.0f) reflectionsDelay = 299.0f;
  if (reflectionsDelay <= 1.0f) reflectionsDelay = 1.0f;
  out->reflectionsDelay = uint32_t(reflectionsDelay);
  float reverbDelay = in.reverbDelay * 1000.0f;
  // Limited before the cast, as the field is a single byte: the 0.100 s of MOUNTAINS becomes 84.
  if (reverbDelay >= 85.0f) reverbDelay = 84.0f;
  if (reverbDelay < 0.0f) reverbDelay = 0.0f;
  out->reverbDelay = uint8_t(reverbDelay);
  out->rearDelay = 5;
  out->positionLeft = 6;
  out->positionRight = 6;
  out->positionMatrixLeft = 27;
  out->positionMatrixRight = 27;
  out->roomSize = 100.0f;
  out->lowEqCutoff = 4;
  out->highEqCutoff = 6;
  out->roomFilterMain = float(in.room) / 100.0f;
  out->roomFilterHF = float(in.roomHF) / 100.0f;
  // The high-frequency decay ratio becomes an EQ gain step (8 is flat) on the side that
  // decays faster; a ratio above 1 also lengthens the decay.
  if (in.decayHFRatio >= 1.0f) {
    // The cast drops the fraction, so a ratio must reach about 1.78 to move the gain: 1.3 stays at
    // 8, 2.0 gives -1.2, index -1 and gain 7.
    int32_t index = int32_t(-4.0 * std::log10(double(in.decayHFRatio)));
    if (index < -8) index = -8;
    out->lowEqGain = uint8_t(index < 0 ? index + 8 : 8);
    out->highEqGain = 8;
    out->decayTime = in.decayTime * in.decayHFRatio;
  } else {
    // A ratio of 0 or less has no logarithm and takes the lowest step, gain 0. The limit of -8
    // keeps the sum from going negative in an unsigned byte; a ratio of 0.5 gives index -1 and
    // gain 7.
    int32_t index = in.decayHFRatio > 0.0f ? int32_t(4.0 * std::log10(double(in.decayHFRatio))) : -8;
    if (index < -8) index = -8;
    out->lowEqGain = 8;
    out->highEqGain = uint8_t(index < 0 ? index + 8 : 8);
    out->decayTime = in.decayTime;
  }
  float reflectionsGain = float(in.reflections) / 100.0f;
  // Only the top is limited, at 20 dB; a level of -10000 passes through as -100 dB.
  if (reflectionsGain > 20.0f) reflectionsGain = 20.0f;
  out->reflectionsGain = reflectionsGain;
  float reverbGain = float(in.reverb) / 100.0f;
  if (reverbGain > 20.0f) reverbGain = 20.0f;
  out->reverbGain = reverbGain;
  // Scales a percentage to steps of 0 to 15, dropping the fraction: 100 gives 15, and the 21 of
  // PLAIN gives 3.
  out->earlyDiffusion = uint8_t(in.diffusion * 0.15f);
  out->lateDiffusion = out->earlyDiffusion;
  out->density = in.density;
  out->roomFilterFreq = in.hfReference;
  out->wetDryMix = in.wetDryMix;
  out->disableLateField = 0;
}
