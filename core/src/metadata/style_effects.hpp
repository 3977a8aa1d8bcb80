#pragma once
// What the style actions of a clock face do to its drawing at one time: the groups that `show`
// actions hide and one recolour request per `tint` or `fill` that has a colour.
#include "core/src/settings/color.hpp"

#include <string>
#include <vector>

namespace tessavane::core::metadata {

// One recolour request.
struct TintSpec {
    std::vector<std::string> ids;  // the groups to recolour (a copy of the action's ids)
    bool exact = false;            // true for a `fill`, false for a `tint`
    Color color_a;                 // fill: the colour to paint; tint: the action's `from` colour
    Color color_b;                 // tint: the colour to shift to; not read for a fill

    friend bool operator==(const TintSpec&, const TintSpec&) = default;
};

// The effects of one list of action values.
struct StyleEffects {
    // The ids of every `show` whose value is false: each action's ids in their order, the actions
    // in their order; an id may occur more than once.
    std::vector<std::string> hidden_ids;
    // One request per `tint` or `fill` whose value is a colour, in the order of the actions.
    std::vector<TintSpec> tints;
};

}  // namespace tessavane::core::metadata
