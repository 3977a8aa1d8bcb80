#pragma once
// The evaluator's built-in functions: if, floor, round, ceil, min, max, the math:: and str::
// functions, len, typeof, contains, contains_any and the bit operations.

#include <expected>
#include <string>
#include <string_view>

#include "core/src/metadata/formula/value.hpp"

namespace tessavane::core::formula {

// The index of the built-in function `name`, or -1.
int find_builtin(std::string_view name);

// Applies built-in function `index` to its evaluated argument (several arguments arrive as one
// tuple, none as the empty value). The error is a message naming the function.
std::expected<Value, std::string> call_builtin(int index, const Value& argument);

}  // namespace tessavane::core::formula
