// ZkSound: the sound handles and the sound system's spine. Three handle types (Sound,
// SoftSound, Music) with their records, the sound system's global state with its lists and
// locks, the start and end of the whole sound system, loading sounds into handles (whole
// PCM in memory or streamed while playing, with pitch and speed changes at load), playing,
// stopping and pausing Sounds, their playback settings and loop points, stream Sounds (up
// to three sources decoded into a ring that the sound thread keeps filled ahead of the play
// cursor), soft sounds (PCM the program can read and change, and soft-sound players fed
// piece by piece), the music stop, the beep buffers, the end of a sound capture and the
// in-memory WAVE image.
// Files: ZkSound.cpp (records, start and end), ZkSoundState.cpp (the global state, its
// tables, the output dispatchers), ZkSoundBuffer (buffers), ZkSoundMix (the
// mixer), ZkSoundBeep (beeps, capture), ZkSoundWave (WAVE images), ZkSoundStreamSource
// (stream sources and buffer creation), ZkSoundStream (refill, loops, position, seek),
// ZkSoundPlay (play, stop, pause, the two per-frame lists, stream priming), ZkSoundSettings
// (settings, conversion to a stream), ZkSoundLoop (loop points, the loop text file),
// ZkSoundLoad (loading into handles), ZkSoundSoft (soft sounds, players, music),
// ZkSoundSoftDsp (conversions, time stretch, resampling, pitch and speed at load, on
// SoftSounds; the arithmetic is ZkSoundDsp), ZkSoundConvert (decoders); the device side is
// ZkSoundOutput.h with its Windows half.
// Pure code (no Windows header). Depends on: ZkHandle, ZkThread, ZkMemory, ZkLog, ZkStream,
// ZkFile (file streams, capture file), ZkRingBuffer, ZkSystemClock, ZkASyncLoad, ZkChar.
#pragma once

#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkMath.h"
#include "ZkRingBuffer.h"
#include "ZkSoundBuffer.h"
#include "ZkSoundConvert.h"
#include "ZkSoundDsp.h"
#include "ZkSoundMix.h"
#include "ZkSoundOutput.h"
#include "ZkStream.h"
#include "ZkThread.h"

constexpr int SOUND_COPY_LIMIT = 10;      // buffer copies of one Sound
constexpr int STREAM_SOURCE_LIMIT = 3;    // sources of one stream Sound
constexpr int STREAM_SOURCE_SLOTS = 4;
constexpr int SOUND_MAX_COUNT = 32768;
constexpr int SOFTSOUND_MAX_COUNT = 8192;
constexpr int MUSIC_MAX_COUNT = 256;
// The write offset of a stream ring that has not been primed.
constexpr int32_t STREAM_NOT_PRIMED = -800;
// Beep buffers: mono 16-bit 44100 Hz, half a second, refilled 5512 frames at a time.
constexpr int BEEP_BUFFER_COUNT = 3;
constexpr uint32_t BEEP_BUFFER_FRAMES = 22050;
constexpr uint32_t BEEP_FILL_FRAMES = 5512;
// Bytes of a sound capture file's header.
constexpr int CAPTURE_HEADER_BYTES = 46;

// Play types.
enum SoundPlayType : int32_t {
  SOUND_PLAY_WAIT = 0,   // play and wait until the sound has ended
  SOUND_PLAY_BACK = 1,   // start and return at once
  SOUND_PLAY_LOOP = 3,   // start looping and return at once
};

// Stream source kinds.
enum StreamSourceKind : int32_t {
  STREAM_SOURCE_DECODED = 0,  // a WAVE image of the whole decoded PCM, in memory
  STREAM_SOURCE_MEMORY = 2,   // a copy of the file image, decoded while playing
  STREAM_SOURCE_FILE = 3,     // the caller's stream itself, decoded while playing
};

// Reverb parameters of a Sound (XAudio2 output only; 52 bytes).
struct SoundReverbParam {
  float wetDryMix;
  uint32_t reflectionsDelay;
  uint8_t bytes[12];  // reverb and rear delay, positions, diffusions, EQ gains and cut-offs
  float values[8];    // room filter, gains, decay time, density, room size
};

