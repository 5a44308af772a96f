// Windows' header, and the conversions between its types and those of the system interfaces.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "SystemTypes.h"

namespace sys {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* Utf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// The size of a buffer as Windows takes it. Claiming less than there is, is always safe.
inline DWORD Dword(size_t size) { return size < MAXDWORD ? static_cast<DWORD>(size) : MAXDWORD; }

// Why the last call failed. Not every failure sets a code, and none may pass for success.
inline Error Failure() {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : kErrorGeneralFailure;
}

inline Error Check(BOOL succeeded) { return succeeded ? kOk : Failure(); }

// Takes the result of a call that gives null when it fails.
template <Error (*CloseFunction)(Handle)>
Error Adopt(Handle handle, Owned<CloseFunction>& owner) {
  if (handle == nullptr) return Failure();
  owner = Owned<CloseFunction>(handle);
  return kOk;
}

// Takes the handle of a call that returns its own status.
template <Error (*CloseFunction)(Handle)>
Error AdoptUnless(Error error, Handle handle, Owned<CloseFunction>& owner) {
  if (error == kOk) owner = Owned<CloseFunction>(handle);
  return error;
}

}  // namespace sys
