// TOME_API marks what the shared library exports. The library is built with
// every symbol hidden; only declarations marked here (the C++ API of
// <tome/tome.h> and the C API of <tome/tome_c.h>) are visible to programs.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TOME_API __attribute__((visibility("default")))
#else
#define TOME_API
#endif
