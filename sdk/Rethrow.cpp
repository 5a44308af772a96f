#include "Rethrow.h"

#include <nlohmann/json.hpp>

#include "OvrExceptions.h"

namespace Ovr {

void RethrowAsDeclaredType() {
  try {
    throw;
  } catch (const JsonException& error) {
    throw JsonException(error);
  } catch (const ProviderNotFoundException& error) {
    throw ProviderNotFoundException(error);
  } catch (const AccessDeniedException& error) {
    throw AccessDeniedException(error);
  } catch (const InvalidArgumentException& error) {
    throw InvalidArgumentException(error);
  } catch (const TimeoutException& error) {
    throw TimeoutException(error);
  } catch (const LimitExceededException& error) {
    throw LimitExceededException(error);
  } catch (const FrameworkException& error) {
    throw FrameworkException(error);
  } catch (const ProviderException& error) {
    throw ProviderException(error);
  } catch (const OvrException& error) {
    throw OvrException(error);
  } catch (const nlohmann::json::exception& error) {
    throw JsonException(error.what(), kCodeJson);
  } catch (const std::logic_error& error) {
    throw std::logic_error(error.what());
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(error.what());
  } catch (const std::exception& error) {
    throw std::exception(error);
  } catch (...) {
    throw std::runtime_error("Unknown Exception");
  }
}

}  // namespace Ovr
