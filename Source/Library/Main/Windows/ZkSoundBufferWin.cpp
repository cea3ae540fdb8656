// ZkSoundBufferWin: the platform buffers behind SOUNDBUFFER while the platform mixes: a
// DirectSound secondary buffer, or an XAudio2 source voice that the library feeds itself in
// pieces of at most 1/60 s from the buffer's WaveData (SOUNDBUFFER_CALLBACK), with a reverb
// submix for 3D voices; volume and pan, 3D (X3DAudio, or the library's own 3D step turned
// into DirectSound volume and pan) and the reverb tail of a stopped 3D voice.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkSoundBufferWin.cpp"

#include "ZkSoundWin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "ZkSound.h"
#include "ZkSoundBuffer.h"
#include "ZkSoundOutput.h"
#include "ZkSoundPlatformMath.h"
#include "ZkSystemClock.h"

namespace Morvane {
class SOUNDBUFFER_CALLBACK;
}

namespace {

// The platform part of a SOUNDBUFFER, laid over its platformPart storage.
struct PlatformBuffer {
  IDirectSoundBuffer* dsBuffer;
  IXAudio2SourceVoice* voice;
  IXAudio2SubmixVoice* submix;
  IUnknown* reverb;
  Morvane::SOUNDBUFFER_CALLBACK* callback;
  NativeReverbParams reverbParams;
  // Channels of the voice's own format. This is 2 for a mono buffer that is not 3D, while
  // b->format still says 1, so frame sizes on the voice's side must come from here.
  int32_t voiceChannels;
  X3dEmitter emitter;
  X3dCone cone;
  float azimuths[9];
  // Read and written under XAudio2 only; DirectSound is asked for its status instead.
  volatile LONG playing;
  volatile LONG played;     // frames
  // The next frame to hand to the voice. It runs ahead of what is heard, by the pieces still
  // queued.
  volatile LONG submitted;  // frames
  // Set to 1 by SoundBufferPF_Play and then stepped by SoundBufferPF_TickReverbTail.
  int32_t tailState;
  int32_t tailSince;
};
static_assert(sizeof(PlatformBuffer) <= SOUNDBUFFER_PLATFORM_BYTES, "the platform part fits its storage");

// No constructor runs for this storage. SoundBufferPF_Create zeroes it, and the null checks in the
// other functions depend on that.
PlatformBuffer& Part(SOUNDBUFFER* b) { return *reinterpret_cast<PlatformBuffer*>(b->platformPart); }

// Chooses the branch in the functions below. It must keep its value for as long as a buffer lives,
// or SoundBufferPF_Release would look at the wrong set of pointers.
bool XAudio2() { return g_SoundOut.xaudio2 != 0; }

// The data a voice reads: the stereo copy when there is one, with its length in bytes.
const uint8_t* VoiceData(SOUNDBUFFER* b, uint32_t* bytes) {
  WaveData* w = b->wave;
  if (w == nullptr || w->size < 0) {
    *bytes = 0;
    return nullptr;
  }
  // The copy holds each mono sample twice: 1000 bytes of 16-bit mono are 500 frames, and the
  // copy's 2000 bytes are still 500 frames of 4 bytes.
  if (w->secondBuffer != nullptr) {
    *bytes = uint32_t(w->size) * 2;
    return static_cast<const uint8_t*>(w->secondBuffer);
  }
  *bytes = uint32_t(w->size);
  return static_cast<const uint8_t*>(w->data);
}

// Passed through FeedVoicePieces as its untyped context. It lives on the stack of the processing
// pass, so it must not be kept after that call.
struct PieceContext {
  SOUNDBUFFER* buffer;
  const uint8_t* data;
};

// The offset is in bytes from the start of the voice's data. XAudio2 reads the samples in place,
// so the WaveData must stay alive until the piece has ended or the voice is destroyed. The buffer
// set as pContext comes back in OnBufferEnd.
void SubmitPiece(void* context, uint32_t offset, uint32_t bytes) {
  PieceContext* c = static_cast<PieceContext*>(context);
  XAUDIO2_BUFFER piece = {};
  piece.AudioBytes = bytes;
  piece.pAudioData = c->data + offset;
  piece.pContext = c->buffer;
  Part(c->buffer).voice->SubmitSourceBuffer(&piece, nullptr);
}

}  // namespace

