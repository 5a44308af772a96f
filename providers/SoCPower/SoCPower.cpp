#include "SoCPower.h"

#include <mutex>

#include "CPUThermalLib.h"
#include "DataSchema.h"
#include "ProcessState.h"
#include "Text.h"

namespace Ovr {
namespace {

using Json = nlohmann::json;

constexpr const char* kIntegratedGfx = "IntegratedGfx";
constexpr const char* kPSys = "PSys";
constexpr const char* kIa = "IA";

constexpr SchemaField kFields[] = {
    {kIntegratedGfx, FieldKind::NumberAsText, "mW", "Integrated Graphics Power(mWatts)."},
    {kPSys, FieldKind::NumberAsText, "mW", "Psys Power (mWatts)."},
    {kIa, FieldKind::NumberAsText, "mW", "IA Core Power(mWatts)."},
};

constexpr DataSchema kSchema = {
    .title = "SoCPower Provider Data Schema", .description = "SoCPower Config Schema", .rootFields = kFields};

// The thermal library's power computations keep running state and have no lock, so this one serves them too.
struct SoCPowerState {
  std::mutex updateMutex;
};

Json NoReadings() { return {{kIntegratedGfx, nullptr}, {kPSys, nullptr}, {kIa, nullptr}}; }

Json Milliwatts(Status_t status, double watts) {
  constexpr double kMilliwattsPerWatt = 1000.0;
  return status == STATUS_SUCCESS ? Json(FormatFixed(watts * kMilliwattsPerWatt)) : Json();
}

}  // namespace

SoCPower::SoCPower(IFramework* framework, const std::string& configuration)
    : TorvikBase(framework, MakeSchemaMap(kSchema), configuration) {
  UseUpdateLock(ProcessWide<SoCPowerState>().updateMutex);
  GetDataDocument() = NoReadings();
}

void SoCPower::GetData(const std::string& /*path*/) {
  const auto lock = LockDataDocument();
  Json& document = GetDataDocument() = NoReadings();
  if (!IsInitialised()) return;
  if (CapturePower(document) == STATUS_FAILURE) {
    document = NoReadings();
    throw OvrException("\n Failure in capturing SoC Power Data", kCodeModule);
  }
  if (FindEncodingError(document)) document = 0;
}

Status_t SoCPower::CapturePower(Json& document) {
  try {
    CPUPowerInfo power{};
    Status_t status = GetCPUPowerInfoMsr(kStandardAlgorithm, &power);
    document[kIntegratedGfx] = Milliwatts(status, power.gtPower);
    document[kIa] = Milliwatts(status, power.iaPower);

    power = {};
    status = GetPlatformPowerInfoMsr(kStandardAlgorithm, &power);
    document[kPSys] = Milliwatts(status, power.platformPower);
    return status;
  } catch (const std::exception&) {
    return STATUS_FAILURE;
  }
}

}  // namespace Ovr
