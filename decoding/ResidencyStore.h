// Turns free-running counters of time in a low-power state into the share of the time since their previous reading.
//
// Low-power-mode (LPM) counters tick with the crystal, and their readings live in memory. PCH counters tick every
// 30.5 microseconds, and their readings also go into a file, from which the next process continues.
// A store belongs to one parser and takes no lock. It traces through its owner's module, which outlives it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

class TraceModule;

constexpr double kFullPercent = 100;

// Beside the host's executable; nothing when that cannot be found.
std::optional<std::filesystem::path> GetLpmResidencyFilePath();

class ResidencyStore {
 public:
  static constexpr uint8_t kLpmSlots = 36;
  static constexpr uint8_t kPchSlots = 50;

  // The file is no larger than this; a larger one is refused unread.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;
  // A longer sample name gets no PCH slot, and a stored one is not taken. A decoded record holds no more of a name.
  static constexpr size_t kMaxNameBytes = 255;
  // A temporary file of a save that has not been written for this long belongs to a process that died.
  static constexpr int64_t kStaleTemporarySeconds = 60;

  // Without a module, nothing is traced.
  explicit ResidencyStore(const TraceModule* trace);
  ResidencyStore(const ResidencyStore&) = delete;
  ResidencyStore& operator=(const ResidencyStore&) = delete;

  // LPM counters start from 0 now, PCH counters from what the file holds. A named PCH slot keeps its name, but the
  // name moves to a free slot that the file gives it. A file that is there but cannot be read leaves the PCH readings
  // as they were. When memory runs out, nothing changes.
  void ResetResidencyState();

  // Hands out slots in the order in which names arrive, after the highest one handed out or loaded, and then those
  // left free below it; kPchSlots when every slot has a name, or when the name is too long to keep.
  uint8_t PchSlot(const std::string& sampleName);

  // Each returns the value text, which is "0" for a slot that does not exist. The first one saves the file.
  std::string ComputePchResidencyPercent(uint8_t slot, uint32_t counter);
  std::string ComputeLpmResidencyPercent(uint8_t slot, double counter, double crystalHertz);

 private:
  struct LpmReading {
    uint64_t seconds = 0;
    double counter = 0;
  };
  struct PchReading {
    uint64_t milliseconds = 0;  // 0: there has been no reading
    uint32_t counter = 0;
  };
  // Every slot has at most one name, and every named slot lies below the count.
  struct PchState {
    std::map<std::string, uint8_t> names;
    uint8_t count = 0;  // one above the highest slot handed out or loaded
    std::array<PchReading, kPchSlots> readings = {};
  };

  enum class Load { kDone, kNoFile, kUnreadable };

  // Despite their names and the file's, these hold the PCH readings only. Both trace what goes wrong. The load adds to
  // `pch` what the file holds.
  Load LoadLpmResidencyData(PchState& pch) const;
  static Load ReadForLoad(const TraceModule& trace, const std::filesystem::path& path, std::string& content);
  void TakeStoredMetric(const std::string& shownPath, PchState& pch, std::bitset<kPchSlots>& namedByFile, uint8_t slot,
                        const std::string& name, PchReading reading) const;
  void SaveLpmResidencyData();
  void RemoveStaleTemporaryFiles(const std::filesystem::path& path);
  [[nodiscard]] std::bitset<kPchSlots> SlotsInUse() const;

  const TraceModule& m_Trace;
  PchState m_Pch;
  std::array<LpmReading, kLpmSlots> m_Lpm;
  std::optional<int64_t> m_LastStaleSearch;  // wall clock
};