namespace Morvane {

// Feeds its buffer's voice on the engine's thread: only the positions of its own buffer and
// the voice are touched; at the end of data that does not loop the buffer is stopped.
class SOUNDBUFFER_CALLBACK : public IXAudio2VoiceCallback {
 public:
  explicit SOUNDBUFFER_CALLBACK(SOUNDBUFFER* owner) : owner_(owner) {}
  virtual ~SOUNDBUFFER_CALLBACK() {}

  void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override {
    SOUNDBUFFER* b = owner_;
    PlatformBuffer& p = Part(b);
    // The voice is null until CreateSourceVoice has stored it, and SubmitPiece calls through it
    // without a check of its own.
    if (p.voice == nullptr) return;
    uint32_t available = 0;
    PieceContext context = {b, VoiceData(b, &available)};
    if (context.data == nullptr) return;
    // Must match the data VoiceData chose: with the stereo copy of 16-bit mono this is 16 * 2 / 8
    // = 4 bytes, where the buffer's own format would give 2.
    const uint32_t frameBytes = uint32_t(b->format.wBitsPerSample) * uint32_t(p.voiceChannels) / 8;
    uint32_t length = b->length;
    // Keeps the feed inside the data: with 1000 bytes at 4 bytes a frame, a length of 300 frames
    // becomes 250. The test for 0 avoids a division by zero.
    if (frameBytes != 0 && length > available / frameBytes) length = available / frameBytes;
    uint32_t submitted = uint32_t(p.submitted);
    // The piece limit is in frames, rounded down: 44100 / 60 = 735. Because b->loop is read on
    // each pass, a change of it takes effect while the voice runs.
    const int ended = FeedVoicePieces(length, frameBytes, b->format.nSamplesPerSec / 60, b->loop, bytesRequired,
                                      &submitted, SubmitPiece, &context);
    // Stored before the stop below, so that code run by the stop sees the new position.
    p.submitted = LONG(submitted);
    if (ended) SBuf_Stop(b, 0);
  }
  void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
  void STDMETHODCALLTYPE OnStreamEnd() override {}
  void STDMETHODCALLTYPE OnBufferStart(void*) override {}
  // Moves the played position up to everything submitted so far, so it advances in steps of pieces
  // and not frame by frame. XAudio2 also calls this for pieces dropped by FlushSourceBuffers.
  void STDMETHODCALLTYPE OnBufferEnd(void* context) override {
    SOUNDBUFFER* b = static_cast<SOUNDBUFFER*>(context);
    if (b == nullptr) return;
    PlatformBuffer& p = Part(b);
    p.played = p.submitted;
    b->reportedPosition = int32_t(p.played);
  }
  void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
  void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}

 private:
  SOUNDBUFFER* owner_;
};

}  // namespace Morvane

namespace {

using Morvane::SOUNDBUFFER_CALLBACK;

// The 2.7 and 2.8 mastering voices are kept in separate fields; a version other than 8 is taken as
// 2.7.
IXAudio2Voice* MasterVoice() {
  return g_SoundOut.xaudio2Version == 8 ? static_cast<IXAudio2Voice*>(g_SoundOut.master28)
                                        : static_cast<IXAudio2Voice*>(g_SoundOut.master27);
}

// The engine pointer is untyped, and the two versions lay out their interface differently, so the
// cast must match the version. The 2.0 caps every later SetFrequencyRatio at double speed, one
// octave up.
HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, IXAudio2VoiceCallback* callback,
                          const XAUDIO2_VOICE_SENDS* sends) {
  if (g_SoundOut.xaudio2Version == 8)
    return static_cast<IXAudio2*>(g_SoundOut.engine)->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
  return static_cast<IXAudio27*>(g_SoundOut.engine)->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
}

