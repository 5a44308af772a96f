// The trace configuration file, debug.conf. For the trace library only, which holds its lock around every call.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Forgets every entry and gives up its log stream. Which files have been written stays known.
  void Clear();

 private:
  Status_t ReadFile();
  Status_t ApplyEntry(DebugConfEntry_t* entry, DebugSettings& settings, LogStream& log);
  // The stream of a log file that an entry names: one already open for the same file, or a new one.
  Status_t OpenLog(const std::string& fileName, LogStream& log);
  [[nodiscard]] bool WasWritten(const std::string& fileName, const std::optional<std::filesystem::path>& path) const;
  Status_t ReadLine(std::string_view line);
  [[nodiscard]] DebugConfEntry_t* Find(std::string_view moduleName) const;
  DebugConfEntry_t* FindOrAdd(std::string_view moduleName);

  OwnedContainer m_DebugConfList;  // of DebugConfEntry_t, which this object owns
  // The same entries by module name, so that a long file is read in n log n time.
  std::map<std::string, DebugConfEntry_t*, std::less<>> m_EntriesByName;
  // Each log file once, whichever entries name it. Like everything here it is guarded by the trace library's lock;
  // the records themselves are written outside it, one stdio write each, which the stream locks for itself.
  struct OpenLogFile {
    std::string fileName;                       // as the file gives it
    std::optional<std::filesystem::path> path;  // absolute and normal, when the name converts to a path
    LogStream stream;
  };
  std::vector<OpenLogFile> m_OpenLogs;
  // Every log file that this process has opened, closed ones included. A host that starts the module again after a
  // failure keeps the records of that failure: such a file is continued, and only a file new to the process emptied.
  struct WrittenLogFile {
    std::string fileName;
    std::optional<std::filesystem::path> path;
  };
  std::vector<WrittenLogFile> m_WrittenLogs;
};
