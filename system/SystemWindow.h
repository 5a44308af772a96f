// A hidden top-level window, which is what receives the system's broadcasts, and the thread that serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "SystemTypes.h"

namespace sys {

constexpr Error kErrorClassAlreadyExists = 1410;
constexpr Error kErrorClassDoesNotExist = 1411;

// This is no std::thread because it must be possible to wait for its end with a time-out: while the module is being
// unloaded no thread can end, and a join would never return.
Error CloseWindowThread(Handle thread);
// Closing the handle of a thread that still runs abandons it.
using WindowThread = Owned<CloseWindowThread>;

// `body` must not throw.
Error StartWindowThread(std::function<void()> body, WindowThread& thread);
// False when the thread is still running after `milliseconds`.
bool WaitForWindowThread(Handle thread, uint32_t milliseconds);
uint32_t CurrentThreadId();

// The host's executable.
Error GetMainModule(Handle& module);

// Gives the message's result, or nothing to ask for the default processing. It must not throw.
using WindowProcedure = std::optional<intptr_t> (*)(uint32_t message, uintptr_t wParam);

// A class that redraws on resize, with the window colour as its background and no icon or cursor. There is one
// procedure in the module: the last one given serves every window.
Error RegisterWindowClass(Handle module, const std::u16string& className, const std::u16string& menuName,
                          WindowProcedure procedure);
Error UnregisterWindowClass(Handle module, const std::u16string& className);

// The window belongs to the calling thread and ends with it at the latest.
Error CreateHiddenWindow(Handle module, const std::u16string& className, const std::u16string& title, Handle& window);
// Serves the calling thread's messages, through the module's accelerator table if it has it, until the quit message.
void RunMessageLoop(Handle module, Handle window, const std::u16string& acceleratorTable);

bool WindowExists(Handle window);
// 0 for a window that is gone.
uint32_t WindowThreadId(Handle window);
Error PostQuit(uint32_t threadId);
Error PostClose(Handle window);

}  // namespace sys
