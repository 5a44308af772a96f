// The compiler extensions that the module uses.
#pragma once

// Has the arguments checked against a printf format. Positions count from 1, `this` included.
#if defined(__clang__)
#define TORVIK_PRINTF(formatPosition, firstArgument) __attribute__((format(printf, formatPosition, firstArgument)))
#elif defined(__GNUC__)
#define TORVIK_PRINTF(formatPosition, firstArgument) __attribute__((format(gnu_printf, formatPosition, firstArgument)))
#else
#define TORVIK_PRINTF(formatPosition, firstArgument)
#endif

// As a default argument: the line of the call.
#define TORVIK_CALLER_LINE __builtin_LINE()
