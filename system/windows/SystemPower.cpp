#include "SystemPower.h"

#include "WindowsApi.h"

// These need Windows' main header first.
#include <objbase.h>
#include <oleauto.h>
#include <powrprof.h>
#include <wbemcli.h>

#include <memory>
#include <vector>

namespace sys {

namespace {

// PROCESSOR_POWER_INFORMATION, which no header declares.
struct PowerRecord {
  uint32_t number;
  uint32_t maximumMhz;
  uint32_t currentMhz;
  uint32_t mhzLimit;
  uint32_t maximumIdleState;
  uint32_t currentIdleState;
};
static_assert(sizeof(PowerRecord) == 24);

class Apartment {
 public:
  Apartment() = default;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (SUCCEEDED(m_Result)) CoUninitialize();
  }

  [[nodiscard]] HRESULT Result() const { return m_Result; }

 private:
  HRESULT m_Result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
};

template <class Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (m_Object != nullptr) m_Object->Release();
  }

  Interface* operator->() const { return m_Object; }
  [[nodiscard]] Interface* Get() const { return m_Object; }
  [[nodiscard]] Interface** Put() { return &m_Object; }

 private:
  Interface* m_Object = nullptr;
};

struct FreeBstr {
  void operator()(BSTR text) const { SysFreeString(text); }
};
using Bstr = std::unique_ptr<OLECHAR, FreeBstr>;

// Null when memory runs out, which the call that gets it refuses.
Bstr MakeBstr(const std::u16string& text) { return Bstr(SysAllocString(Wide(text))); }

std::string ToMultiByte(BSTR text) {
  const int units = static_cast<int>(SysStringLen(text));
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string converted(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, converted.data(), size, nullptr, nullptr);
  return converted;
}

std::string FirstObjectText(IEnumWbemClassObject& objects) {
  ComPointer<IWbemClassObject> object;
  ULONG returned = 0;
  if (FAILED(objects.Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Put(), &returned)) || returned == 0) return {};
  BSTR text = nullptr;
  if (FAILED(object->GetObjectText(0, &text))) return {};
  return ToMultiByte(Bstr(text).get());
}

WmiAnswer FailedAt(WmiStep step, HRESULT result) { return {step, static_cast<Error>(result)}; }

}  // namespace

Error GetFirstProcessorPower(uint32_t bufferBytes, ProcessorPower& power) {
  std::vector<PowerRecord> records(bufferBytes / sizeof(PowerRecord) + 1);
  const auto status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), bufferBytes);
  if (status == 0) power = {records[0].maximumMhz, records[0].currentMhz};
  return static_cast<Error>(status);
}

WmiAnswer QueryFirstWmiObject(const std::u16string& wmiNamespace, const std::u16string& query) {
  const Apartment apartment;
  if (FAILED(apartment.Result())) return FailedAt(WmiStep::InitializeCom, apartment.Result());

  ComPointer<IWbemLocator> locator;
  HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    reinterpret_cast<void**>(locator.Put()));
  if (FAILED(result)) return FailedAt(WmiStep::CreateLocator, result);

  ComPointer<IWbemServices> services;
  result = locator->ConnectServer(MakeBstr(wmiNamespace).get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  services.Put());
  if (FAILED(result)) return FailedAt(WmiStep::Connect, result);

  result = CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(result)) return FailedAt(WmiStep::SetProxyBlanket, result);

  ComPointer<IEnumWbemClassObject> objects;
  result = services->ExecQuery(MakeBstr(u"WQL").get(), MakeBstr(query).get(),
                               WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, objects.Put());
  if (FAILED(result)) return FailedAt(WmiStep::Query, result);

  return {.text = FirstObjectText(*objects.Get())};
}

}  // namespace sys