// The null send list routes the submix to the mastering voice, which is XAudio2's default.
HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 rate, const XAUDIO2_EFFECT_CHAIN* chain) {
  if (g_SoundOut.xaudio2Version == 8)
    return static_cast<IXAudio2*>(g_SoundOut.engine)->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
  return static_cast<IXAudio27*>(g_SoundOut.engine)->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
}

// {6A93130E-1D53-41D1-A9CF-E758800BB179}: the reverb effect of 2.7.
const GUID kClsidAudioReverb27 = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};

// The order matters. The source voice goes first because XAudio2 will not destroy a submix that
// another voice still sends to. The effect is released after the submix hosting it, and the
// callback is deleted only once DestroyVoice has returned, since the engine's thread may be inside
// it until then. Clearing the pointers makes a second call harmless.
void DestroyVoices(PlatformBuffer& p) {
  if (p.voice) p.voice->DestroyVoice();
  if (p.submix) p.submix->DestroyVoice();
  if (p.reverb) p.reverb->Release();
  delete p.callback;
  p.voice = nullptr;
  p.submix = nullptr;
  p.reverb = nullptr;
  p.callback = nullptr;
}

// The voices go before the wave reference, because queued pieces point into that data. The
// constant -1 lets CreateVoice return this call directly.
int FailVoice(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  DestroyVoices(p);
  ReleaseWaveData(b->wave);
  b->wave = nullptr;
  return -1;
}

// The reverb submix of a 3D voice: the effect, the submix hosting it, preset 0 set and off.
bool CreateReverbSubmix(SOUNDBUFFER* b, uint32_t channels) {
  PlatformBuffer& p = Part(b);
  // A failure from here on may leave the effect or the submix set in the part; CreateVoice then
  // calls FailVoice, which releases them.
  if (g_SoundOut.xaudio2Version == 8) {
    if (!g_SoundOut.createReverb || FAILED(g_SoundOut.createReverb(&p.reverb))) return false;
  } else if (FAILED(g_SystemApi.CoCreateInstance(kClsidAudioReverb27, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                 reinterpret_cast<void**>(&p.reverb)))) {
    return false;
  }
  if (p.reverb == nullptr) return false;
  XAUDIO2_EFFECT_DESCRIPTOR effect = {p.reverb, TRUE, channels};
  XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
  if (FAILED(CreateSubmixVoice(&p.submix, channels, uint32_t(g_SoundSystem.outputRate), &chain)) || !p.submix)
    return false;
  // The effect checks the size of its parameter block, and the 2.8 block is 4 bytes longer than
  // the 2.7 one.
  const uint32_t size = g_SoundOut.xaudio2Version == 8 ? 56 : 52;
  if (g_SoundOut.xaudio2Version == 8)
    std::memcpy(&p.reverbParams, &g_SoundOut.reverbPresets28[0], size);
  else
    std::memcpy(&p.reverbParams, g_SoundOut.reverbPresets27[0], size);
  p.submix->SetEffectParameters(0, &p.reverbParams, size, XAUDIO2_COMMIT_NOW);
  p.submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  return true;
}

