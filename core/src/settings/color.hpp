#pragma once
#include <cstdint>

namespace tessavane::core {

// An opaque colour, 8 bits per component.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace tessavane::core
