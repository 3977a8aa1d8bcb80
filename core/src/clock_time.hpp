#pragma once
#include <cstdint>

namespace tessavane::core {

// The local time of day a clock shows.
struct ClockTime {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;

    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

}  // namespace tessavane::core