// Builds the parts in order of need: the submix first, because the voice's send list names it,
// then the sample data and the callback, then the voice, and last the settings taken over from the
// source.
int CreateVoice(SOUNDBUFFER* b, uint32_t size, const D_WAVEFORMATEX* format, SOUNDBUFFER* source, int is3D) {
  PlatformBuffer& p = Part(b);
  if (!g_SoundOut.engine) return -1;
  if (is3D && !CreateReverbSubmix(b, format->nChannels)) return FailVoice(b);
  WAVEFORMATEX voiceFormat;
  std::memcpy(&voiceFormat, format, sizeof voiceFormat);
  voiceFormat.cbSize = 0;
  int stereoCopy = 0;
  // Mono is played as stereo so that the pan has a left and a right channel volume to act on. For
  // 16 bits at 44100 Hz the block becomes 4 bytes and the rate 176400 bytes a second. A 3D voice
  // keeps its channels, since its output matrix does the placing.
  if (!is3D && voiceFormat.nChannels == 1) {
    voiceFormat.nChannels = 2;
    voiceFormat.nBlockAlign = WORD(voiceFormat.wBitsPerSample * 2 / 8);
    voiceFormat.nAvgBytesPerSec = voiceFormat.nBlockAlign * voiceFormat.nSamplesPerSec;
    stereoCopy = 1;
  }
  p.voiceChannels = voiceFormat.nChannels;
  // A duplicate takes a reference to the source's samples and allocates none of its own.
  if (source != nullptr && source->wave != nullptr) {
    b->wave = AddWaveDataRef(source->wave);
  } else {
    if (size > uint32_t(INT32_MAX)) return -1;
    b->wave = AllocWaveData(int32_t(size), stereoCopy);
    if (b->wave == nullptr) return FailVoice(b);
  }
  p.callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(b);
  if (p.callback == nullptr) return FailVoice(b);
  // The filter flag is what allows SetOutputFilterParameters on each send in
  // SoundBufferPF_Apply3D. Without 3D the list is not passed at all, so its null submix is not
  // used and the voice goes to the mastering voice by default.
  XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, MasterVoice()}, {XAUDIO2_SEND_USEFILTER, p.submix}};
  XAUDIO2_VOICE_SENDS sendList = {2, sends};
  if (FAILED(CreateSourceVoice(&p.voice, &voiceFormat, p.callback, is3D ? &sendList : nullptr)) || !p.voice)
    return FailVoice(b);
  // Done last, because volume, pan and frequency are applied to a voice that must already exist.
  if (source != nullptr) {
    for (int i = 0; i < 8; i++) SBuf_SetChannelVolume(b, i, source->volume[i]);
    SBuf_SetFrequency(b, source->frequency);
    SBuf_SetPan(b, source->pan);
  }
  return 0;
}

int CreateDirectSoundBuffer(SOUNDBUFFER* b, uint32_t size, const D_WAVEFORMATEX* format) {
  IDirectSound* ds = static_cast<IDirectSound*>(g_SoundOut.output);
  // The output field may hold the value 1, which is no interface and must not be called through.
  if (ds == nullptr || reinterpret_cast<uintptr_t>(ds) == 1) return -1;
  WAVEFORMATEX f;
  std::memcpy(&f, format, sizeof f);
  f.cbSize = 0;
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof desc;
  desc.dwBufferBytes = size;
  desc.lpwfxFormat = &f;
  const DWORD location = g_SoundOut.softwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
  // Global focus keeps the buffer audible when another window has the focus, and the frequency
  // flag is needed by SoundBufferPF_SetFrequency.
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                 DSBCAPS_CTRLFREQUENCY | location;
  IDirectSoundBuffer*& buffer = Part(b).dsBuffer;
  if (SUCCEEDED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)) && buffer) return 0;
  buffer = nullptr;
  // Second try with fewer demands. A buffer made this way has no frequency control, so
  // SoundBufferPF_SetFrequency answers -1 for it, and it falls silent when the application loses
  // the focus.
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | location;
  if (SUCCEEDED(ds->CreateSoundBuffer(&desc, &buffer, nullptr)) && buffer) return 0;
  buffer = nullptr;
  return -1;
}

// Distances run from 0 to 1 and are multiplied by the emitter's curveDistanceScaler. With 14 the
// direct volume is 0.5 at distance 7 and 0 at 14, the LFE level reaches 0 at 3.5, and the reverb
// peaks at 10.5.
const X3dCurvePoint kVolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
const X3dCurvePoint kLfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
const X3dCurvePoint kReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
const X3dCurve kVolumeCurve = {kVolumePoints, 2};
const X3dCurve kLfeCurve = {kLfePoints, 3};
const X3dCurve kReverbCurve = {kReverbPoints, 3};

// The emitter points at its own buffer's cone and azimuths (set again before each use).
void PointEmitter(PlatformBuffer& p) {
  p.emitter.cone = &p.cone;
  p.emitter.channelAzimuths = p.azimuths;
}

}  // namespace

