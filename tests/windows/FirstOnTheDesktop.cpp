// Each test process joins the desktop before its tests start programs.
//
// The first process on a desktop that has no window yet starts Wine's desktop process, which gets a copy of that
// process's standard handles and keeps it while the desktop has users. Started by a program of a test, it would hold
// the files in the test's folder that take the program's output, so that the folder could not be removed when the
// program ended. Started by the test process, it holds only what the test process was given.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

class FirstOnTheDesktop : public testing::Environment {
 public:
  void SetUp() override { GetDesktopWindow(); }
};

const testing::Environment* const kFirstOnTheDesktop = testing::AddGlobalTestEnvironment(new FirstOnTheDesktop);

}  // namespace
