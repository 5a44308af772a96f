/*
 * Runs a call and turns what it throws into text, with one handler for each family of exceptions
 * and std::exception last. The class is looked up by the exception's dynamic type, so that a test
 * can tell a derived class from its base.
 */
#include "Thrown.h"

#include <map>
#include <nlohmann/json.hpp>
#include <typeindex>

#include "OvrExceptions.h"

namespace {

std::string ClassOf(const std::exception& error) {
  const std::map<std::type_index, const char*> names = {
      {typeid(Ovr::OvrException), "OvrException"},
      {typeid(Ovr::FrameworkException), "FrameworkException"},
      {typeid(Ovr::ProviderException), "ProviderException"},
      {typeid(Ovr::InvalidArgumentException), "InvalidArgumentException"},
      {typeid(Ovr::JsonException), "JsonException"},
      {typeid(Ovr::LimitExceededException), "LimitExceededException"},
      {typeid(Ovr::TimeoutException), "TimeoutException"},
      {typeid(Ovr::AccessDeniedException), "AccessDeniedException"},
      {typeid(Ovr::ProviderNotFoundException), "ProviderNotFoundException"},
      {typeid(std::invalid_argument), "invalid_argument"},
      {typeid(std::logic_error), "logic_error"},
      {typeid(std::runtime_error), "runtime_error"},
      {typeid(std::exception), "exception"},
  };
  // An exact match: a class that is not in the table gets the implementation's own type name, not
  // the name of its nearest listed base.
  const auto name = names.find(typeid(error));
  return name != names.end() ? name->second : typeid(error).name();
}

}  // namespace

std::string Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (const Ovr::OvrException& error) {
    return ClassOf(error) + " " + std::to_string(error.GetCode()) + ": " + error.what();
  } catch (const nlohmann::json::exception& error) {
    return std::string("json: ") + error.what();
  } catch (const std::exception& error) {
    // Both families above derive from std::exception, so this handler must stay last, or their
    // code and prefix would be lost. A thrown object of another kind passes through to the caller.
    return ClassOf(error) + ": " + error.what();
  }
  return "nothing";
}