// Clears the part before anything else, so it must not be called on a buffer that still holds
// voices or a DirectSound buffer. A source overrides both size and format: 1000 frames of 4 bytes
// give 4000 bytes, and the format argument may then be null.
int SoundBufferPF_Create(SOUNDBUFFER* b, uint32_t size, const D_WAVEFORMATEX* format, SOUNDBUFFER* source, int is3D) {
  PlatformBuffer& p = Part(b);
  std::memset(&p, 0, sizeof p);
  if (source != nullptr) {
    size = uint32_t(source->format.nBlockAlign) * source->length;
    format = &source->format;
  }
  if (format == nullptr) return -1;
  if (XAudio2()) return CreateVoice(b, size, format, source, is3D);
  return CreateDirectSoundBuffer(b, size, format);
}

// Must come after SoundBufferPF_Create, which would wipe the emitter again.
int SoundBufferPF_Init3D(SOUNDBUFFER* b, SOUNDBUFFER* source, int is3D) {
  if (!is3D) return 0;
  PlatformBuffer& p = Part(b);
  if (source != nullptr) {
    PlatformBuffer& s = Part(source);
    p.cone = s.cone;
    p.emitter = s.emitter;
    std::memcpy(p.azimuths, s.azimuths, sizeof p.azimuths);
    // The copied emitter still points at the source's cone and azimuths, which would dangle once
    // the source is gone.
    PointEmitter(p);
    return 0;
  }
  p.cone = X3dCone{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  std::memset(&p.emitter, 0, sizeof p.emitter);
  std::memset(p.azimuths, 0, sizeof p.azimuths);
  X3dEmitter& e = p.emitter;
  e.front = X3dVector{0.0f, 0.0f, 1.0f};
  e.top = X3dVector{0.0f, 1.0f, 0.0f};
  // Inside this radius X3DAudio spreads the sound over more speakers, so it does not jump from
  // side to side as it passes the listener. The angle below is pi/4.
  e.innerRadius = 2.0f;
  e.innerRadiusAngle = 0.7853982f;
  e.channelCount = b->format.nChannels;
  e.channelRadius = 0.1f;
  e.volumeCurve = &kVolumeCurve;
  e.lfeCurve = &kLfeCurve;
  e.reverbCurve = &kReverbCurve;
  e.curveDistanceScaler = 14.0f;
  e.dopplerScaler = 1.0f;
  PointEmitter(p);
  // Same value as the curve scaler above: the DirectSound path takes its range from this field,
  // X3DAudio from the emitter.
  b->radius3D = 14.0f;
  return 0;
}

// Leaves b->wave alone. The wave reference must be dropped after this call and not before, since
// queued pieces may still be read until the voice is destroyed.
int SoundBufferPF_Release(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) {
    DestroyVoices(p);
  } else if (p.dsBuffer) {
    p.dsBuffer->Release();
    p.dsBuffer = nullptr;
  }
  return 0;
}

int SoundBufferPF_HasBuffer(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  return (XAudio2() ? p.voice != nullptr : p.dsBuffer != nullptr) ? 1 : 0;
}

int SoundBufferPF_Lock(SOUNDBUFFER* b, uint32_t offset, uint32_t bytes, void** region1, uint32_t* length1,
                       void** region2, uint32_t* length2) {
  // 2 means there is no platform buffer to lock, as the voice plays straight from the WaveData;
  // the outputs are left unset.
  if (XAudio2()) return 2;
  IDirectSoundBuffer* buffer = Part(b).dsBuffer;
  if (!buffer) return -1;
  DWORD n1 = 0, n2 = 0;
  // DirectSound buffers are circular, so a lock past the end comes back in two regions: 100 bytes
  // at offset 950 of 1000 give 50 and 50.
  if (FAILED(buffer->Lock(offset, bytes, region1, &n1, region2, &n2, 0))) return -1;
  *length1 = n1;
  *length2 = n2;
  return 0;
}

