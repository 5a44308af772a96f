// Initialisation: which driver serves, and the count of the legacy driver's users.
#include "TelemetryAggregatorConsumerLib.h"

#include "TelemetryDrivers.h"

namespace {
constexpr const char16_t* kExtensionProviderDescription = u"Corvane(R) ULV OVR Extension Provider";
constexpr const char16_t* kConsumerDriverDescription = u"Corvane(R) Telemetry Aggregator Consumer Driver";
}  // namespace

TelemetryAggregatorConsumerLib::TelemetryAggregatorConsumerLib() { SetDecoderDirectory({}); }

TelemetryAggregatorConsumerLib::~TelemetryAggregatorConsumerLib() { ReleaseResources(); }

ULVStatus TelemetryAggregatorConsumerLib::TelemetryAggConsumerLibInit(const uint8_t* flags) {
  if (flags == nullptr) return kULVFailure;
  m_Trace.Register("TelemetryAggregatorConsumerLib");
  if (!m_Parser) m_Parser = CreateAggregatorParser(&m_Trace);
  const ULVStatus status = (*flags & kULVFindCurrentDriver) != 0 ? CheckForCorvULVDriver() : kULVSuccess;
  m_DriverDescription =
      (*flags & kULVExtensionProvider) != 0 ? kExtensionProviderDescription : kConsumerDriverDescription;
  if (status == kULVSuccess && (*flags & kULVForceLegacyDriver) == 0) return kULVSuccess;
  return EnterLegacyMode();
}

ULVStatus TelemetryAggregatorConsumerLib::TelemetryAggConsumerLibUnInit() {
  const ULVStatus status = m_LegacyMode ? LeaveLegacyMode() : kULVSuccess;
  ReleaseResources();
  return status;
}

ULVStatus TelemetryAggregatorConsumerLib::EnterLegacyMode() {
  TRACE(m_Trace, TRACE_INFO,
        "CorvULV.sys driver not available ! Initialising legacy Corvane(R)JHRX interface to ULV...");
  m_LegacyMode.exchange(true);
  m_LegacyUsers.Open(kLegacySection, sys::SectionSecurity::Default);
  if (!m_LegacyUsers.IsOpen()) return kULVFailure;

  // The driver is never started from here. With a count of 0 no user has started it either, so it is not ours to stop.
  if (m_LegacyUsers.Value() != 0) {
    m_LegacyUsers.Increment();
    m_CountedUser = true;
  } else if (IsDriverAutoLoaded()) {
    TRACE(m_Trace, TRACE_INFO, "Driver is auto loaded");
  } else {
    TRACE(m_Trace, TRACE_INFO, "Driver is not auto loaded; skipping start per library policy");
  }
  return kULVSuccess;
}

ULVStatus TelemetryAggregatorConsumerLib::LeaveLegacyMode() {
  if (!m_LegacyUsers.IsOpen()) {
    TRACE(m_Trace, TRACE_ERROR, "\nSharedMemory is NULL");
    return kULVSuccess;
  }
  if (!std::exchange(m_CountedUser, false) || m_LegacyUsers.Decrement() != 0) return kULVSuccess;
  if (StopDriver() != kULVSuccess) {
    TRACE(m_Trace, TRACE_ERROR, "\nStopDriver failed");
    return kULVFailure;
  }
  if (RemoveDriver() != kULVSuccess) {
    TRACE(m_Trace, TRACE_ERROR, "\nRemoveDriver failed");
    return kULVFailure;
  }
  return kULVSuccess;
}

void TelemetryAggregatorConsumerLib::ReleaseResources() {
  ReleaseDeviceInterfaces();
  m_ServiceManager = {};
  m_LegacyUsers.Close();
  m_Parser.reset();
  m_ResidencyNames.clear();
  m_BlockedResidencyNames.clear();
  m_Trace.Unregister();
}