struct StreamSoundSource {
  // 0..127 extra plays before the next source; -1 endless (back to the loop point at every
  // end); other negative values play once.
  int8_t repeatCount;
  int32_t kind;       // StreamSourceKind
  void* data;         // owned (kinds 0 and 2), null for kind 3
  uint64_t dataSize;
  StreamRef dataStream;  // over `data` (kinds 0 and 2)
  int64_t loopPoint;     // sample an endless source returns to
  int64_t loopJumpSample;  // sample at which the source counts as ended; -1 none
  SoundConvertState decoder;
};

// Where a stream stands: what a move changes of it.
struct StreamPlace {
  uint64_t playedPosition;
  int64_t sourceBytePosition;
  int32_t currentSource;
  int32_t repeatCounter;
  uint8_t active;
  uint8_t wrapPending;
  uint8_t ended;
  uint8_t endPlayed;
  uint8_t landed;
  int64_t landingByte;
};

struct SoundRecord {
  HandleHeader header;
  HandleListNode node3D;  // in the 3D-sound list
  int32_t is3D;
  int32_t in3DPlayingList;
  HandleListNode playingNode3D;
  int32_t deleteWhenFinished;
  HandleListNode finishedNode;
  int32_t keepOnDeleteAll;
  int32_t copyCount;  // 0..10
  int32_t pausedByDeactivation[SOUND_COPY_LIMIT];
  int32_t wasPlayingAtDeactivation[SOUND_COPY_LIMIT];
  SOUNDBUFFER copies[SOUND_COPY_LIMIT];
  D_WAVEFORMATEX format;
  int32_t kind;  // 0 normal, 1 stream
  int32_t streamPlayType;
  int32_t streamBufferOwner;   // the Sound whose ring this one plays through; -1 its own
  int32_t streamBufferUsers;   // other Sounds that play through this one's ring
  int32_t streamBufferHolder;  // the Sound that plays through this (own) ring now; -1 none
  int32_t deletePending;       // a delete waits for the last user
  uint32_t ringSize;           // bytes
  int32_t writeOffset;         // STREAM_NOT_PRIMED before the prime
  int32_t guardBoundary;
  StreamSoundSource sources[STREAM_SOURCE_SLOTS];
  uint8_t sourceOpenedBySystem[STREAM_SOURCE_SLOTS];
  int32_t sourceCount;
  int32_t currentSource;
  int32_t repeatCounter;
  int64_t sourceBytePosition;  // bytes decoded from the current source
  int32_t fileStream;          // the first source reads a file while playing
  // Sample frames of all sources together; -1 when a decoder cannot tell its length.
  int64_t totalSamples;
  uint64_t playedPosition;  // bytes of the Sound's PCM the cursor has passed
  uint32_t lastCursor;
  uint8_t active;       // the sound thread refills the Sound
  uint8_t tail;         // the last source has ended; silence is being written
  uint8_t wrapPending;  // a loop jump is in the ring ahead of the cursor
  // The last source's end has been written into the ring (the tail, or loop play's jump to the
  // first source): what follows it there was written for the kind of play of that time.
  uint8_t ended;
  // The cursor has played through that end in loop play (it passed the jump to the first
  // source) since the stream last started from a place of its own: a play from the top, a
  // move by the program, or a start over. endWrapAhead: while that jump lies ahead of the
  // cursor, its place among the pending jumps (1 the first), else 0.
  uint8_t endPlayed;
  int32_t endWrapAhead;
  // The current source went on at a landing of the source-advance step (its loop point, its
  // start again, the next source) and has not been moved since; landingByte is its byte position
  // there. A loop jump at or before that landing is not met again until the next landing: a
  // jump set at or before its own loop point would otherwise make a loop of no frames, and the
  // refill would write nothing into the ring the cursor plays.
  uint8_t landed;
  int64_t landingByte;
  uint64_t wrapBase;    // played position of the first byte after the pending jump
  uint32_t endOffset;   // ring offset just past the last real data
  uint32_t cursorAtEnd;
  uint32_t wrapOffset;  // ring offset of the first byte after the pending jump
  // Jumps of one loop follow each other a period apart, each to the same base: while
  // wrapPending, wrapCount of them lie ahead of the cursor, the first at wrapOffset and the
  // others every wrapPeriod bytes after it (0 while there is only one).
  int32_t wrapCount;
  uint32_t wrapPeriod;
  // Where the stream stood before a move that no prime has taken yet (moveHeld 1): a move
  // the decoder refuses at the prime leaves it there.
  uint8_t moveHeld;
  StreamPlace placeBeforeMove;
  HandleListNode streamNode;  // in the stream-sound list
  uint32_t pcmSize;           // normal Sound: bytes of the decoded data
  void* pcmData;
  int32_t* pcmRefCount;       // shared by every Sound that shares the data
  int32_t duplicate[SOUND_COPY_LIMIT];
  int32_t currentCopy;
  int32_t reverbOn;
  SoundReverbParam reverb;
  int32_t volume[8];     // hundredths of a decibel
  int32_t volume255[8];  // 0..255
  int32_t pan;
  int32_t frequency;  // 0 = the data's own rate
  Vec3F position3D;
  float radius3D;
  Vec3F velocity3D;
  int32_t speedFlag;
  float speedFactor;
  // One-shot settings of the next play.
  uint8_t nextVolumeSet[8];
  uint8_t nextPanSet;
  uint8_t nextFrequencySet;
  uint8_t nextPositionSet;
  uint8_t nextRadiusSet;
  uint8_t nextVelocitySet;
  int32_t nextVolume[8];
  int32_t nextPan;
  int32_t nextFrequency;
  Vec3F nextPosition;
  float nextRadius;
  Vec3F nextVelocity;
};

