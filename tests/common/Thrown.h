// What a call into the SDK throws, as one text that a test can match.
#pragma once

#include <functional>
#include <string>

// The exact class, for the framework's family its code, and the message: "JsonException 600: ...", "logic_error: ...",
// and for the JSON library's errors "json: ...". "nothing" when the call returns.
std::string Thrown(const std::function<void()>& call);
