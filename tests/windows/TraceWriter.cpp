// Writes one error record and one information record for each of two modules. Fails when a call does.
#include "DebugTrace.h"

int main() {
  DebugHandle_t* modules[2] = {};
  if (DebugRegisterModule("First", &modules[0]) != STATUS_SUCCESS) return 1;
  if (DebugRegisterModule("Second", &modules[1]) != STATUS_SUCCESS) return 1;
  int number = 0;
  for (DebugHandle_t* module : modules) {
    if (DebugTrace(module, __FILE__, "InitFoo", 120, TRACE_ERROR, "\nfailed %d", ++number) != STATUS_SUCCESS) return 1;
    if (DebugTrace(module, __FILE__, "InitFoo", 121, TRACE_INFO, "fine") != STATUS_SUCCESS) return 1;
  }
  for (DebugHandle_t* module : modules) DebugUnRegisterModule(module);
  return 0;
}
