#pragma once
// The style actions of a clock face at run time: the value each action takes at a time, whether
// the face's style can change with the time at all, what a list of action values does to the
// drawing (hidden groups and recolour requests), which fade applies when values change, and the
// scale of the clock at a time.
//
// Nothing here logs. Formula failures are absorbed: an action that fails has no value (its groups
// are neither hidden nor recoloured), a size formula that fails gives no scale (the caller's
// default applies), and `follows_time` counts a failure as a dependence on the time.
#include "core/src/clock_time.hpp"
#include "core/src/metadata/formula/formula.hpp"
#include "core/src/metadata/model.hpp"
#include "core/src/metadata/style_effects.hpp"

#include <optional>
#include <span>
#include <vector>

namespace tessavane::core::metadata {

// The value of each style action at one time, in the order of `ClockMetadata::actions`; none
// where the action has no value at that time.
using ActionValues = std::vector<std::optional<FormulaValue>>;

// The value of one action for the time: a `show` gives a Boolean (from a Boolean, or a text that
// is "true" or "false" once trimmed); a `tint` or `fill` gives a Color (from a Color, or a text
// that parse_color reads). A failing formula or any other result gives none.
std::optional<FormulaValue> evaluate(const StyleAction& action, ClockTime time);

// The values of every action of the metadata for the time, in order.
ActionValues evaluate_actions(const ClockMetadata& metadata, ClockTime time);

// Whether the style can change with the time: true when any style formula, or the size formula,
// fails when evaluated without a time (it reads a time variable, or fails for another reason).
// Stops at the first failure; allocates nothing beyond what evaluation itself needs.
bool follows_time(const ClockMetadata& metadata);

// What the values do: the ids hidden by `show` actions whose value is false, and one request
// per `tint` or `fill` whose value is a colour. Values beyond the number of actions, and actions
// beyond the number of values, are ignored.
StyleEffects style_effects(const ClockMetadata& metadata, std::span<const std::optional<FormulaValue>> values);

// The share of the window the clock fills at the time: the size formula's number (or a text
// that reads as a decimal number) limited to [10, 100] and divided by 100. None without a size
// formula, when it fails, gives another kind, or gives NaN (a NaN size counts as a failing one:
// it would shrink the clock to nothing, and as NaN never equals itself it would look changed
// at every drawing).
std::optional<float> size_at(const ClockMetadata& metadata, ClockTime time);

// Whether two action values are equal: none equals none; values of different kinds never;
// numbers as 64-bit floats (NaN equals nothing, 0 equals -0); booleans by truth value; colours by
// their three bytes; texts byte for byte.
bool action_value_equal(const std::optional<FormulaValue>& a, const std::optional<FormulaValue>& b);

// The longest fade among the actions whose value differs between `before` and `after` and that
// declare a fade; none when no changed action has one. Compares the indices below the smallest of
// the three lengths.
std::optional<FadeDuration> longest_fade_of_changes(const ClockMetadata& metadata,
                                                    std::span<const std::optional<FormulaValue>> before,
                                                    std::span<const std::optional<FormulaValue>> after);

}  // namespace tessavane::core::metadata