struct SoftSoundRecord {
  HandleHeader header;
  int32_t player;  // 1 soft-sound player, 0 PCM data in memory
  D_WAVEFORMATEX format;
  int64_t sampleCount;  // PCM data
  void* data;           // PCM data, owned
  HandleListNode playerNode;  // player: in the soft-sound player list
  int32_t queuedFrames;       // frames in the ring not yet written into the buffer
  RingBuffer ring;            // data waiting to be played
  int32_t pausedByDeactivation;
  int32_t wasPlayingAtDeactivation;
  SOUNDBUFFER buffer;
  int32_t bufferBytes;     // L: one second of data
  uint32_t writeOffset;    // W: where the next refill writes
  int32_t endPosition;     // S: where the queued data ran out and silence began; -1 none
  int32_t lastPlayCursor;  // P0
  int32_t endPassed;       // E: the play cursor has passed S
  // About 0.2 s and 0.047 s of data (the second is the refill lead D), whole frames.
  int32_t leadBytes[2];
  uint32_t playing;  // only a playing player is refilled
};

struct MusicRecord {
  HandleHeader header;
  int32_t playing;
  uint32_t started;
  int32_t volume;  // 255 after init
  void* midiData;  // owned; cleared before it is freed
  uint64_t midiSize;
  void* segment;   // the platform's segment
};

// The parameters of one load (80 bytes; queued loads carry a copy).
struct LoadSoundParam {
  int32_t keepOnDeleteAll;
  int32_t is3D;
  int32_t createType;  // 0 normal, 2 stream over a memory image, 3 stream read from the file
  int32_t pitchFlag;
  float pitchRate;
  int32_t speedFlag;
  float speedRate;
  int64_t loopStartTime;
  int64_t loopStartSample;
  int64_t loopEndTime;
  int64_t loopEndSample;
  int32_t ignoreFileLoopTags;
  int32_t decoderFlags;       // SoundConvertFlag bits
  int32_t vorbisSampleBytes;  // 2
  int32_t vorbisAltReader;
};
static_assert(sizeof(LoadSoundParam) == 80, "LoadSoundParam travels as 80 bytes");

struct BeepBufferRecord {
  SOUNDBUFFER buffer;
  uint32_t writeFrame;    // next frame to write; wraps at BEEP_BUFFER_FRAMES
  int32_t patternIndex;   // next pattern sample
  int32_t patternLength;  // samples
  int16_t* pattern;       // owned
  int32_t volumeRestorePending;
  int32_t volumeRestoreTime;  // QueryNowMilliCount
  int32_t stopPending;
  int32_t stopTime;
};

struct SoundListener {
  Vec3F position;
  Vec3F front;
  Vec3F velocity;
  float innerAngle;   // radians
  float outerAngle;
  float innerVolume;
  float outerVolume;
  Vec3F sideAxis;
};

