#include "SystemWindow.h"

#include <atomic>
#include <memory>
#include <new>

#include "WindowsApi.h"

namespace sys {

namespace {

using ThreadBody = std::function<void()>;

constinit std::atomic<WindowProcedure> g_Procedure{nullptr};

DWORD WINAPI RunThread(void* parameter) {
  const std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(parameter));
  (*body)();
  return 0;
}

LRESULT CALLBACK ServeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::optional<intptr_t> result = g_Procedure.load()(message, wParam);
  return result ? *result : DefWindowProcW(window, message, wParam, lParam);
}

HINSTANCE Instance(Handle module) { return static_cast<HINSTANCE>(module); }
HWND Window(Handle window) { return static_cast<HWND>(window); }

}  // namespace

Error CloseWindowThread(Handle thread) { return Check(CloseHandle(thread)); }

Error StartWindowThread(std::function<void()> body, WindowThread& thread) {
  // The new thread's to delete.
  auto* parameter = new (std::nothrow) ThreadBody(std::move(body));
  if (parameter == nullptr) return kErrorNotEnoughMemory;
  const Error error = Adopt(CreateThread(nullptr, 0, RunThread, parameter, 0, nullptr), thread);
  if (error != kOk) delete parameter;
  return error;
}

bool WaitForWindowThread(Handle thread, uint32_t milliseconds) {
  return WaitForSingleObject(thread, milliseconds) != WAIT_TIMEOUT;
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

Error GetMainModule(Handle& module) {
  module = GetModuleHandleW(nullptr);
  return Check(module != nullptr);
}

Error RegisterWindowClass(Handle module, const std::u16string& className, const std::u16string& menuName,
                          WindowProcedure procedure) {
  g_Procedure = procedure;
  const WNDCLASSEXW windowClass{
      .cbSize = sizeof(windowClass),
      .style = CS_HREDRAW | CS_VREDRAW,
      .lpfnWndProc = ServeMessage,
      .hInstance = Instance(module),
      .hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
      .lpszMenuName = Wide(menuName),
      .lpszClassName = Wide(className),
  };
  return Check(RegisterClassExW(&windowClass) != 0);
}

Error UnregisterWindowClass(Handle module, const std::u16string& className) {
  return Check(UnregisterClassW(Wide(className), Instance(module)));
}

Error CreateHiddenWindow(Handle module, const std::u16string& className, const std::u16string& title, Handle& window) {
  window = CreateWindowExW(0, Wide(className), Wide(title), WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(module), nullptr);
  return Check(window != nullptr);
}

void RunMessageLoop(Handle module, Handle window, const std::u16string& acceleratorTable) {
  // A table from a resource is not freed.
  HACCEL accelerators = LoadAcceleratorsW(Instance(module), Wide(acceleratorTable));
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (accelerators != nullptr && TranslateAcceleratorW(Window(window), accelerators, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool WindowExists(Handle window) { return IsWindow(Window(window)); }

uint32_t WindowThreadId(Handle window) { return GetWindowThreadProcessId(Window(window), nullptr); }

Error PostQuit(uint32_t threadId) { return Check(PostThreadMessageW(threadId, WM_QUIT, 0, 0)); }

Error PostClose(Handle window) { return Check(PostMessageW(Window(window), WM_CLOSE, 0, 0)); }

}  // namespace sys
