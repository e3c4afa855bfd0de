#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A property of the code under test that does not hold: print what was seen and end the run, so
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void fuzzFailure(const char *what, const std::string &first,
                                     const std::string &second = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n  first:  %s\n  second: %s\n", what, first.c_str(),
                 second.c_str());
    std::abort();
}