struct SoundSystemState {
  int32_t initialised;
  int32_t outputRate;  // asked of the device; 44100 when 0 at start
  SoundListener listener;
  HandleListNode list3DHead, list3DTail;
  HandleListNode streamListHead, streamListTail;
  HandleListNode playerListHead, playerListTail;
  HandleListNode finishedListHead, finishedListTail;
  HandleListNode playing3DHead, playing3DTail;
  PlainListNode mixListHead, mixListTail;  // the mixer's playing buffers
  TracedCriticalSection lock3D;
  TracedCriticalSection mixerLock;
  TracedCriticalSection streamLock;
  TracedCriticalSection playingLock;
  int32_t locksMade;  // the four locks exist
  MixerOutputFormat outputFormat;
  int32_t selfMixing;
  SoundMixerState mixer;
  int32_t midiMode;
  int32_t musicMasterVolume;
  int32_t speakerChannels;
  int32_t beepActive;
  int32_t currentBeep;
  int32_t beepExtra;
  BeepBufferRecord beeps[BEEP_BUFFER_COUNT];
  int32_t capturing;
  int32_t capturedFrames;
  void* captureFile;
  LoadSoundParam loadSettings;  // what InitLoadSoundParam copies (is3D: the 3D setting)
  // The current music: a handle (0 none) and its kind (1 a Sound, else a Music handle).
  // Nothing in the library starts a music yet, so it stays 0.
  int32_t currentMusic;
  int32_t currentMusicKind;
  // While set, the platform's MIDI notification plays a music that ends again.
  int32_t midiLoop;
  int16_t sineTable[SOUND_SINE_TABLE_SIZE];  // sin(2 pi i / 65536) x 16384, truncated
  int32_t resampleWeights[SOUND_RESAMPLE_WEIGHT_COUNT];  // from the sine table
  int16_t table8to16[256];                   // unsigned 8-bit to signed 16-bit
};

extern SoundSystemState g_SoundSystem;

// --- Start and end (ZkSound.cpp) ------------------------------------------------------------

// 0, or -1 when the sound system runs already or a step fails (the partial start is undone).
int InitializeSoundSystem();
// Frees whatever exists; 0, or -1 when ending the output fails. Safe to call again.
int TerminateSoundSystem();
int InitSoundRecord(HandleHeader* record);
int InitMusicRecord(HandleHeader* record);
// 1 keeps a stream Sound whose ring other Sounds still play through.
int DeleteSoundRecord(HandleHeader* record);
int DeleteSoftSoundRecord(HandleHeader* record);
int DeleteMusicRecord(HandleHeader* record);
int InitLoadSoundParam(LoadSoundParam* param);
// The length of a Sound in milliseconds, -1 when unknown or for a bad handle.
int64_t GetSoundLengthTime(int soundHandle);
// A stream Sound's played position in bytes, brought up to date; -1 on error.
int64_t GetStreamSoundPlayedBytes(int soundHandle);
// The sound record of a handle (any load state), or null.
SoundRecord* GetSoundRecord(int handle);
// The same, null while the Sound is still loading.
SoundRecord* GetLoadedSoundRecord(int handle);
// The Sound handle check with the in-worker rule: a loading Sound passes only in a worker.
SoundRecord* CheckSoundHandle(int handle, int inWorker);
// The locks of the Sound and SoftSound types.
TracedCriticalSection* SoundTypeLock();
TracedCriticalSection* SoftSoundTypeLock();
// Builds the sine table, the resampler's weights and the 8-to-16-bit table.
void BuildSoundTables(SoundSystemState* state);
// Milliseconds of `samples` frames at `rate` Hz, and whole frames of `milliseconds` at
// `rate` Hz (both with a 128-bit product and quotient); 0 for a rate of 0.
uint64_t ConvertSamplesToMs(uint64_t samples, uint64_t rate);
uint64_t ConvertMsToSamples(uint64_t rate, uint64_t milliseconds);

