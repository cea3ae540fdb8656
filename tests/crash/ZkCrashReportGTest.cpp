// Puts the running test's name into the crash line (see ZkCrashReport.h).
#include <gtest/gtest.h>

#include <string>

#include "ZkCrashReport.h"

namespace {

// Keeps the crash line's test name current through a listener registered before main: "Suite.Name"
// while a test runs, none between tests.
class CrashNameListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    ZkCrashReportSetName(name.c_str());
  }
  void OnTestEnd(const testing::TestInfo&) override { ZkCrashReportSetName(nullptr); }
};

struct ListenerInstaller {
  // The listener list takes ownership and deletes the listener itself.
  ListenerInstaller() { testing::UnitTest::GetInstance()->listeners().Append(new CrashNameListener); }
};

const ListenerInstaller g_listenerInstaller;

}  // namespace
