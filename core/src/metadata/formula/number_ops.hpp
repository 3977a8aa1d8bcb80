#pragma once
// The arithmetic and orderings of numbers, shared by the stack machine (stack_machine.cpp) and
// its fast path (scalar_machine.cpp), so that both compute alike. Internal to the evaluator.
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/src/metadata/formula/evaluator.hpp"

namespace tessavane::core::formula::numbers {

enum class IntegerOutcome { Ok, Overflow, DivisionByZero };

// a op b for two integers (any arithmetic operator but Power), checked.
inline IntegerOutcome integer_arithmetic(OpCode op, std::int64_t a, std::int64_t b, std::int64_t& result) {
    switch (op) {
        case OpCode::Add:
            return __builtin_add_overflow(a, b, &result) ? IntegerOutcome::Overflow : IntegerOutcome::Ok;
        case OpCode::Subtract:
            return __builtin_sub_overflow(a, b, &result) ? IntegerOutcome::Overflow : IntegerOutcome::Ok;
        case OpCode::Multiply:
            return __builtin_mul_overflow(a, b, &result) ? IntegerOutcome::Overflow : IntegerOutcome::Ok;
        case OpCode::Divide:
            if (b == 0) return IntegerOutcome::DivisionByZero;
            if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return IntegerOutcome::Overflow;
            result = a / b;
            return IntegerOutcome::Ok;
        default:  // Remainder
            if (b == 0) return IntegerOutcome::DivisionByZero;
            // A divisor of -1 leaves no remainder; testing it also avoids INT64_MIN % -1.
            result = b == -1 ? 0 : a % b;
            return IntegerOutcome::Ok;
    }
}

// a op b for floats, any arithmetic operator.
inline double float_arithmetic(OpCode op, double a, double b) {
    switch (op) {
        case OpCode::Add: return a + b;
        case OpCode::Subtract: return a - b;
        case OpCode::Multiply: return a * b;
        case OpCode::Divide: return a / b;
        case OpCode::Remainder: return std::fmod(a, b);
        default: return std::pow(a, b);
    }
}

// The order of a and b: -1, 0 or 1, or 2 when unordered (NaN).
template <typename T>
int order_of(T a, T b) {
    if (a < b) return -1;
    if (a > b) return 1;
    if (a == b) return 0;
    return 2;
}

// An ordering operator on an order; every comparison with NaN is false.
inline bool ordered(OpCode op, int order) {
    if (order == 2) return false;
    switch (op) {
        case OpCode::Less: return order < 0;
        case OpCode::LessEqual: return order <= 0;
        case OpCode::Greater: return order > 0;
        default: return order >= 0;
    }
}

}  // namespace tessavane::core::formula::numbers
