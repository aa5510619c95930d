// The checks of the fuzz targets. Unlike assert they stay on in every build
// type, so the plain replay driver of the ordinary test run checks as much as
// the libFuzzer build; a failed check prints where and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
