// How one module's records are formed and where they go. For the trace library only.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>

constexpr uint32_t kOutputConsole = 1;
constexpr uint32_t kOutputFiles = 2;
constexpr uint32_t kOutputCallback = 4;  // accepted, but the module installs no callback

constexpr uint32_t kFormatFunction = 1;
constexpr uint32_t kFormatLine = 2;
constexpr uint32_t kFormatTime = 4;
constexpr uint32_t kFormatTags = 8;

constexpr uint32_t kFlagFlushModuleLog = 1;
constexpr uint32_t kFlagFlushSharedLog = 2;
constexpr uint32_t kFlagLevelsLocked = 4;
constexpr uint32_t kFlagWriteModuleLog = 8;
constexpr uint32_t kFlagDeferred = 16;  // accepted, without effect

// Shared, so that a record being written keeps its file open past the last unregistration.
using LogStream = std::shared_ptr<std::FILE>;

struct DebugSettings {
  LogStream sharedLog;
  LogStream moduleLog;
  uint32_t outputs = kOutputConsole;
  uint32_t levels = 0;
  uint32_t flags = kFlagWriteModuleLog;
  uint32_t format = kFormatFunction | kFormatLine | kFormatTime | kFormatTags;
};

// Writes one record, with one write to each output. It allocates nothing and needs no lock.
void WriteDebugRecord(const DebugSettings& settings, const char* function, uint32_t line, uint32_t levels,
                      const char* format, va_list arguments);
