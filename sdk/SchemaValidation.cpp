#include "SchemaValidation.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <locale>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include <valijson/internal/custom_allocator.hpp>

namespace {

// The validator's allocators get their memory from these. Its own default is operator new(nothrow), whose null its
// containers would store and use; a throwing one makes running out of memory a std::bad_alloc, as everywhere else.
void* AllocateOrThrow(size_t size) { return ::operator new(size); }
void Free(void* block) { ::operator delete(block); }

}  // namespace

// Every allocator inside a compiled schema is copied from this default one, so changing it reaches them all. It must
// come before the rest of the validation library, whose constraints use it.
template <>
valijson::internal::CustomAllocator<void*>::CustomAllocator() : m_allocFn(AllocateOrThrow), m_freeFn(Free) {}

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>
#include <vector>

namespace Ovr {

using nlohmann::json;
using valijson::adapters::NlohmannJsonAdapter;

namespace {

struct SharedValidation {
  std::mutex SchemaValidationMutex;
  valijson::Validator SharedSchemaValidator;
};

std::string DescribeFirst(const valijson::ValidationResults& results) {
  // The schema `false` refuses without a word.
  if (results.numErrors() == 0) return "At <root>: The schema admits no value.";
  std::string text = "At ";
  for (const std::string& step : results.begin()->context) text += step;
  return text + ": " + results.begin()->description;
}

// The validator compiles regular expressions, which read each character through the ctype facet of the global locale.
// That facet remembers a character's narrow form the first time it is asked, so two threads validating at once would
// both write the same cell. Asking for every character here, once for each facet and under a lock, leaves later
// validations only reading it. The locales are kept so that a facet's address cannot be taken by another.
void FillNarrowCache() {
  static std::mutex& mutex = *new std::mutex();
  static std::vector<std::locale>& filled = *new std::vector<std::locale>();
  const std::locale current;
  const auto& facet = std::use_facet<std::ctype<char>>(current);
  const std::lock_guard lock(mutex);
  const auto same = [&](const std::locale& locale) { return &std::use_facet<std::ctype<char>>(locale) == &facet; };
  if (std::any_of(filled.begin(), filled.end(), same)) return;
  for (int c = 0; c <= UCHAR_MAX; ++c) facet.narrow(static_cast<char>(c), '\0');
  filled.push_back(current);
}

// A sub-schema keeps the library's own allocator for the constraints that it receives, and the library answers a null
// from it with a std::runtime_error of its own, whose message begins so ("... for cloned constraint", "... for shared
// empty sub-schema"). That message is the only sign of it.
constexpr std::string_view kOutOfMemoryMessage = "Failed to allocate memory";

bool IsOutOfMemory(const std::runtime_error& error) {
  return std::string_view(error.what()).starts_with(kOutOfMemoryMessage);
}

void Compile(const json& schema, valijson::Schema& compiled) {
  try {
    valijson::SchemaParser(valijson::SchemaParser::kDraft7).populateSchema(NlohmannJsonAdapter(schema), compiled);
  } catch (const std::runtime_error& error) {
    if (IsOutOfMemory(error)) throw std::bad_alloc();
    throw;
  }
}

void Validate(valijson::Validator& validator, const json& schema, const json& instance) {
  FillNarrowCache();
  valijson::Schema compiled(AllocateOrThrow, Free);
  Compile(schema, compiled);

  const NlohmannJsonAdapter target(instance);
  valijson::ValidationResults results;
  if (!validator.validate(compiled, target, &results)) throw std::invalid_argument(DescribeFirst(results));
}

}  // namespace

void ValidateWithSchema(const json& schema, const json& instance) {
  // Never destroyed: when the process exits, a thread may have been killed in here.
  static SharedValidation& shared = *new SharedValidation();
  const std::lock_guard lock(shared.SchemaValidationMutex);
  Validate(shared.SharedSchemaValidator, schema, instance);
}

void ValidateUnshared(const json& schema, const json& instance) {
  valijson::Validator validator;
  Validate(validator, schema, instance);
}

}  // namespace Ovr
