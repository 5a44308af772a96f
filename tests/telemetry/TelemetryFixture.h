// A machine with telemetry regions and their decoder files. Every test must end without a handle left or misused.
#pragma once

#include <gmock/gmock.h>

#include <cstring>

#include "DecoderText.h"
#include "Simulator.h"
#include "TempFolder.h"
#include "Text.h"
#include "ULVTTelemetryWrapper.h"

enum class Driver { Current, Legacy };

inline std::string DriverName(const testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::Current ? "Current" : "Legacy";
}

// The codes are written out here, so that a wrong one in the library shows.
constexpr uint32_t kTableSize = 0x99984000;
constexpr uint32_t kTable = 0x99984004;
constexpr uint32_t kRawRead = 0x99984008;
constexpr uint32_t kLegacyTable = 0x80280048;
constexpr uint32_t kLegacyRawRead = 0x80280050;

constexpr uint8_t kProviderFlags = 5;

template <class T>
void Poke(std::span<uint8_t> bytes, size_t offset, T value) {
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&bytes[offset], &value, sizeof(T));
}

// Rewrites the answers to one kind of request.
inline void Rewrite(uint32_t code, const std::function<void(std::span<uint8_t>, uint32_t&)>& rewrite) {
  sim::OnAnswer([=](uint32_t answered, std::span<uint8_t> output, uint32_t& returned) {
    if (answered == code) rewrite(output, returned);
  });
}

// The driver says that it has delivered only so much. The rest stays in the buffer, for a careless reader to find.
inline void Shorten(uint32_t code, uint32_t bytes) {
  Rewrite(code, [=](std::span<uint8_t> output, uint32_t& returned) {
    if (!output.empty()) returned = bytes;
  });
}

class TelemetryFixture : public testing::Test {
 protected:
  TelemetryFixture() {
    m_Machine.executable = m_Folder.Path() / "host.exe";
    m_Machine.telemetry.installPath = m_Folder.Path() / PathFromUtf8("Gerät 計測");
    std::filesystem::create_directories(Decoders());
  }

  void TearDown() override {
    Release();
    EXPECT_EQ(sim::OpenHandles(), 0u);
    EXPECT_EQ(sim::StaleHandleUses(), 0u);
  }

  [[nodiscard]] std::filesystem::path Decoders() const { return m_Machine.telemetry.installPath / "Dependencies"; }

  // The file is named after the GUID, then `ending`; without an ending there is none. Put letters in a GUID: its
  // digits are looked for in the whole path, and the temporary folder's name is a number.
  std::filesystem::path AddRegion(uint32_t guid, std::vector<uint64_t> words, const std::string& ending = "",
                                  std::string_view decoder = "") {
    m_Machine.telemetry.regions.push_back({guid, std::move(words)});
    return ending.empty() ? "" : m_Folder.Write(Decoders() / ("0x" + FormatHex(guid) + "_" + ending), decoder);
  }

  void Boot(Driver driver = Driver::Current) {
    Release();
    m_Machine.telemetry.currentDriver = driver == Driver::Current;
    m_Machine.telemetry.legacyDriver = driver == Driver::Legacy;
    sim::Boot(m_Machine);
  }

  bool Acquire(uint8_t flags = kProviderFlags) {
    Release();
    m_Telemetry = ULVTTelemetryWrapper::AcquireInstance(&flags);
    return m_Telemetry != nullptr;
  }

  void Release() { ULVTTelemetryWrapper::ReleaseInstance(std::exchange(m_Telemetry, nullptr)); }

  void Start(Driver driver = Driver::Current) {
    Boot(driver);
    if (!Acquire()) throw std::runtime_error("telemetry did not start");
  }

  template <class Operation, class... Arguments>
  Lines Read(Operation operation, const Arguments&... arguments) {
    uint64_t count = 99;
    DecodedSampleRecord* records = (m_Telemetry->*operation)(arguments..., &count);
    EXPECT_EQ(records == nullptr, count == 0);
    Lines lines = Describe({records, records != nullptr ? count : 0});
    m_Telemetry->FreeULVTelemetryBuffer(records, 1);
    return lines;
  }

  Lines All() { return Read(&ULVTelemetry::GetAllULVTelemetryData); }
  Lines ByNames(const Lines& names) { return Read(&ULVTelemetry::GetULVTelemetryDataByNames, names); }
  Lines ById(uint32_t id) { return Read(&ULVTelemetry::GetULVTelemetryDataById, id); }

  TempFolder m_Folder;
  sim::Machine m_Machine;
  ULVTelemetry* m_Telemetry = nullptr;
};
