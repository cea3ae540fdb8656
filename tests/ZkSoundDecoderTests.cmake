# The decoding front end over real WAVE, Ogg Vorbis and Opus files (tests/fixtures/SoundDecoders,
# written by tools/sound-fixtures.py with their reference samples); pure, natively too with
# the sanitizers.
morvane_test(NAME ZkSoundDecoderTest SOURCES ZkSoundDecoderTest.cpp ZkSoundTestSupport.cpp PURE)
target_compile_definitions(ZkSoundDecoderTest PRIVATE MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
