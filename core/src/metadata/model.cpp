/*
 * Converts fade durations to other types, writes diagnostic texts for the element records and
 * filters out hidden elements. The conversions to nanosecond counts build on one saturating total,
 * while the text form works from the separate seconds and nanoseconds so that it stays exact for
 * long durations. The debug texts nest: a transform includes its glyph placement, which includes
 * its fade.
 */
#include "core/src/metadata/model.hpp"

#include <limits>

#include "core/src/text.hpp"

namespace tessavane::core::metadata {

namespace {

std::string optional_text(const std::optional<std::string>& value) {
    return value ? "Some(" + escape_debug(*value) + ")" : "None";
}

std::string optional_point(const std::optional<PointF>& point) {
    if (!point) return "None";
    return "Some((" + format_shortest(point->x) + ", " + format_shortest(point->y) + "))";
}

std::string optional_fade(const std::optional<FadeDuration>& fade) {
    return fade ? "Some(" + fade->fmt_debug() + ")" : "None";
}

}  // namespace

std::uint64_t FadeDuration::total_nanoseconds_saturated() const {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Tests before multiplying, so nothing wraps. With 18446744073 seconds, 709551615 nanoseconds
    // still fit and give exactly `max`; one more lowers the quotient to 18446744072 and the result
    // saturates.
    if (seconds > (max - nanoseconds) / 1'000'000'000u) return max;
    return seconds * 1'000'000'000u + nanoseconds;
}

std::chrono::nanoseconds FadeDuration::to_chrono_saturated() const {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
    std::uint64_t total = total_nanoseconds_saturated();
    // The unsigned total can be about twice the signed maximum, so it is capped before the cast;
    // otherwise a long duration would turn negative.
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(total > max ? max : total));
}

double FadeDuration::as_seconds() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

std::string FadeDuration::fmt_debug() const {
    // whole part and fraction digits of the unit, without ever forming the total in nanoseconds
    auto with_fraction = [](std::uint64_t whole, std::uint64_t rest, int digits, std::string_view unit) {
        std::string out = std::to_string(whole);
        if (rest != 0) {
            std::string frac = std::to_string(rest);
            // Restores the leading zeros that `to_string` drops: 1 s and 50000000 ns pads to
            // "050000000" and trims to "05", giving 1.05s and not 1.5s. `rest` must not have more
            // than `digits` digits, or the unsigned subtraction wraps; `nanoseconds` below one
            // second ensures that.
            frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            out += '.';
            out += frac;
        }
        out += unit;
        return out;
    };
    if (seconds > 0) return with_fraction(seconds, nanoseconds, 9, "s");
    // 1500000 ns splits into 1 and 500000, which prints as 1.5ms.
    if (nanoseconds >= 1'000'000) return with_fraction(nanoseconds / 1'000'000, nanoseconds % 1'000'000, 6, "ms");
    if (nanoseconds >= 1'000) return with_fraction(nanoseconds / 1'000, nanoseconds % 1'000, 3, "µs");
    return std::to_string(nanoseconds) + "ns";
}

std::string GlyphPlacement::fmt_debug() const {
    return "GlyphPlacement { prefix: " + escape_debug(prefix) + ", marker: " + escape_debug(marker) +
           ", position: " + optional_point(position) + ", fade: " + optional_fade(fade) + " }";
}

std::string ElementTransform::fmt_debug() const {
    if (const Rotate* r = rotate()) {
        return "Rotate { angle_expr: " + r->angle_expr.fmt_debug() + ", center: " + optional_point(r->center) +
               ", pivot: " + optional_text(r->pivot) + " }";
    }
    // The variant has two alternatives, so what is not a Rotate is read as a Sprite.
    const Sprite& s = std::get<Sprite>(value);
    return "Sprite { value_expr: " + s.value_expr.fmt_debug() + ", frames: " + escape_debug(s.frames) +
           ", glyphs: " + (s.glyphs ? "Some(" + s.glyphs->fmt_debug() + ")" : std::string("None")) + " }";
}

std::vector<ClockElement> remove_hidden_elements(std::vector<ClockElement> elements,
                                                 std::span<const std::string> hidden_ids) {
    if (hidden_ids.empty()) return elements;
    // Elements sharing a hidden id are all removed, and a hidden id that matches no element has no
    // effect.
    std::erase_if(elements, [&](const ClockElement& element) {
        for (const std::string& id : hidden_ids) {
            if (id == element.id) return true;
        }
        return false;
    });
    return elements;
}

}  // namespace tessavane::core::metadata
