#pragma once
// The built-in face read with chosen settings, for the tests and benchmarks of its drawing.
#include <expected>
#include <string>
#include <utility>

#include "core/src/clock_time.hpp"
#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/settings/map.hpp"

namespace tessavane::test {

// The built-in face with its metadata read for `settings`, as the renderer reads a face, or the
// error.
inline std::expected<core::renderer::svg::ClockFace, std::string> read_builtin_face(const core::SettingsMap& settings) {
    return core::renderer::svg::read_clock_face(std::string(core::builtin_clock_svg()), settings);
}

// The first drawing of the built-in face with default settings at `time`, or why there is none.
inline std::expected<core::renderer::svg::ClockDrawing, std::string> draw_builtin_face(core::ClockTime time) {
    auto face = read_builtin_face(core::SettingsMap{});
    if (!face) return std::unexpected(std::move(face.error()));
    auto drawing = core::renderer::svg::draw_clock_for_time(*face, time);
    if (!drawing) return std::unexpected(std::move(drawing.error()));
    if (!*drawing) return std::unexpected(std::string("no drawing"));
    return std::move(**drawing);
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
