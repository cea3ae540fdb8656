/* A stand-in for the Live2D Cubism Core: every entry point its .def file exports is this one
   function. Built in several variants by tests/ZkModelTests.cmake. */
int ZkCoreStubEntry(void) { return 0; }
