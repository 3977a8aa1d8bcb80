#pragma once
// A clock file is checked in a child process before it is shown: librsvg ends the whole process
// on some drawings (a panic inside it aborts) and runs for minutes on others, and the renderer
// rasterises on worker threads where nothing can stop it. The child runs the face's preparation up
// to its rasters; when the child dies by a signal or is still running after the time limit, the
// file is refused with a text that names the cause. Ordinary errors (a file that cannot be read,
// bad metadata) are not the check's business: the normal start reports them with their own texts.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/clock_time.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/settings/map.hpp"

namespace tessavane::host {

inline constexpr std::string_view FACE_STOPS_RENDERER = "drawing it stops the SVG renderer";
inline constexpr std::string_view FACE_TOO_SLOW = "drawing it takes longer than 10 s";
inline constexpr std::chrono::milliseconds FACE_CHECK_LIMIT{10'000};
// The window the check prepares for: the screen size is not known before a window exists.
inline constexpr core::renderer::svg::PixelSize FACE_CHECK_WINDOW{1920, 1080};

// What the renderer's preparation rasterises for the face, in the same order: the metadata with
// the settings, the bounds, the first drawing for `time`, its layers at the preview size of
// `window`, then every moving element at that size (each hand, each numbered frame, each glyph).
// The first error ends the work with its text.
std::expected<void, std::string> prepare_face_rasters(std::string_view svg_text, const core::SettingsMap& settings,
                                                      core::ClockTime time, core::renderer::svg::PixelSize window);

// Reads the clock file and runs prepare_face_rasters on it, for the local time and
// FACE_CHECK_WINDOW, in a child process that gets `limit`. Gives FACE_STOPS_RENDERER when the
// child ended by a signal or an exception left it, FACE_TOO_SLOW when it ran out of time, and none
// otherwise (a failure to start the child included: the file is then shown unchecked).
// Call it while the process has one thread.
std::optional<std::string> check_clock_file(const std::string& path, const core::SettingsMap& settings,
                                            std::chrono::milliseconds limit = FACE_CHECK_LIMIT);

}  // namespace tessavane::host