// --- Beeps and capture (ZkSoundBeep.cpp) ----------------------------------------------------
int CreateBeepBuffers();
int FillBeepBuffer(int index);
int ReleaseBeepBuffers();
// Keeps the playing beep buffers filled and runs their timed actions; `now` is the clock.
void ServiceBeepBuffers(int now);
// Writes the capture file's header and closes it; -1 when no capture runs.
int FinishCaptureFile();
// The 46-byte header of a capture of `frames` frames.
void BuildCaptureHeader(uint8_t* header, int32_t frames);

// --- In-memory WAVE image (ZkSoundWave.cpp) ---------------------------------------------------
// A RIFF WAVE file (RF64 when it would not fit 32-bit sizes) around the PCM, in a new
// MemAlloc block the caller frees. 0, or -1 (format not sound, sizes out of range, no memory).
int CreateTempWaveFileImage(void** outImage, uint64_t* outSize, const void* format, int formatSize,
                            const void* pcm, uint64_t pcmSize);
// The image size for `pcmSize` bytes of PCM and a `formatSize`-byte format block: the RIFF
// form when it fits 32 bits, else the RF64 form; 0 when even that overflows.
uint64_t WaveFileImageSize(uint64_t pcmSize, int formatSize);

// --- Stream sources and buffers (ZkSoundStreamSource.cpp) -----------------------------------
int AddSreamSound(LoadSoundParam* param, const StreamRef* stream, int repeat, int soundHandle, int kind,
                  int* mayClose, int shareHandle, int inWorker);
int AddStreamSoundFromFile(LoadSoundParam* param, const ZkWChar* path, int repeat, int soundHandle, int kind,
                           int shareHandle, int inWorker);
int AddStreamSoundFromMemImage(LoadSoundParam* param, const void* image, uint64_t size, int repeat, int soundHandle,
                               int kind, int shareHandle, int inWorker);
int CreateSoundHandleBuffers(const D_WAVEFORMATEX* format, uint32_t bytes, int streamFlag, int copyCount,
                             int soundHandle, int duplicateOf, int inWorker);
int ReadWholeStreamToMemory(const StreamRef* stream, void** outData, uint64_t* outSize);
int ClaimStreamSoundBuffer(int soundHandle, SoundRecord* record, SOUNDBUFFER** outBuffer);
// The record whose copy 0 is the ring a stream Sound plays through: the Sound itself, or the
// Sound whose ring it borrows (null when that one is gone). The ring's pause by a
// deactivation is kept in this record's first paused and was-playing flags.
SoundRecord* StreamRingRecord(SoundRecord* record);
// Bytes of a stream ring for a format (13 s for a file stream, else 1 s, and at least
// kStreamRingMinFrames frames).
constexpr uint64_t kStreamRingMinFrames = 8;
uint32_t StreamRingBytes(const D_WAVEFORMATEX* format, int fileStream);

// --- Stream refill, loops and position (ZkSoundStream.cpp) ----------------------------------
// A span of the ring locked for writing during one refill.
struct StreamWriteLock {
  uint32_t start;
  uint8_t* region1;
  uint32_t length1;
  uint8_t* region2;
  uint32_t length2;
  uint32_t written1;
  uint32_t written2;
  uint32_t free1;
  uint32_t free2;
};

// The refill amounts of a stream Sound's format. Below 8 frames a second the seconds they
// stand for round to nothing: every amount is then at least a frame, the look-ahead and the
// prime at least two (the mixer's interpolation reads the frame after the cursor too), and
// the look-ahead leaves a chunk and a frame of the ring free, so that a ring is never heard
// before it is written and a write never reaches the frame being played.
struct StreamAmounts {
  uint32_t prime;      // P
  uint32_t lookAhead;  // L
  uint32_t target;     // t, in 1/256 s
  uint32_t chunk;      // C
};
StreamAmounts ComputeStreamAmounts(const D_WAVEFORMATEX* format, int fileStream);
// Seeks a stream source's decoder to exactly this frame (the front end leaves seeks within
// 16 bytes of where the decoder stands alone); 0, or -1 when a seek is refused.
int SeekStreamDecoder(SoundConvertState* decoder, int64_t sample);

