// A program for the tests of tools/wine. It notes its start in the file that it is given, in the current folder, and
// then ends with the status that it is given, aborts at once, crashes at once, or waits until it is ended.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace {
constexpr int kUsage = 2;
constexpr std::chrono::hours kLongerThanAnyTest{1};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return kUsage;
  std::ofstream(argv[1], std::ios::app) << "started\n";
  const std::string_view how = argv[2];
  if (how == "abort") std::abort();
  if (how == "crash") *static_cast<volatile int*>(nullptr) = 1;
  if (how == "wait") std::this_thread::sleep_for(kLongerThanAnyTest);
  return std::atoi(argv[2]);
}
