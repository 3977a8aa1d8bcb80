#pragma once
// Rewriting a formula as clock faces write it into the evaluator's syntax: `$name` becomes
// `__name`, the operator words and, or, not, lt, le, gt and ge get a blank on each side (so that
// the evaluator reads each as a word of its own), and a #rrggbb colour becomes a text literal in
// lower case. Text literals are copied untouched.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessavane::core::formula {

// The word that starts at `pos`: the longest run of ASCII letters, ASCII digits, '_' and ':'
// (possibly empty).
std::string_view read_identifier(std::string_view source, std::size_t pos);

// The evaluator text of `source`.
std::string rewrite_formula(std::string_view source);

}  // namespace tessavane::core::formula
