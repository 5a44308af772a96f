// The trace configuration file, debug.conf. For the trace library only, which holds its lock around every call.
#pragma once

#include <string_view>

#include "Container.h"
#include "DebugRecord.h"
#include "Status.h"

struct DebugConfEntry_t;

class DebugConf {
 public:
  DebugConf() = default;
  DebugConf(const DebugConf&) = delete;
  DebugConf& operator=(const DebugConf&) = delete;
  ~DebugConf() { Clear(); }

  // Reads the file beside the executable. Without a file nothing is configured; a malformed one is ignored as a whole.
  void Read();

  // Applies the module's own entry and then the Global one. Fails when a log file cannot be opened.
  Status_t Apply(std::string_view moduleName, DebugSettings& settings);

  // Forgets every entry and gives up its log stream.
  void Clear();

 private:
  Status_t ReadFile();
  Status_t ReadLine(std::string_view line);
  [[nodiscard]] DebugConfEntry_t* Find(std::string_view moduleName) const;
  DebugConfEntry_t* FindOrAdd(std::string_view moduleName);

  OwnedContainer m_DebugConfList;  // of DebugConfEntry_t, which this object owns
};
