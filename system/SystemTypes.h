// What all the interfaces to the operating system share: error numbers and owned handles.
//
// Each System*.h header declares one service as plain functions. They are implemented twice, by system/windows/ and
// by the simulator, and a program links one of the two. They hold no policy: no retry, no time-out, no message.
// Any thread may call them.
#pragma once

#include <cstdint>
#include <utility>

namespace sys {

// Windows' own number for what went wrong: a last-error code, or the status of the service that was called.
using Error = uint32_t;

constexpr Error kOk = 0;
constexpr Error kErrorFileNotFound = 2;
constexpr Error kErrorPathNotFound = 3;
constexpr Error kErrorAccessDenied = 5;
constexpr Error kErrorInvalidHandle = 6;
constexpr Error kErrorNotEnoughMemory = 8;
constexpr Error kErrorGeneralFailure = 31;
constexpr Error kErrorInvalidParameter = 87;
constexpr Error kErrorInsufficientBuffer = 122;
constexpr Error kErrorProcedureNotFound = 127;
constexpr Error kErrorAlreadyExists = 183;
constexpr Error kErrorMoreData = 234;
constexpr Error kErrorOperationAborted = 995;
constexpr Error kErrorNotFound = 1168;

using Handle = void*;

// Owns a handle and gives it back with `CloseFunction`. Empty is null, whatever Windows uses for the kind of handle.
template <Error (*CloseFunction)(Handle)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle handle) : m_Handle(handle) {}
  Owned(Owned&& other) noexcept : m_Handle(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    const Owned previous(std::exchange(m_Handle, other.Release()));
    return *this;
  }
  ~Owned() { Close(); }

  [[nodiscard]] Handle Get() const { return m_Handle; }
  explicit operator bool() const { return m_Handle != nullptr; }

  // The handle is given up whatever the close returns: a handle value that was closed once, even in vain, may by
  // now belong to somebody else, and closing it again could close theirs.
  Error Close() { return m_Handle != nullptr ? CloseFunction(std::exchange(m_Handle, nullptr)) : kOk; }

  [[nodiscard]] Handle Release() { return std::exchange(m_Handle, nullptr); }

 private:
  Handle m_Handle = nullptr;
};

// The calling thread's last-error code.
Error LastError();
void ClearLastError();

}  // namespace sys