int SoundBufferPF_Unlock(SOUNDBUFFER* b, void* region1, uint32_t length1, void* region2, uint32_t length2) {
  if (XAudio2()) {
    WaveData* w = b->wave;
    // Without a stereo copy the voice reads the written data itself, so there is nothing to bring
    // up to date.
    if (w == nullptr || w->secondBuffer == nullptr || w->size < 0) return 0;
    const uint8_t* data = static_cast<const uint8_t*>(w->data);
    uint8_t* copy = static_cast<uint8_t*>(w->secondBuffer);
    const void* regions[2] = {region1, region2};
    const uint32_t lengths[2] = {length1, length2};
    for (int i = 0; i < 2; i++) {
      const uint8_t* r = static_cast<const uint8_t*>(regions[i]);
      if (r == nullptr || lengths[i] == 0 || r < data || r > data + w->size) continue;
      // Copies what was just written into the data the voice really reads; without this the change
      // would not be heard. The offset is counted in mono bytes: byte 100 of 16-bit data is frame
      // 50, at byte 200 of the copy.
      MirrorIntoStereoCopy(data, uint32_t(w->size), copy, uint32_t(r - data), lengths[i], b->format.wBitsPerSample);
    }
    return 0;
  }
  IDirectSoundBuffer* buffer = Part(b).dsBuffer;
  if (!buffer || FAILED(buffer->Unlock(region1, length1, region2, length2))) return -1;
  return 0;
}

// The loop argument matters to DirectSound only; a voice follows b->loop in its processing pass.
int SoundBufferPF_Play(SOUNDBUFFER* b, int loop) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) {
    if (!p.voice) return -1;
    // Set before the start, because the engine's thread may reach the end of the data at once, and
    // a later write here could undo its stop.
    p.playing = 1;
    p.voice->Start(0, XAUDIO2_COMMIT_NOW);
    if (p.submix) p.submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
    p.tailState = 1;
    p.tailSince = 0;
    return 0;
  }
  if (!p.dsBuffer || FAILED(p.dsBuffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0))) return -1;
  return 0;
}

int SoundBufferPF_Stop(SOUNDBUFFER* b, int reverbOff) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) {
    if (!p.voice) return -1;
    // Pieces already queued stay in the voice, so a new start goes on from there unless
    // SoundBufferPF_SetPosition flushes them.
    p.voice->Stop(0, XAUDIO2_COMMIT_NOW);
    // With reverbOff 0 the effect stays on and the tail rings out; SoundBufferPF_TickReverbTail
    // switches it off later.
    if (reverbOff && p.submix) p.submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    p.playing = 0;
    return 0;
  }
  if (!p.dsBuffer || FAILED(p.dsBuffer->Stop())) return -1;
  return 0;
}

// A DirectSound failure gives -1, which is not zero, so callers must not treat the answer as a
// plain yes or no.
int SoundBufferPF_IsPlaying(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) return p.playing ? 1 : 0;
  DWORD status = 0;
  if (!p.dsBuffer || FAILED(p.dsBuffer->GetStatus(&status))) return -1;
  return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

// Positions are in bytes and either pointer may be null. Under XAudio2 the answer is 2 and nothing
// is written; the position in frames is in b->reportedPosition.
int SoundBufferPF_GetCursor(SOUNDBUFFER* b, uint32_t* playPosition, uint32_t* writePosition) {
  if (XAudio2()) return 2;
  IDirectSoundBuffer* buffer = Part(b).dsBuffer;
  DWORD play = 0, write = 0;
  if (!buffer || FAILED(buffer->GetCurrentPosition(&play, &write))) return -1;
  if (playPosition) *playPosition = play;
  if (writePosition) *writePosition = write;
  return 0;
}

int SoundBufferPF_GetFrequency(SOUNDBUFFER* b, int32_t* frequency) {
  if (XAudio2()) return 2;
  IDirectSoundBuffer* buffer = Part(b).dsBuffer;
  DWORD hz = 0;
  if (!buffer || FAILED(buffer->GetFrequency(&hz))) return -1;
  *frequency = int32_t(hz);
  return 0;
}

