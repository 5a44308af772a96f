// The exceptions that pass between a host and the module, in both directions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Ovr {

// The codes that the module throws with. A class never implies its code.
constexpr int32_t kCodeModule = 1;
constexpr int32_t kCodeFramework = 100;
constexpr int32_t kCodeInvalidArgument = 400;
constexpr int32_t kCodeJson = 600;
constexpr int32_t kCodeProvider = 50000;

class OvrException : public std::runtime_error {
 public:
  OvrException(const std::string& message, int32_t code) : std::runtime_error(message), m_Code(code) {}

  [[nodiscard]] int32_t GetCode() const noexcept { return m_Code; }

 private:
  int32_t m_Code;
};

class FrameworkException : public OvrException {
 public:
  using OvrException::OvrException;
};

class ProviderException : public OvrException {
 public:
  using OvrException::OvrException;
};

class InvalidArgumentException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

class JsonException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

// The rest come from hosts; the module only passes them on.

class LimitExceededException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

class TimeoutException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

class AccessDeniedException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

class ProviderNotFoundException : public FrameworkException {
 public:
  using FrameworkException::FrameworkException;
};

}  // namespace Ovr
