#pragma once
// The promise check of the fuzz targets: a broken promise aborts, so that the fuzzer (or the
// corpus replay) reports the input that broke it.
#include <cstdlib>

namespace tessavane::test {

inline void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace tessavane::test
