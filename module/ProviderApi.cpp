/*
 * Answers a host from an Impl that is const after construction: the manifest text is copied into
 * the host's buffer, and a class name picks the function in the factory map that builds the
 * provider.
 */
#include "ProviderApi.h"

#include <utility>

#include "OvrExceptions.h"
#include "TextBuffer.h"

namespace Ovr {

namespace {
// The framework's own provider is the only one that needs no framework.
constexpr const char* kFrameworkClass = "Corvane.Ovr.Framework";
}  // namespace

struct ProviderApi::Impl {
  std::string manifest;
  const ProviderFactoryMap& factories;
};

ProviderApi::ProviderApi(std::string manifest, const ProviderFactoryMap& factories)
    : m_Impl(new Impl{std::move(manifest), factories}) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
ProviderApi::~ProviderApi() = default;

uint32_t ProviderApi::GetManifest(char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return kBufferMissing;
  return CopyToBuffer(m_Impl->manifest, buffer, *size);
}

IProvider* ProviderApi::CreateProvider(IFramework* framework, const std::string& className,
                                       const std::string& configuration) {
  const auto row = m_Impl->factories.find(className);
  // An unknown name and a missing framework end in the same exception, so a factory gets a null
  // framework only for kFrameworkClass.
  if (row == m_Impl->factories.end() || (framework == nullptr && className != kFrameworkClass)) {
    throw FrameworkException("Failed to create instance of " + className, kCodeFramework);
  }
  return row->second(framework, configuration);
}

}  // namespace Ovr