int ProcessAllStreamSounds();
int RefillStreamSound(int soundHandle, int inWorker);
// The refill's work on a Sound whose handle was checked and whose lock is held.
int RefillStreamSoundLocked(int soundHandle, SoundRecord* record);
int UpdateStreamPlayPosition(int soundHandle, int64_t cursor, int inWorker);
int UpdateStreamPlayPositionOf(int soundHandle, SoundRecord* record, int64_t cursor);
int AdvanceStreamSource(SoundRecord* record, StreamWriteLock* lock, uint32_t cursor);
uint32_t DecodeIntoStreamLock(StreamWriteLock* lock, SoundConvertState* decoder, uint32_t count);
void FillStreamLockSilence(SoundRecord* record, StreamWriteLock* lock, uint32_t count);
int SetStreamSoundCurrentPosition(int64_t position, int soundHandle, int inWorker);
// The stream seek's work on a Sound whose lock is held and whose position StreamSeekAllowed
// takes: the stream stands at `position`, not active, so that the next prime writes its ring
// from there (the first such move since the last prime keeps where it stood before).
void MoveStreamLocked(SoundRecord* record, int64_t position);
// After a move the decoder refused at the prime (the decoder stands where it stood): the
// stream goes back to where it stood before the move (its ring, when it was active, still
// holds what follows). false when no move was held.
bool ReturnToPlaceBeforeMove(SoundRecord* record);
// A stream in its tail whose cursor has played past the last data (also one that met its
// end before any data, moved to its very end) ends as every played sound does: the ring
// stops and the Sound is rewound to its start, not active; a ring paused by a deactivation
// is then not started again by the activation. Whether it ended.
bool EndStreamIfPlayedOut(SoundRecord* record, SOUNDBUFFER* ring);
// Whether the stream seek takes this byte position: a stream of at most one source and a
// position from 0 to its length.
bool StreamSeekAllowed(const SoundRecord* record, int64_t position);
// After a seek the decoder refused (it stays where it was): the positions in the current
// source become the decoder's and the played position moves with them; no loop jump is
// pending any more.
void FollowRefusedStreamSeek(SoundRecord* record, const SoundConvertState* decoder);
int SetStreamSoundPlayTime(int64_t milliseconds, int soundHandle);

// --- Play, stop, pause (ZkSoundPlay.cpp) ----------------------------------------------------
int PlaySoundHandle(int soundHandle, int playType, int topPosition);
int PlayStreamSoundHandle(int soundHandle, int playType, int topPosition);
int SelectSoundPlayBuffer(SoundRecord* record, int topPosition);
int CheckSoundPlaying(int soundHandle);
int CheckStreamSoundPlaying(int soundHandle);
int StopSoundHandle(int soundHandle);
int StopStreamSoundHandle(int soundHandle);
int PauseAllSounds(int deactivate);
int ProcessPlayingBufferCycles();
int DeleteFinishedSounds();
int CreateSoundHandle(int is3D, int keepOnDeleteAll, int inWorker);
int PrimeStreamSound(int soundHandle, int inWorker);
int SelectStreamPlayBuffer(int soundHandle, SoundRecord* record, int playType, int topPosition,
                           SOUNDBUFFER** outRing);
// Starts the prepared ring of a stream Sound (under the Sound lock), or ends the Sound at
// once when nothing is left to play; 0, or -1 when the ring cannot start.
int StartStreamRing(int soundHandle, SoundRecord* record, SOUNDBUFFER* ring);
// The frequency a play hands to a buffer: with the speed flag, times the speed factor
// (single precision, truncated, saturated to the int range).
int32_t SoundPlayFrequency(const SoundRecord* record, int32_t frequency);

// --- Settings and conversion to a stream (ZkSoundSettings.cpp) ------------------------------
// Each requires a running output and a loaded Sound; -1 on error. The getters read the
// buffer the Sound plays through (a stream's ring, else the copy the last play used).

