#pragma once
// The promise check of the fuzz targets: a broken promise aborts, so that the fuzzer (or the
// corpus replay) reports the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace tessavane::test {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// The same, naming the broken promise on standard error first.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace tessavane::test