int SoundBufferPF_SetPosition(SOUNDBUFFER* b, uint32_t bytes) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) {
    // Uses the buffer's own block size and not the voice's, because callers count bytes of the
    // original data: byte 1000 of 16-bit mono is frame 500. A block size of 0 is taken as 1.
    const uint32_t align = b->format.nBlockAlign ? b->format.nBlockAlign : 1;
    p.submitted = LONG(bytes / align);
    p.played = p.submitted;
    b->reportedPosition = int32_t(p.played);
    // Comes after the positions are stored: the flush raises OnBufferEnd for the dropped pieces,
    // which copies submitted into played and so reports the new position. A running voice still
    // finishes its current piece.
    if (p.voice) p.voice->FlushSourceBuffers();
    return 0;
  }
  if (!p.dsBuffer || FAILED(p.dsBuffer->SetCurrentPosition(bytes))) return -1;
  return 0;
}

int SoundBufferPF_SetFrequency(SOUNDBUFFER* b, int32_t hz) {
  PlatformBuffer& p = Part(b);
  if (XAudio2()) {
    if (p.voice) p.voice->SetFrequencyRatio(VoiceFrequencyRatio(hz, b->format.nSamplesPerSec), XAUDIO2_COMMIT_NOW);
    return 0;
  }
  // Zero or a negative rate restores the rate the buffer was created with.
  if (!p.dsBuffer || FAILED(p.dsBuffer->SetFrequency(hz > 0 ? DWORD(hz) : DSBFREQUENCY_ORIGINAL))) return -1;
  return 0;
}

int SoundBufferPF_ApplyVolume(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  // The volume arrays have 8 entries.
  const uint32_t channels = b->format.nChannels > 8 ? 8 : b->format.nChannels;
  if (XAudio2()) {
    if (!p.voice) return -1;
    float v[8];
    VoiceChannelVolumes(b->volume, channels, b->pan, v);
    p.voice->SetChannelVolumes(uint32_t(p.voiceChannels), v, XAUDIO2_COMMIT_NOW);
    return 0;
  }
  if (!p.dsBuffer) return -1;
  // With more than two channels only the first volume counts, limited to DirectSound's range of
  // -10000 to 0 hundredths of a decibel, so 500 becomes 0. The 3D factors are not used here.
  if (channels > 2) {
    int32_t level = b->volume[0];
    level = level < -10000 ? -10000 : level > 0 ? 0 : level;
    if (FAILED(p.dsBuffer->SetVolume(level)) || FAILED(p.dsBuffer->SetPan(b->pan))) return -1;
    return 0;
  }
  const int32_t level = b->is3D ? DirectSound3DLevel(b->volume[0], b->volume3D, b->side3D) : b->volume[0];
  const DirectSoundGain g = DirectSoundGainFor(level, b->pan);
  if (FAILED(p.dsBuffer->SetPan(g.pan)) || FAILED(p.dsBuffer->SetVolume(g.volume))) return -1;
  return 0;
}

