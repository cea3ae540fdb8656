// A side of ZkSoundOpusMoveBench (tests/native): the Ogg readers of an earlier commit. That
// commit's ZkSoundOgg.cpp (ZK_OGG_BASELINE_FILE, extracted by tools/opus-move-bench) is
// compiled beside this checkout's with every name that ZkSoundOgg.h declares suffixed by the
// commit (ZK_OGG_BASELINE): SoundConv_Opus_Seek_<commit> and so on. The commit's reader must
// keep this checkout's ZkSoundOgg.h and SoundConvertState.
#if !defined(ZK_OGG_BASELINE) || !defined(ZK_OGG_BASELINE_FILE)
#error "ZK_OGG_BASELINE and ZK_OGG_BASELINE_FILE name the earlier commit and its Ogg readers"
#endif
#define ZK_OGG_JOIN2(a, b) a##_##b
#define ZK_OGG_JOIN(a, b) ZK_OGG_JOIN2(a, b)

#define SoundConv_Vorbis_Open ZK_OGG_JOIN(SoundConv_Vorbis_Open, ZK_OGG_BASELINE)
#define SoundConv_Opus_Open ZK_OGG_JOIN(SoundConv_Opus_Open, ZK_OGG_BASELINE)
#define SoundConv_Vorbis_Step ZK_OGG_JOIN(SoundConv_Vorbis_Step, ZK_OGG_BASELINE)
#define SoundConv_Opus_Step ZK_OGG_JOIN(SoundConv_Opus_Step, ZK_OGG_BASELINE)
#define SoundConv_Vorbis_Bytes ZK_OGG_JOIN(SoundConv_Vorbis_Bytes, ZK_OGG_BASELINE)
#define SoundConv_Opus_Bytes ZK_OGG_JOIN(SoundConv_Opus_Bytes, ZK_OGG_BASELINE)
#define SoundConv_Vorbis_Seek ZK_OGG_JOIN(SoundConv_Vorbis_Seek, ZK_OGG_BASELINE)
#define SoundConv_Opus_Seek ZK_OGG_JOIN(SoundConv_Opus_Seek, ZK_OGG_BASELINE)
#define SoundConv_Opus_Damaged ZK_OGG_JOIN(SoundConv_Opus_Damaged, ZK_OGG_BASELINE)
#define SoundConv_Vorbis_Loop ZK_OGG_JOIN(SoundConv_Vorbis_Loop, ZK_OGG_BASELINE)
#define SoundConv_Vorbis_Close ZK_OGG_JOIN(SoundConv_Vorbis_Close, ZK_OGG_BASELINE)
#define SoundConv_Opus_Close ZK_OGG_JOIN(SoundConv_Opus_Close, ZK_OGG_BASELINE)
#define SoundConv_LoopFromComments ZK_OGG_JOIN(SoundConv_LoopFromComments, ZK_OGG_BASELINE)

#include ZK_OGG_BASELINE_FILE
