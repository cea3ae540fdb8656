# The fast paths of the decoders and converters against their plain forms: made-up and cut
# input, sizes around every switch between loops; results must agree byte for byte.
morvane_test(NAME ZkArchiveDecodeTest SOURCES ZkArchiveDecodeTest.cpp PURE)
morvane_test(NAME ZkCharAsciiRunTest SOURCES ZkCharAsciiRunTest.cpp PURE)
