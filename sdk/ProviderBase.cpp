#include "ProviderBase.h"

#include <utility>

#include "JsonBuilding.h"
#include "JsonInput.h"
#include "JsonValidator.h"
#include "OvrExports.h"
#include "SchemaValidation.h"
#include "TextBuffer.h"

namespace Ovr {

using nlohmann::json;

namespace {

constexpr const char* kInternalError = "Framework internal error: ";
constexpr int kPropertiesIndent = 4;

constexpr std::pair<SchemaType, const char*> kViolationPrefixes[] = {
    {SchemaType::DATA, "data: "},
    {SchemaType::COMMAND, "command: "},
    {SchemaType::RESULT, "result: "},
    {SchemaType::INIT, "config: "},
};

std::string DescribeViolation(SchemaType type, const char* reason) {
  for (const auto& [known, prefix] : kViolationPrefixes) {
    if (known == type) return std::string(kValidationFailed) + prefix + reason;
  }
  return std::string(kInternalError) + "unknown schema type";
}

// The text is not produced for a caller that has nowhere to put it.
template <class Producer>
uint32_t Marshal(char* buffer, uint32_t* size, Producer produce) {
  if (buffer == nullptr || size == nullptr) return kBufferMissing;
  const std::string text = produce();
  const uint32_t status = CopyToBuffer(text, buffer, *size);
  *size = SizeWithZero(text);
  return status;
}

}  // namespace

ProviderBase::ProviderBase(std::unique_ptr<ProviderDelegate> delegate) : m_Delegate(std::move(delegate)) {
  if (!m_Delegate) throw FrameworkException(std::string(kInternalError) + "Null delegate", kCodeFramework);
  try {
    CreateChildren();
  } catch (...) {
    m_Delegate->StopAllWorkers();
    throw;
  }
}

ProviderBase::~ProviderBase() { m_Delegate->StopAllWorkers(); }

uint32_t ProviderBase::AddRef() { return ++m_References; }

uint32_t ProviderBase::Release() {
  const uint32_t remaining = --m_References;
  if (remaining == 0) {
    // The destructor waits for events under way. A reference that the host takes and drops in one of them must not
    // bring the count to zero again.
    ++m_References;
    delete this;
  }
  return remaining;
}

std::string ProviderBase::GetProperties() {
  const json properties = ParseJson(GetDllProperties());
  JsonValidator().Validate(properties);
  return properties.dump(kPropertiesIndent);
}

std::string ProviderBase::GetData(const std::string& path) {
  CheckPath(path);
  m_Delegate->GetData(path);
  json document = m_Delegate->CopyDataDocument();
  const DismantledAtEnd dismantled(document);
  if (!document.empty()) ValidateDocument(SchemaType::DATA, document);
  return ResolvePath(path, document).dump();
}

std::string ProviderBase::GetSchema(const std::string& path, uint32_t type) {
  if (!path.empty()) throw ProviderException("Unknown path: " + path, kCodeProvider);
  return m_Delegate->GetSchemaOfType(static_cast<SchemaType>(type)).dump();
}

std::string ProviderBase::GetChildren(const std::string& path) {
  json document = m_Delegate->CopyDataDocument();
  const DismantledAtEnd dismantledDocument(document);
  const json& node = ResolvePath(path, document);
  json children;
  const DismantledAtEnd dismantledChildren(children);
  if (node.is_object()) {
    for (const auto& member : node.items()) {
      // Not from an initializer list, which leaks when an allocation fails inside it.
      json child = json::object();
      child[member.key()] = member.value().type_name();
      AsContainer(children, json::value_t::array).push_back(std::move(child));
    }
  }
  return children.dump();
}

std::string ProviderBase::ExecuteCommand(const std::string& path, const std::string& arguments) {
  CheckPath(path);
  ValidateText(SchemaType::COMMAND, arguments);
  std::string result = m_Delegate->ExecuteCommand(path, arguments);
  ValidateText(SchemaType::RESULT, result);
  return result;
}

template <class Value>
void ProviderBase::SetAnyValue(const std::string& path, const Value& value) {
  if (path.empty()) FailInvalidPath("<null>");

  // The provider is asked only for a value that its schema allows in that place.
  json trial = m_Delegate->CopyDataDocument();
  ResolvePath(path, trial);
  trial.at(PointerOf(path)) = value;
  ValidateDocument(SchemaType::DATA, trial);

  m_Delegate->SetValue(path, value);
  ValidateDocument(SchemaType::DATA, m_Delegate->CopyDataDocument());
}

void ProviderBase::SetValue(const std::string& path, const char* value) {
  if (value == nullptr) throw InvalidArgumentException("Invalid value: <null>", kCodeInvalidArgument);
  SetAnyValue(path, value);
}

void ProviderBase::SetValue(const std::string& path, const std::string& value) { SetAnyValue(path, value); }

void ProviderBase::SetValue(const std::string& path, double value) { SetAnyValue(path, value); }

void ProviderBase::SetValue(const std::string& path, int64_t value) { SetAnyValue(path, value); }

void ProviderBase::SetValue(const std::string& path, bool value) { SetAnyValue(path, value); }

void ProviderBase::RegisterEvent(const std::string& path, void*, void*, const std::string& settings) {
  if (!IsKnownEvent(path)) {
    throw ProviderException("Failed to register for event. Event is unknown in provider event schema", kCodeProvider);
  }
  m_Delegate->ProviderDelegate::RegisterEvent(path, settings);
}

void ProviderBase::UnregisterEvent(const std::string& path) {
  if (!IsKnownEvent(path)) throw ProviderException("Failed to unregister for event.", kCodeProvider);
  m_Delegate->UnregisterEvent(path);
}

void ProviderBase::Shutdown() { m_Delegate->Shutdown(); }

uint32_t ProviderBase::GetPropertiesMarshaled(const std::string&, char* buffer, uint32_t* size) {
  return Marshal(buffer, size, [&] { return GetProperties(); });
}

uint32_t ProviderBase::GetDataMarshaled(const std::string& path, char* buffer, uint32_t* size) {
  return Marshal(buffer, size, [&] { return GetData(path); });
}

uint32_t ProviderBase::GetSchemaMarshaled(const std::string& path, uint32_t type, char* buffer, uint32_t* size) {
  return Marshal(buffer, size, [&] { return GetSchema(path, type); });
}

uint32_t ProviderBase::GetChildrenMarshaled(const std::string& path, char* buffer, uint32_t* size) {
  return Marshal(buffer, size, [&] { return GetChildren(path); });
}

uint32_t ProviderBase::ExecuteCommandMarshaled(const std::string& path, const std::string& arguments, char* buffer,
                                               uint32_t* size) {
  return Marshal(buffer, size, [&] { return ExecuteCommand(path, arguments); });
}

void ProviderBase::ValidateDocument(SchemaType type, const json& document) const {
  try {
    ValidateWithSchema(m_Delegate->GetSchemaOfType(type), document);
  } catch (const std::invalid_argument& violation) {
    throw JsonException(DescribeViolation(type, violation.what()), kCodeJson);
  }
}

void ProviderBase::ValidateText(SchemaType type, const std::string& text) const {
  ValidateDocument(type, ParseJson(text));
}

}  // namespace Ovr
