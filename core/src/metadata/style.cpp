/*
 * Works out what a parsed face looks like at a given time. evaluate_actions runs the action
 * formulas into a list with one slot per action; style_effects turns such a list into hidden ids
 * and tints, and longest_fade_of_changes compares two of them. The lists are matched to
 * metadata.actions by position, so they must come from the same metadata. A formula that fails
 * gives an empty value and no effect, not an error.
 */
#include "core/src/metadata/style.hpp"

#include <algorithm>
#include <cmath>

namespace tessavane::core::metadata {

namespace {

// The formula's result, or none when it fails or is missing. The failure text is dropped.
std::optional<FormulaValue> run(const ValueExpression& expr, std::optional<ClockTime> time) {
    if (!expr.formula) return std::nullopt;
    auto result = expr.formula->evaluate(time);
    if (!result) return std::nullopt;
    return std::move(*result);
}

// A formula that gives a result without a time is taken as constant. A missing one counts as
// failing, so follows_time says true for it.
bool fails_without_time(const ValueExpression& expr) {
    return !expr.formula || !expr.formula->evaluate(std::nullopt).has_value();
}

}  // namespace

std::optional<FormulaValue> evaluate(const StyleAction& action, ClockTime time) {
    std::optional<FormulaValue> result = run(action.value, time);
    if (!result) return std::nullopt;
    // The result is rebuilt as a Boolean or a Color, the kinds that if_boolean and if_color in
    // style_effects look for.
    if (action.kind.tag == ActionKind::Show) {
        if (auto b = result->as_boolean()) return FormulaValue::boolean(*b);
        return std::nullopt;
    }
    if (auto c = result->as_color()) return FormulaValue::color(*c);
    return std::nullopt;
}

ActionValues evaluate_actions(const ClockMetadata& metadata, ClockTime time) {
    ActionValues values;
    values.reserve(metadata.actions.size());
    for (const StyleAction& action : metadata.actions) values.push_back(evaluate(action, time));
    return values;
}

bool follows_time(const ClockMetadata& metadata) {
    for (const StyleAction& action : metadata.actions) {
        if (fails_without_time(action.value)) return true;
    }
    return metadata.size && fails_without_time(*metadata.size);
}

StyleEffects style_effects(const ClockMetadata& metadata,
                           std::span<const std::optional<FormulaValue>> values) {
    StyleEffects effects;
    std::size_t n = std::min(metadata.actions.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        const StyleAction& action = metadata.actions[i];
        const std::optional<FormulaValue>& value = values[i];
        if (!value) continue;
        switch (action.kind.tag) {
            case ActionKind::Show:
                // Only false has an effect. With two show actions on one id, one true and one
                // false, the id is hidden whatever their order.
                if (const bool* b = value->if_boolean(); b && !*b) {
                    effects.hidden_ids.insert(effects.hidden_ids.end(), action.ids.begin(),
                                              action.ids.end());
                }
                break;
            case ActionKind::Fill:
                if (const Color* c = value->if_color()) {
                    // The formula's color is the third field for a fill, with the fourth left
                    // blank; for a tint the third is the drawn color and the fourth the new one.
                    effects.tints.push_back(TintSpec{action.ids, true, *c, Color{}});
                }
                break;
            case ActionKind::Tint:
                if (const Color* c = value->if_color()) {
                    effects.tints.push_back(TintSpec{action.ids, false, action.kind.from, *c});
                }
                break;
        }
    }
    return effects;
}

std::optional<float> size_at(const ClockMetadata& metadata, ClockTime time) {
    if (!metadata.size) return std::nullopt;
    std::optional<FormulaValue> value = run(*metadata.size, time);
    if (!value) return std::nullopt;
    if (value->kind() != FormulaValue::Kind::Number && value->kind() != FormulaValue::Kind::Text) {
        return std::nullopt;
    }
    std::optional<double> x = value->is_number();
    // NaN must go before the clamp, which would pass it through. Otherwise 5 gives 0.1, 85 gives
    // 0.85 and 250 gives 1.
    if (!x || std::isnan(*x)) return std::nullopt;
    double limited = std::clamp(*x, 10.0, 100.0);
    return static_cast<float>(limited) / 100.0f;
}

bool action_value_equal(const std::optional<FormulaValue>& a, const std::optional<FormulaValue>& b) {
    // Two empty values are equal, so a formula that fails both times is no change. The kind check
    // must precede the switch, whose reads dereference without a test.
    if (!a || !b) return !a && !b;
    if (a->kind() != b->kind()) return false;
    switch (a->kind()) {
        case FormulaValue::Kind::Number:
            return *a->if_number() == *b->if_number();
        case FormulaValue::Kind::Boolean:
            return *a->if_boolean() == *b->if_boolean();
        case FormulaValue::Kind::Color:
            return *a->if_color() == *b->if_color();
        case FormulaValue::Kind::Text:
            return *a->if_text() == *b->if_text();
    }
    return false;
}

std::optional<FadeDuration> longest_fade_of_changes(const ClockMetadata& metadata,
                                                    std::span<const std::optional<FormulaValue>> before,
                                                    std::span<const std::optional<FormulaValue>> after) {
    std::size_t n = std::min({metadata.actions.size(), before.size(), after.size()});
    std::optional<FadeDuration> longest;
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<FadeDuration>& fade = metadata.actions[i].fade;
        // With fades of 200 and 500 ms where just the first action changes, the result is 200 ms;
        // a change without a fade adds nothing.
        if (!fade || action_value_equal(before[i], after[i])) continue;
        if (!longest || *fade > *longest) longest = *fade;
    }
    return longest;
}

}  // namespace tessavane::core::metadata
