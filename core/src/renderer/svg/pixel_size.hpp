#pragma once
#include <cstdint>

namespace tessavane::core::renderer::svg {

// A size in physical pixels.
struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace tessavane::core::renderer::svg
