#pragma once
// The parsed clock metadata of one face: the moving elements, the style actions, the size formula,
// the bounds rectangle and the background colour, as the parser (core/src/metadata/parser.hpp)
// hands them to the renderer and the style code.
//
// Every record here is an owned value. Formulas are `ValueExpression`s, which share their compiled
// form by reference counting, so copies of elements and actions are cheap and may be handed to
// worker threads; nothing changes after the parser has returned.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/metadata/formula/formula.hpp"
#include "core/src/settings/color.hpp"
#include "core/src/settings/value.hpp"
#include "core/src/svg/bounds.hpp"

namespace tessavane::core::metadata {

// A length of time with nanosecond resolution: whole seconds as an unsigned 64-bit count plus the
// nanoseconds below one second. Holds every `fade` a face can write (up to 18446744073709551615
// ms) without overflow; the conversions to other types saturate.
struct FadeDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // 0 to 999,999,999

    static constexpr FadeDuration from_milliseconds(std::uint64_t ms) {
        return FadeDuration{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
    }

    bool is_zero() const { return seconds == 0 && nanoseconds == 0; }

    // The whole duration in nanoseconds, saturating at the largest value of the type.
    std::uint64_t total_nanoseconds_saturated() const;
    // As std::chrono::nanoseconds (signed 64 bits, about 292 years), saturating at its maximum.
    std::chrono::nanoseconds to_chrono_saturated() const;
    // As seconds in a double (exact to a nanosecond up to about 104 days; always finite).
    double as_seconds() const;
    // As seconds in a float, the way float_seconds reads an elapsed time: the whole seconds plus
    // the nanoseconds divided by 1e9 (always finite).
    float as_float_seconds() const { return static_cast<float>(seconds) + static_cast<float>(nanoseconds) / 1e9f; }

    // Diagnostic text in the largest unit among s, ms, µs and ns in which the value is at least 1
    // (ns for zero), with the rest as a fraction without trailing zeros: 250ms, 1.5s, 0ns,
    // 18446744073709551.615s.
    std::string fmt_debug() const;

    friend bool operator==(const FadeDuration&, const FadeDuration&) = default;
    friend auto operator<=>(const FadeDuration&, const FadeDuration&) = default;
};

// An elapsed time as seconds in a float, to set against FadeDuration::as_float_seconds: the whole
// seconds plus the rest's nanoseconds divided by 1e9 (both negative for a negative time).
inline float float_seconds(std::chrono::nanoseconds elapsed) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    return static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1e9f;
}

// A point in drawing units.
struct PointF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

// Where the glyphs of a sprite are drawn: the centre of a marker element.
struct GlyphPlacement {
    std::string prefix;              // the frame-id prefix (the same as the sprite's `frames`)
    std::string marker;              // the `at` id
    std::optional<PointF> position;  // the marker's centre in drawing units; none until resolved
    std::optional<FadeDuration> fade;  // crossfade between the old and the new glyph

    // GlyphPlacement { prefix: "digit", marker: "m1", position: Some((10, 20)), fade: None }
    std::string fmt_debug() const;
};

// How a moving element moves.
struct ElementTransform {
    // Turns the group by `angle_expr` degrees about `center` (drawing units), or about the
    // renderer's default centre when none.
    struct Rotate {
        ValueExpression angle_expr;
        std::optional<PointF> center;  // from center-x/center-y (mapped) or from the pivot marker
        std::optional<std::string> pivot;
    };
    // Shows the frame `frames` + "_" + index, the index given by `value_expr`; with `glyphs` the
    // frame is drawn as a glyph at a marker.
    struct Sprite {
        ValueExpression value_expr;
        std::string frames;
        std::optional<GlyphPlacement> glyphs;
    };

    std::variant<Rotate, Sprite> value;

    const Rotate* rotate() const { return std::get_if<Rotate>(&value); }
    Rotate* rotate() { return std::get_if<Rotate>(&value); }
    const Sprite* sprite() const { return std::get_if<Sprite>(&value); }
    Sprite* sprite() { return std::get_if<Sprite>(&value); }

    // Rotate { angle_expr: ValueExpression("$second * 6"), center: Some((3440.32, 4965.22)),
    // pivot: Some("second_axis") } or Sprite { value_expr: ..., frames: "d", glyphs: None }.
    std::string fmt_debug() const;
};

// One moving element: the group it moves and how.
struct ClockElement {
    std::string id;
    ElementTransform transform;
};

// The kind of a style action. `from` is the colour a `tint` moves from; not read otherwise.
struct ActionKind {
    enum Tag : std::uint8_t { Show = 0, Tint = 1, Fill = 2 };
    Tag tag = Show;
    Color from{};

    static ActionKind show() { return ActionKind{Show, Color{}}; }
    static ActionKind tint(Color from) { return ActionKind{Tint, from}; }
    static ActionKind fill() { return ActionKind{Fill, Color{}}; }

    friend bool operator==(const ActionKind& a, const ActionKind& b) {
        return a.tag == b.tag && (a.tag != Tint || a.from == b.from);
    }
};

// A show, tint or fill action over one or more groups.
struct StyleAction {
    std::vector<std::string> ids;  // at least one
    ValueExpression value;
    std::optional<FadeDuration> fade;
    ActionKind kind;
};

// One option a face declares, with its literal value (never a TimeFormat).
struct ClockOption {
    std::string name;
    SettingValue value;

    friend bool operator==(const ClockOption&, const ClockOption&) = default;
};

// The parsed metadata of a face.
struct ClockMetadata {
    // The moving elements in the document order of what they move.
    std::vector<ClockElement> elements;
    // The style actions in reading order.
    std::vector<StyleAction> actions;
    // The clock's size in percent (10 to 100 when used); none: the default size.
    std::optional<ValueExpression> size;
    // The rectangle the face is cut to.
    std::optional<svg::BoundsRect> bounds;
    // The face's `backgroundcolor` option when it is a colour, else the user's setting of that
    // name when it is a colour, else none.
    std::optional<Color> background_color;
};

// The elements without every one whose id equals one of `hidden_ids` byte for byte; the others
// keep their order.
std::vector<ClockElement> remove_hidden_elements(std::vector<ClockElement> elements,
                                                 std::span<const std::string> hidden_ids);

// Releases an element (its texts and its share of each compiled formula).
inline void drop_clock_element(ClockElement element) { (void)element; }

}  // namespace tessavane::core::metadata
