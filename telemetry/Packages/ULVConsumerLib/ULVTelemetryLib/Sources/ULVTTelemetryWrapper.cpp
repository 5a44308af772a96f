// The instance's life cycle, and the operations that only ask the consumer.
#include "ULVTTelemetryWrapper.h"

#include <exception>
#include <new>

#include "InputFile.h"
#include "ProcessState.h"
#include "TelemetryAggregatorConsumerLib.h"
#include "Text.h"
#include "WrapperProcessState.h"

namespace {

// For the operations that can report a failure only by their status. `clear` empties their out-values after an
// exception, which may have left them half made.
template <class Operation, class Clear>
ULVStatus WithoutExceptions(Operation&& operation, Clear&& clear) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    clear();
    return kULVNoMemory;
  } catch (const std::exception&) {
    clear();
    return kULVFailure;
  }
}

}  // namespace

ULVTelemetry* ULVTTelemetryWrapper::AcquireInstance(const uint8_t* flags) {
  auto& state = ProcessWide<WrapperProcessState>();
  const auto lock = LockUnlessOrphaned(state.instanceMutex);
  if (!lock) return nullptr;
  if (!state.instance) {
    std::unique_ptr<ULVTTelemetryWrapper> created = Create();
    if (!created || created->InitULVTelemetry(flags) != kULVSuccess) return nullptr;
    state.instance = std::move(created);
  }
  ++state.users;
  return state.instance.get();
}

void ULVTTelemetryWrapper::ReleaseInstance(ULVTelemetry* instance) {
  auto& state = ProcessWide<WrapperProcessState>();
  const auto lock = LockUnlessOrphaned(state.instanceMutex);
  if (!lock || instance == nullptr || instance != state.instance.get()) return;
  if (--state.users == 0) state.instance.reset();
}

std::unique_ptr<ULVTTelemetryWrapper> ULVTTelemetryWrapper::Create() {
  return std::unique_ptr<ULVTTelemetryWrapper>(new (std::nothrow) ULVTTelemetryWrapper());
}

ULVTTelemetryWrapper::ULVTTelemetryWrapper() = default;

ULVTTelemetryWrapper::~ULVTTelemetryWrapper() { UnInitULVTelemetry(); }

ULVStatus ULVTTelemetryWrapper::InitULVTelemetry(const uint8_t* flags) {
  if (m_Consumer) return kULVFailure;
  try {
    auto consumer = std::make_unique<TelemetryAggregatorConsumerLib>();
    if (const ULVStatus status = consumer->TelemetryAggConsumerLibInit(flags); status != kULVSuccess) return status;
    m_Consumer = std::move(consumer);
    const ULVStatus status = SetUpConsumer();
    if (status != kULVSuccess) UnInitULVTelemetry();
    return status;
  } catch (const std::bad_alloc&) {
    UnInitULVTelemetry();
    return kULVFailure;
  } catch (...) {
    UnInitULVTelemetry();
    throw;
  }
}

ULVStatus ULVTTelemetryWrapper::SetUpConsumer() {
  if (const ULVStatus status = SettleDecoderDirectory(); status != kULVSuccess) return status;
  if (const ULVStatus status = m_Consumer->GetDiscoveryTable(); status != kULVSuccess) return status;
  // A machine without decoder files, or of an unknown platform, is no reason to fail.
  m_Consumer->LoadDecoderFiles();
  m_Consumer->BuildMetricAliasList(m_MetricAliases);
  return kULVSuccess;
}

ULVStatus ULVTTelemetryWrapper::SettleDecoderDirectory() {
  if (m_DecoderDirectory.empty()) {
    std::string installPath;
    ULVStatus status = m_Consumer->GetDriverInstallPath(installPath);
    if (status == kULVSuccess) status = SetULVDecoderPath(PathToUtf8(PathFromUtf8(installPath) / "Dependencies"));
    if (status != kULVSuccess) return status;
  }
  return m_Consumer->SetDecoderDirectory(m_DecoderDirectory);
}

ULVStatus ULVTTelemetryWrapper::UnInitULVTelemetry() {
  m_Records.clear();
  m_MetricAliases.clear();
  m_AliasesPrimed = false;
  const std::unique_ptr<TelemetryAggregatorConsumerLib> consumer = std::move(m_Consumer);
  if (!consumer) return kULVSuccess;
  consumer->FreeDiscoveryTable();
  // Stopping the legacy service allocates, and the destructor comes through here.
  const ULVStatus status = CatchNoMemory([&] { return consumer->TelemetryAggConsumerLibUnInit(); });
  return status == kULVSuccess ? kULVSuccess : kULVFailure;
}

ULVStatus ULVTTelemetryWrapper::SetULVDecoderPath(const std::string& directory) {
  m_DecoderDirectory.clear();
  if (!IsRealDirectory(PathFromUtf8(directory))) return kULVFailure;
  m_DecoderDirectory = directory;
  return kULVSuccess;
}

ULVStatus ULVTTelemetryWrapper::GetULVTelemetryCaps(uint32_t groupId, std::string& capabilities) {
  if (!m_Consumer) return kULVFailure;
  return WithoutExceptions([&] { return m_Consumer->GetULVTelemetryCaps(groupId, capabilities); },
                           [&] { capabilities.clear(); });
}

ULVStatus ULVTTelemetryWrapper::GetAllULVTelemetryGroups(std::unique_ptr<std::string[]>& groups, uint32_t& count) {
  if (!m_Consumer) return kULVFailure;
  return WithoutExceptions([&] { return m_Consumer->GetAllTelemetryGroups(groups, count); },
                           [&] {
                             groups.reset();
                             count = 0;
                           });
}

ULVStatus ULVTTelemetryWrapper::GetULVDecoderInfo(std::string& platformCode) {
  platformCode.clear();
  if (!m_Consumer || m_Consumer->LoadDecoderFiles() != kULVSuccess) return kULVFailure;
  return m_Consumer->GetDecoderInfo(platformCode);
}
