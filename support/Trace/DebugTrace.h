// Trace records of the procedural libraries. A library registers under a module name and writes through its handle;
// nothing is written unless debug.conf, beside the host's executable, enables levels for that name.
//
// Any thread may call anything here, and may trace through a handle while another thread unregisters it.
#pragma once

#include <atomic>
#include <cstdint>

#include "Compiler.h"
#include "Status.h"

enum TraceLevel : uint32_t {
  TRACE_ENTRY = 1,
  TRACE_INFO = 2,
  TRACE_PARAM = 4,
  TRACE_WARN = 8,
  TRACE_ERROR = 16,
  TRACE_EXIT = 32,
  TRACE_ALL = 63,
};

struct DebugHandle_t;

// Registrations of one name share one handle and are counted.
Status_t DebugRegisterModule(const char* moduleName, DebugHandle_t** handle);
Status_t DebugUnRegisterModule(DebugHandle_t* handle);

// Enables (`set` 1) or disables (`set` 0) levels, unless debug.conf has locked them.
Status_t DebugSetTraceLevel(DebugHandle_t* handle, uint32_t levels, uint32_t set);

// Succeeds for every registered handle, whether or not anything is written.
Status_t DebugTrace(DebugHandle_t* handle, const char* file, const char* function, uint32_t line, uint32_t levels,
                    const char* format, ...) TORVIK_PRINTF(6, 7);

// A library's one registration. It is not released on destruction: process-wide ones outlive everything.
class TraceModule {
 public:
  // Does nothing while registered.
  Status_t Register(const char* moduleName);
  void Unregister();
  // Null while not registered, which makes every trace call a no-op.
  [[nodiscard]] DebugHandle_t* Handle() const { return m_Handle; }

 private:
  std::atomic<DebugHandle_t*> m_Handle{nullptr};
};

// TRACE(module, level, format, arguments...)
#define TRACE(module, level, ...) DebugTrace((module).Handle(), __FILE__, __func__, __LINE__, (level), __VA_ARGS__)

// An error record with a fixed message, in a helper that has no TRACE_SCOPE. The value is `status`.
#define TRACE_FAILURE(module, status, message) (TRACE(module, TRACE_ERROR, "%s", message), (status))

// Writes a function's entry record, and its exit record with the status:
//
//   TRACE_SCOPE(trace, g_Trace);
//   if (block == nullptr) return trace.Exit(STATUS_NULL_POINTER);
class TraceScope {
 public:
  TraceScope(const TraceModule& module, const char* file, const char* function, uint32_t line)
      : m_Module(module), m_File(file), m_Function(function) {
    DebugTrace(m_Module.Handle(), m_File, m_Function, line, TRACE_ENTRY, "");
  }

  [[nodiscard]] uint32_t Exit(uint32_t status, uint32_t line = TORVIK_CALLER_LINE) const {
    DebugTrace(m_Module.Handle(), m_File, m_Function, line, TRACE_EXIT, "\n return status : 0x%x", status);
    return status;
  }

  // An error record with a fixed message, then the exit record.
  [[nodiscard]] uint32_t Fail(uint32_t status, const char* message, uint32_t line = TORVIK_CALLER_LINE) const {
    DebugTrace(m_Module.Handle(), m_File, m_Function, line, TRACE_ERROR, "%s", message);
    return Exit(status, line);
  }

 private:
  const TraceModule& m_Module;
  const char* m_File;
  const char* m_Function;
};

#define TRACE_SCOPE(name, module) const TraceScope name((module), __FILE__, __func__, __LINE__)
