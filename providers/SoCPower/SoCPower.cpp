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

Json Milliwatts(Status_t status, double watts) {
  constexpr double kMilliwattsPerWatt = 1000.0;
  return status == STATUS_SUCCESS ? Json(FormatFixed(watts * kMilliwattsPerWatt)) : Json();
}

}  // namespace

SoCPower::SoCPower(IFramework* framework, const std::string& configuration)
    : TorvikBase(framework, MakeSchemaMap(kSchema), configuration) {
  UseUpdateLock(ProcessWide<SoCPowerState>().updateMutex);
  ReplaceDataDocument(NullFields(kFields));
}

void SoCPower::GetData(const std::string& /*path*/) {
  const auto lock = LockDataDocument();
  // Built aside and put in place whole: a refresh that fails midway leaves the last document as it was.
  Json document = NullFields(kFields);
  if (IsInitialised()) {
    if (CapturePower(document) == STATUS_FAILURE) {
      ReplaceDataDocument(NullFields(kFields));
      throw OvrException("\n Failure in capturing SoC Power Data", kCodeModule);
    }
    if (FindEncodingError(document)) document = 0;
  }
  ReplaceDataDocument(std::move(document));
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
