#pragma once
// The count and bounding box of the pixels of an image that pass a test.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tessavane::test {

struct Extent {
    std::size_t count = 0;
    std::uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
};

// Over rows y0 to y1 (exclusive) and columns 0 to width (exclusive): the pixels (x, y) for
// which pass(x, y) holds.
template <typename Pass>
Extent extent_where(std::uint32_t width, std::uint32_t y0, std::uint32_t y1, Pass pass) {
    Extent e;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (pass(x, y)) {
                ++e.count;
                e.left = std::min(e.left, x), e.right = std::max(e.right, x);
                e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
            }
    return e;
}

}  // namespace tessavane::test
