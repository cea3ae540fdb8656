// Crash report of the Windows test programs: a crash (access violation, stack overflow, illegal
// instruction, division by zero, abort or a failed assert) ends the program at once with one
// line on stderr and a non-zero exit code, instead of waiting on Wine's crash dialog.
// Linking ZkCrashReport.cpp into a program installs it before main; the gtest part
// (ZkCrashReportGTest.cpp) adds the running test's name to the line.
#pragma once

// Sets the name put into the crash line; nullptr or "" for none. The text is copied.
void ZkCrashReportSetName(const char* name);
