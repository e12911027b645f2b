#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input: report and abort, so both libFuzzer and the
// replay driver stop at the input that broke it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
