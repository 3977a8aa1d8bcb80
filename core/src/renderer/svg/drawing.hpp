#pragma once
// The drawing for a time: turns a clock face and a time of day into the text of a new drawing
// (recoloured SVG text, its static layer texts, the visible moving elements, the scale and the
// fade of the change), or says that nothing changed since the last drawing. No rasterising and no
// GPU work happens here; called on the main thread, the drawing is then moved to a worker.
#include "core/src/clock_time.hpp"
#include "core/src/metadata/model.hpp"
#include "core/src/metadata/style.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/settings/map.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessavane::core::renderer::svg {

// The scale of a face without a size formula, or whose size formula gives no value.
inline constexpr float DEFAULT_SCALE = 0.9f;

// What the last drawing was made from.
struct LastDrawn {
    metadata::ActionValues values;  // one entry per style action, none where it had no value
    float scale = DEFAULT_SCALE;
};

// The state kept between drawings. Copying a face copies its text, elements, actions and values
// and shares the compiled formulas.
struct ClockFace {
    std::string svg_text;             // every drawing starts from this text
    metadata::ClockMetadata metadata;
    std::optional<LastDrawn> last_drawn;  // none before the first drawing and after a resize
};

// One drawing, owned whole; moved into the restyle job.
struct ClockDrawing {
    std::string svg_text;                           // the face's text with the tints applied
    LayerTexts layer_texts;                         // static layers around the visible elements
    std::vector<metadata::ClockElement> elements;   // the moving elements less the hidden ones
    std::optional<metadata::FadeDuration> fade;     // none: the new look replaces the old at once
    float scale = DEFAULT_SCALE;                    // share of the window the clock fills
};

// The face of a clock's SVG text: its metadata read with the settings and, where the metadata
// gives bounds, the text cut to them; no drawing made yet. Fails with the metadata's or the
// bounds' text.
std::expected<ClockFace, std::string> read_clock_face(std::string svg_text, const SettingsMap& settings);

// The outcome of a drawing: a value holding a drawing; a value holding none when nothing changed
// (the face's `last_drawn` is left as it was); or the recolouring's error text, passed on
// unchanged ("Failed to parse SVG: {}"), for the caller to log.
using DrawOutcome = std::expected<std::optional<ClockDrawing>, std::string>;

// Draws the face for the time, or says it is unchanged:
// - with a last drawing and a style that does not follow the time: unchanged, nothing evaluated;
// - otherwise the actions and the size are evaluated; equal values and scale: unchanged;
// - else `last_drawn` takes the new values and scale (before the recolouring, so a failing
//   recolouring is not tried again until something changes), and the drawing is made. Its fade is
//   the longest among the changed actions that declare one; none for the first drawing.
DrawOutcome draw_clock_for_time(ClockFace& face, ClockTime time);

// Whether two lists of action values are equal entry by entry (lists of different lengths are
// not equal); see metadata::action_value_equal for one entry.
bool option_values_equal(std::span<const std::optional<FormulaValue>> a,
                         std::span<const std::optional<FormulaValue>> b);

}  // namespace tessavane::core::renderer::svg
