// A program for the tests of tools/wine. It notes its start in the file that it is given, in the current folder, and
// says so on standard error. Then it ends with the status that it is given, aborts at once, crashes at once, waits
// until it is ended, starts a copy of itself that waits and waits too, or ends with the number that it reads from
// standard input. Given a third argument, it instead writes that many numbered lines to standard error and ends with 0;
// writes that text as the first line of its standard error, before its start, and ends with 1; or sleeps for that many
// seconds in Sleep, which asks nothing of Wine's server, and ends with 0.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {
constexpr int kUsage = 2;
constexpr int kCannotStartCopy = 4;
constexpr int kSaid = 1;
constexpr std::chrono::hours kLongerThanAnyTest{1};

// A copy of this program, noting its start in the same file, that waits. Its handles are not kept: it is left to run.
bool StartWaitingCopy(const char* file) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return false;
  std::string commandLine = "\"" + std::string(self, length) + "\" " + file + " wait";
  STARTUPINFOA startup{.cb = sizeof(startup)};
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

void NoteStart(const char* file) {
  std::ofstream(file, std::ios::app) << "started\n";
  std::cerr << file << " started" << std::endl;
}

// The modes with an argument.
int Run(const char* file, std::string_view how, const char* argument) {
  if (how == "says") {
    std::cerr << argument << std::endl;
    NoteStart(file);
    return kSaid;
  }
  NoteStart(file);
  if (how == "lines") {
    // Through the C library's buffer, as a program that writes much would.
    for (long line = 1, lines = std::atol(argument); line <= lines; ++line) std::fprintf(stderr, "line %ld\n", line);
    return 0;
  }
  if (how == "sleeps") {
    Sleep(static_cast<DWORD>(std::atol(argument)) * 1000);
    return 0;
  }
  return kUsage;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return Run(argv[1], argv[2], argv[3]);
  if (argc != 3) return kUsage;
  NoteStart(argv[1]);
  const std::string_view how = argv[2];
  if (how == "abort") std::abort();
  if (how == "crash") *static_cast<volatile int*>(nullptr) = 1;
  if (how == "spawn" && !StartWaitingCopy(argv[1])) return kCannotStartCopy;
  if (how == "wait" || how == "spawn") std::this_thread::sleep_for(kLongerThanAnyTest);
  if (how == "read") {
    int status = kUsage;
    std::cin >> status;
    return status;
  }
  return std::atoi(argv[2]);
}