int SoundBufferPF_Apply3D(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  if (!XAudio2()) {
    // The factors are kept on the buffer, where SoundBufferPF_ApplyVolume reads them for mono and
    // stereo.
    ComputeSound3DFactors(&b->emitterPosition, b->radius3D, &b->volume3D, &b->side3D);
    return SBuf_RefreshGain(b);
  }
  if (!p.voice || !g_SoundOut.x3dCalculate) return -1;
  UINT32 flags = 0x3D;
  if (g_SoundOut.speakerMask & 8) flags |= 0x20000;
  float matrix[256] = {};
  X3dDspSettings dsp = {};
  dsp.matrix = matrix;
  dsp.sourceChannels = b->format.nChannels;
  dsp.destinationChannels = uint32_t(g_SoundSystem.speakerChannels);
  // The matrix needs one entry for each pair of source and destination channels: 2 into 8 takes 16
  // of the 256.
  if (dsp.sourceChannels * dsp.destinationChannels > 256 || dsp.destinationChannels == 0) return -1;
  PointEmitter(p);
  g_SoundOut.listener.cone = &g_SoundOut.listenerCone;
  g_SoundOut.x3dCalculate(g_SoundOut.x3dInstance, &g_SoundOut.listener, &p.emitter, flags, &dsp);
  const float pi = 3.14159265358979f;
  // XAudio2 wants the cutoff as 2 * sin(pi * frequency / sample rate). A coefficient of 1 gives 2
  // * sin(30 degrees) = 1, the highest setting, and 0.5 gives about 0.52.
  XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, 2.0f * std::sin(pi / 6.0f * dsp.lowPassDirect), 1.0f};
  XAUDIO2_FILTER_PARAMETERS reverb = {LowPassFilter, 2.0f * std::sin(pi / 6.0f * dsp.lowPassReverb), 1.0f};
  // Sets the same ratio as SoundBufferPF_SetFrequency, so whichever call comes later holds.
  p.voice->SetFrequencyRatio(dsp.doppler, XAUDIO2_COMMIT_NOW);
  p.voice->SetOutputMatrix(MasterVoice(), dsp.sourceChannels, dsp.destinationChannels, matrix, XAUDIO2_COMMIT_NOW);
  if (p.submix) {
    const uint32_t c = dsp.sourceChannels;
    // The submix has as many channels as the voice, so its matrix is square: 4 entries for stereo,
    // all at the reverb level. The array is reused, which is why the mastering voice's matrix must
    // be applied first.
    for (uint32_t i = 0; i < c * c && i < 256; i++) matrix[i] = dsp.reverbLevel;
    p.voice->SetOutputMatrix(p.submix, c, c, matrix, XAUDIO2_COMMIT_NOW);
  }
  p.voice->SetOutputFilterParameters(MasterVoice(), &direct, XAUDIO2_COMMIT_NOW);
  if (p.submix) p.voice->SetOutputFilterParameters(p.submix, &reverb, XAUDIO2_COMMIT_NOW);
  return 0;
}

// Only stores the position, which X3DAudio reads at the next SoundBufferPF_Apply3D. The
// DirectSound path uses b->emitterPosition instead.
int SoundBufferPF_PlaceEmitter(SOUNDBUFFER* b, const Vec3F* position) {
  Part(b).emitter.position = X3dVector{position->x, position->y, position->z};
  return 0;
}

int SoundBufferPF_SetEmitterVelocity(SOUNDBUFFER* b, const Vec3F* velocity) {
  Part(b).emitter.velocity = X3dVector{velocity->x, velocity->y, velocity->z};
  return 0;
}

int SoundBufferPF_SetEmitterScale(SOUNDBUFFER* b, float radius) {
  Part(b).emitter.curveDistanceScaler = radius;
  return 0;
}

// Has to be called repeatedly, since the tail's end is found by comparing the clock with the
// stored state; -1 when there is no submix.
int SoundBufferPF_TickReverbTail(SOUNDBUFFER* b) {
  PlatformBuffer& p = Part(b);
  if (!XAudio2() || !p.submix) return -1;
  int switchOff = 0;
  const int answer = StepReverbTail(&p.tailState, &p.tailSince, p.playing != 0, QueryNowMilliCount(), &switchOff);
  if (switchOff) p.submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  return answer;
}

int ReverbPresetPF_Get(void* record, int preset) {
  if (!XAudio2()) return -1;
  // A null record only asks whether presets are available, and the preset number is not checked.
  // Otherwise the record must have room for 52 bytes.
  if (record == nullptr) return 0;
  if (preset < 0 || preset >= kReverbPresetCount) return -1;
  // Both layouts begin with the same 52 bytes; the 2.8 row's last field is not copied.
  if (g_SoundOut.xaudio2Version == 8)
    std::memcpy(record, &g_SoundOut.reverbPresets28[preset], 52);
  else
    std::memcpy(record, g_SoundOut.reverbPresets27[preset], 52);
  return 0;
}
