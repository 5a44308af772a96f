// Turns whatever a task threw into an exception that a host knows. Safe on any thread.
#pragma once

namespace Ovr {

// Call only while an exception is being handled. Throws a copy of it as the nearest class of the framework's family or
// of the standard library's three bases; an error of the JSON library becomes a JsonException.
[[noreturn]] void RethrowAsDeclaredType();

}  // namespace Ovr
