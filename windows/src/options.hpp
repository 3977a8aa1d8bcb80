#pragma once
// The host's compiled-in data: product texts, the table of options the user can set, and the
// update interval of the clock.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/src/settings/value.hpp"

namespace tessavane::host {

inline constexpr std::string_view PRODUCT_NAME = "Sorvel";
inline constexpr std::string_view PRODUCT_VERSION = "2.9.0-4";
inline constexpr std::string_view COPYRIGHT_LINE = "Copyright \u00a9 2026 Tessavane";
inline constexpr std::uint32_t UPDATE_INTERVAL_MS = 1000;

// The options the user can set, in the order of the dialog's rows, of registry reads and writes
// and of the command-line search.
inline constexpr std::array<core::OptionSpec, 4> CLOCK_OPTIONS = {{
    {core::ColorOption{core::Color{1, 46, 14}}, "backgroundcolor", "Background color"},
    {core::BooleanOption{true}, "seconds", "Seconds"},
    {core::BooleanOption{true}, "glass", "Glass"},
    {core::NumberOption{90, 50, 100}, "size", "Size, %"},
}};

}  // namespace tessavane::host