// The channel's level + 10000 (0 silent .. 10000 full).
int GetSoundChannelVolume(int channel, int soundHandle);
int GetSoundFrequency(int soundHandle);
int GetSoundPan(int soundHandle);
// The play position in bytes.
int64_t GetSoundCurrentPosition(int soundHandle);
// The length in sample frames (a loading Sound only inside a load job).
int64_t GetSoundTotalSamples(int soundHandle, int inWorker);
// Volume 0..10000 (stored as level volume - 10000, limited to -10000..+10000) for every
// channel.
int SetSoundVolume(int volume, int soundHandle);
int SetSoundPan(int pan, int soundHandle);
// Hz; -1 or 0 for the data's own rate.
int SetSoundFrequency(int frequency, int soundHandle);
int SetSoundCurrentPosition(int64_t position, int soundHandle);
int SetSoundPlayTime(int64_t milliseconds, int soundHandle);
// The stream seek of a stream Sound; a stream that plays goes on from the new position.
int SeekStreamSound(int64_t position, int soundHandle, int inWorker);
// Turns a normal Sound into a stream Sound over its own PCM under the same handle, keeping
// its position, frequency, pan and channel 0's volume. 0 (also for a stream), -1.
int ConvertSoundToStream(int soundHandle);

// --- Loop points and the loop text file (ZkSoundLoop.cpp) -----------------------------------
// The setters turn a normal Sound into a stream Sound (not inside a load job); -1 removes a
// position. 0 or -1. Playback that reaches the jump (from before it, or standing at or past it
// after a move) goes on at the loop point (without one: the Sound's end). A jump at or before
// the loop point is not met again where the loop lands: the Sound plays on from the loop point
// to its end and goes on at the loop point there.
int SetSoundLoopRangeSamples(int64_t start, int64_t end, int soundHandle, int inWorker);
int SetSoundLoopRangeTime(int64_t start, int64_t end, int soundHandle, int inWorker);
int SetSoundLoopPointSample(int64_t sample, int soundHandle, int inWorker);
int SetSoundLoopJumpSample(int64_t sample, int soundHandle, int inWorker);
int SetSoundLoopPointTime(int64_t milliseconds, int soundHandle, int inWorker);
int SetSoundLoopJumpTime(int64_t milliseconds, int soundHandle, int inWorker);
// The loop text file of a sound file: the name up to the last '.' of its file part, then
// "_loop.txt", into `outBytes` bytes; a name that does not fit whole is left empty. 0.
int MakeLoopTextFileName(const ZkWChar* soundFileName, ZkWChar* out, size_t outBytes);
// The loop of a loop text file; 0 with both outputs written (either may be null), -1 with
// neither.
int ReadLoopTextFile(const ZkWChar* fileName, int64_t* outStart, int64_t* outEnd);
// The same on the bytes of such a file.
int ParseLoopTextBytes(const void* bytes, size_t size, int64_t* outStart, int64_t* outEnd);

// --- Loading sounds into handles (ZkSoundLoad.cpp) ------------------------------------------
struct ASyncLoadRecord;

// A new Sound from a file (queued when `queued` outside a load job); the handle or -1.
int LoadSoundFileToHandle(LoadSoundParam* param, const ZkWChar* fileName, int bufferCount, int shareHandle,
                          int queued, int inWorker);
int SetupSoundHandleFromFile(LoadSoundParam* param, int soundHandle, const ZkWChar* fullName, int bufferCount,
                             int shareHandle, int inWorker);
// From a sound file image in memory: with `createNew` the new handle, else 0; -1.
int LoadSoundFromMemImage(LoadSoundParam* param, int createNew, int soundHandle, const void* image, uint64_t size,
                          int bufferCount, int shareHandle, int queued, int inWorker);
int LoadSoundMemByMemImageBase(LoadSoundParam* param, int soundHandle, const void* image, uint64_t size,
                               int bufferCount, int shareHandle, int inWorker);
void SoundFileLoadJob(ASyncLoadRecord* record);
void SoundImageLoadJob(ASyncLoadRecord* record);
// Packs a job's arguments at *offset (a null block only counts the bytes); 0, or -1 when
// they cannot be packed.
typedef int (*SoundJobPacker)(uint8_t* block, int32_t* offset, const void* args);
// Queues a load job for `handle` and raises its load count; 0, or -1 when the record cannot
// be made or queued (nothing is left behind).
int QueueSoundLoadJob(int handle, void (*job)(ASyncLoadRecord*), SoundJobPacker pack, const void* args);
// A file name in the char format as wchar_t text in `out`; 0, or -1 when it does not
// convert whole or does not fit.
int WidenSoundFileName(const char* fileName, ZkWChar* out, size_t outBytes);
// The public forms (Morvane.h): the current load settings, share handle -1, queued when
// asynchronous loading is on.
int LoadSoundFileToHandle(const char* fileName, int bufferCount);
int LoadSoundFromMemImage(const void* image, int64_t size, int bufferCount);
int SetSoundLoopRangeSamples(int64_t start, int64_t end, int soundHandle);
int SetSoundLoopRangeTime(int64_t start, int64_t end, int soundHandle);

