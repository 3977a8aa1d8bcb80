/*
 * Turns SVG text into a clock face and the face into drawings, skipping the costly text work when
 * the look would stay the same. read_clock_face makes the face; draw_clock_for_time compares
 * freshly evaluated values and scale with the face's last_drawn and recolours only on a
 * difference. Each drawing starts from the face's own text, which is never overwritten here, so
 * tints do not pile up.
 */
#include "core/src/renderer/svg/drawing.hpp"

#include "core/src/metadata/parser.hpp"
#include "core/src/svg/bounds.hpp"
#include "core/src/svg/recolor.hpp"

namespace tessavane::core::renderer::svg {

bool option_values_equal(std::span<const std::optional<FormulaValue>> a,
                         std::span<const std::optional<FormulaValue>> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!metadata::action_value_equal(a[i], b[i])) return false;
    }
    return true;
}

std::expected<ClockFace, std::string> read_clock_face(std::string svg_text, const SettingsMap& settings) {
    auto metadata = metadata::parse_clock_metadata(svg_text, settings);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    if (metadata->bounds) {
        auto bounded = core::svg::apply_bounds(svg_text, *metadata->bounds);
        if (!bounded) return std::unexpected(std::move(bounded.error()));
        svg_text = std::move(*bounded);
    }
    return ClockFace{std::move(svg_text), std::move(*metadata), std::nullopt};
}

DrawOutcome draw_clock_for_time(ClockFace& face, ClockTime time) {
    const metadata::ClockMetadata& meta = face.metadata;
    // last_drawn is tested too, so that a face with a fixed style still gets its first drawing.
    if (face.last_drawn && !metadata::follows_time(meta)) return std::optional<ClockDrawing>();

    metadata::ActionValues values = metadata::evaluate_actions(meta, time);
    float scale = metadata::size_at(meta, time).value_or(DEFAULT_SCALE);

    std::optional<metadata::FadeDuration> fade;
    if (face.last_drawn) {
        const LastDrawn& last = *face.last_drawn;
        if (scale == last.scale && option_values_equal(last.values, values)) {
            return std::optional<ClockDrawing>();
        }
        // Must come before last_drawn is replaced: it compares the old values with the new ones,
        // and `last` refers into last_drawn.
        fade = metadata::longest_fade_of_changes(meta, last.values, values);
    }

    face.last_drawn = LastDrawn{values, scale};

    metadata::StyleEffects effects = metadata::style_effects(meta, values);
    auto recoloured = core::svg::recolor_svg(face.svg_text, effects.tints);
    if (!recoloured) return std::unexpected(std::move(recoloured.error()));

    ClockDrawing drawing;
    // Reads the recoloured text, so it must run before the next line moves that text away.
    drawing.layer_texts = build_layer_texts(*recoloured, meta.elements, effects.hidden_ids);
    drawing.svg_text = std::move(*recoloured);
    drawing.elements = metadata::remove_hidden_elements(meta.elements, effects.hidden_ids);
    drawing.fade = fade;
    drawing.scale = scale;
    return std::optional<ClockDrawing>(std::move(drawing));
}

}  // namespace tessavane::core::renderer::svg
