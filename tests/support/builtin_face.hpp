#pragma once
// The built-in face read with chosen settings, for the tests and benchmarks of its drawing.
#include <expected>
#include <string>
#include <utility>

#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/metadata/parser.hpp"
#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/settings/map.hpp"

namespace tessavane::test {

// The built-in face with its metadata read for `settings`, or the parser's error.
inline std::expected<core::renderer::svg::ClockFace, std::string> read_builtin_face(const core::SettingsMap& settings) {
    auto meta = core::metadata::parse_clock_metadata(core::builtin_clock_svg(), settings);
    if (!meta) return std::unexpected(std::move(meta.error()));
    return core::renderer::svg::ClockFace{std::string(core::builtin_clock_svg()), std::move(*meta), std::nullopt};
}

// Red hands, no second hand, no glass: a drawing that hides, recolours and splits.
inline core::SettingsMap restyled() {
    core::SettingsMap s;
    s.set("color", core::SettingValue::color(core::Color{0xff, 0x00, 0x00}));
    s.set("seconds", core::SettingValue::boolean(false));
    s.set("glass", core::SettingValue::boolean(false));
    return s;
}

}  // namespace tessavane::test