// --- Soft sounds, players and music (ZkSoundSoft.cpp) ---------------------------------------
// Sets a SoftSound up as PCM data (`sampleCount` frames, not cleared) or as a player. 0, -1.
int AddSoftSoundData(int softSound, int player, int channels, int bits, int rate, int isFloat,
                     int64_t sampleCount);
// A new SoftSound decoded from a file (queued when asynchronous loading is on), or -1.
int LoadSoftSoundFile(const ZkWChar* fileName);
int LoadSoftSoundFile(const char* fileName);
// From a file (image null) or a memory image (name null); the handle or -1.
int LoadSoftSoundToHandle(const LoadSoundParam* param, const ZkWChar* fileName, const void* image, uint64_t size,
                          int queued);
int LoadSoftSoundData(const LoadSoundParam* param, int softSound, const ZkWChar* fileName, const void* image,
                      uint64_t size);
// New PCM SoftSounds, contents not cleared (queued when asynchronous loading is on).
int CreateBlankSoftSound(int channels, int bits, int rate, int64_t sampleCount, int isFloat);
int CreateBlankSoftSoundLike(int formatSoftSound, int64_t sampleCount);
int CreateSoftSoundHandle(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                          int formatSoftSound, int queued);
int SetupSoftSoundHandle(int softSound, int player, int channels, int bits, int rate, int64_t sampleCount,
                         int isFloat, int formatSoftSound);
// Deletes a SoftSound that is no player; -1 for a player or a bad handle.
int ReleaseSoftSound(int softSound);
// The sound step of every playing player (the caller holds the SoftSound type lock).
int ProcessAllSoftSoundPlayers();
int ProcessSoftSoundPlayer(SoftSoundRecord* player);
int PauseSoftSoundPlayers(int deactivate);
// Queues the whole frames of `bytes` bytes into a player; 0, -1.
int AddSoftSoundPlayerData(int softSound, const void* data, int64_t bytes);
// Starts a player: its buffer loops and the sound step refills it. 0, -1.
int StartSoftSoundPlayer(int softSound);
int CheckMusicPlaying(int musicHandle);
int StopMusicHandle(int musicHandle);
int StopCurrentMusic();
int ProcessMusicHandles();
void SoftSoundLoadJob(ASyncLoadRecord* record);
void SoftSoundCreateJob(ASyncLoadRecord* record);
// The SoftSound record of a handle (any load state), or null.
SoftSoundRecord* GetSoftSoundRecord(int handle);
// The creations and loads of the sound system's own working SoftSounds: at once, never
// queued, and without waiting for the window (they may run on a load worker). The handle
// or -1.
int CreateSoftSoundNow(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                       int formatSoftSound);
int LoadSoftSoundNow(const LoadSoundParam* param, const ZkWChar* fileName, const void* image, uint64_t size);

// --- Sample processing of SoftSounds (ZkSoundSoftDsp.cpp) -----------------------------------
// Source first; 0, or -1 (nothing written) for bad handles, players, unequal lengths or
// channel counts, or formats that do not fit.
int ConvertSoftSoundPcmToFloat(int source, int dest);
int ConvertSoftSoundFloatToPcm(int source, int dest);
int CopySoftSoundSamples(int source, int dest);
// Source and destination of one format and different lengths; 0 also for a layout that is
// not handled (nothing written).
int TimeStretchSoftSound(int source, int dest);
int ResampleSoftSound(int source, int dest);
// The frames of a loaded SoftSound that is no player, else -1.
int64_t GetSoftSoundSampleCount(int softSound);
// The pitch and speed change of a load: 0, or -1 .. -7 (the failing step).
int LoadSoundWithPitchAndSpeed(int soundHandle, const LoadSoundParam* param, int softSound, int bufferCount,
                               int inWorker);
