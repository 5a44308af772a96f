#include "DebugRecord.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

#include "DebugTrace.h"
#include "OsMemory.h"
#include "OsTime.h"

namespace {

constexpr size_t kMaxHeader = 255;
constexpr size_t kMaxBody = 255;
constexpr size_t kMaxLineDigits = 6;
constexpr size_t kMaxDigits = 20;

// In the order in which a header shows them.
constexpr std::pair<uint32_t, std::string_view> kTags[] = {{TRACE_INFO, " Info "}, {TRACE_PARAM, " PARAM "},
                                                           {TRACE_WARN, " WARN "}, {TRACE_ERROR, " **ERROR** "},
                                                           {TRACE_ENTRY, " --> "}, {TRACE_EXIT, " <-- "}};

class Record {
 public:
  void AddToHeader(std::string_view text) { m_Length += text.copy(&m_Text[m_Length], kMaxHeader - m_Length); }

  void AddToHeader(uint64_t number, size_t maxDigits) {
    std::array<char, kMaxDigits> digits;
    const char* end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    AddToHeader(std::string_view(digits.data(), end).substr(0, maxDigits));
  }

  void AddBody(const char* format, va_list arguments) TORVIK_PRINTF(2, 0) {
    m_Text[m_Length++] = ' ';
    osVsnprintf(&m_Text[m_Length], kMaxBody + 1, format, arguments);
    m_Length += osStrLen(&m_Text[m_Length]);
  }

  void WriteTo(std::FILE* stream, bool flush) const {
    if (stream == nullptr) return;
    std::fwrite(m_Text.data(), 1, m_Length, stream);
    if (flush) std::fflush(stream);
  }

 private:
  std::array<char, kMaxHeader + 1 + kMaxBody + 1> m_Text;
  size_t m_Length = 0;
};

void AddHeader(Record& record, uint32_t format, const char* function, uint32_t line, uint32_t levels) {
  record.AddToHeader("\n");
  for (const auto& [level, tag] : kTags) {
    if ((format & kFormatTags) != 0 && (levels & level) != 0) record.AddToHeader(tag);
  }
  if ((format & kFormatFunction) != 0) {
    record.AddToHeader(" Fn:");
    record.AddToHeader(function != nullptr ? function : "(null)");
  }
  if ((format & kFormatLine) != 0) {
    record.AddToHeader(" Ln:");
    record.AddToHeader(line, kMaxLineDigits);
  }
  if ((format & kFormatTime) != 0) {
    record.AddToHeader(" TS:");
    uint64_t now = 0;
    if (osGetCurrentTimeInMilliSec(&now) == STATUS_SUCCESS) {
      record.AddToHeader(now, kMaxDigits);
    } else {
      record.AddToHeader("NA");
    }
  }
}

}  // namespace

void WriteDebugRecord(const DebugSettings& settings, const char* function, uint32_t line, uint32_t levels,
                      const char* format, va_list arguments) {
  Record record;
  AddHeader(record, settings.format, function, line, levels & settings.levels);
  record.AddBody(format, arguments);

  if ((settings.outputs & kOutputConsole) != 0) record.WriteTo(stdout, false);
  if ((settings.outputs & kOutputFiles) == 0) return;
  if ((settings.flags & kFlagWriteModuleLog) != 0) {
    record.WriteTo(settings.moduleLog.get(), (settings.flags & kFlagFlushModuleLog) != 0);
  }
  record.WriteTo(settings.sharedLog.get(), (settings.flags & kFlagFlushSharedLog) != 0);
}
