#pragma once
// The clock face built into the program: an analogue clock with a small-seconds sub-dial.
//
// The drawing (assets/builtin-clock.svg) is an SVG 1.0 document, 68.9792 mm square, viewBox
// "0 0 6897.92 6897.92". Its layer group holds, in document order: the dial group (with the group
// `face` and its logo), `second_hand` (holding `second_hand_11`), the marker circle `second_axis`
// (centre 3440.32, 4965.22, radius 1), `hour_hand` (holding `hour_hand_9`), `minute_hand` (holding
// the path `minute_hand_10`) and `glass`. The hour and minute hands turn about the centre of the
// drawing, the second hand about `second_axis`; all hands are drawn pointing at twelve in #33CC33
// and greens around it, each with gradients of its own. The clock metadata is the last element.
#include <string_view>

namespace tessavane::core {

// The built-in face's SVG text (UTF-8), embedded in the binary; valid for the whole run.
std::string_view builtin_clock_svg();

// The same text as a constant. Inline, so that in every file including this header it is
// initialised before that file's own namespace-scope variables (which may copy it before main).
inline const std::string_view BUILTIN_CLOCK_SVG = builtin_clock_svg();

}  // namespace tessavane::core
