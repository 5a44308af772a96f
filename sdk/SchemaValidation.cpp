#include "SchemaValidation.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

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

void Validate(valijson::Validator& validator, const json& schema, const json& instance) {
  valijson::Schema compiled;
  valijson::SchemaParser(valijson::SchemaParser::kDraft7).populateSchema(NlohmannJsonAdapter(schema), compiled);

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
