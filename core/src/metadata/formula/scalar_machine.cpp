// The fast path of the stack machine: the same program run on unboxed numbers and booleans in a
// fixed array on the machine stack, so that the formulas of clock hands (arithmetic, comparisons,
// if, min, max and the one-argument number functions over the time and number options) evaluate
// without a variant copy, a destructor or an allocation.
//
// It computes exactly what the general machine computes where both succeed, and gives up (none)
// at the first step that needs anything else: a text, a tuple that is not the argument list of
// if/min/max, a caller's function, a stack deeper than its array, and every error. The general
// machine then runs the program from the start; evaluation has no side effects, so the second run
// gives the result and the error text the formula always gave.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/src/metadata/formula/builtins.hpp"
#include "core/src/metadata/formula/evaluator.hpp"
#include "core/src/metadata/formula/number_ops.hpp"

namespace tessavane::core::formula {

std::optional<Scalar> Scalar::of(const Value& v) {
    if (const auto* i = v.if_integer()) return of_integer(*i);
    if (const auto* f = v.if_float()) return of_float(*f);
    if (const auto* b = v.if_boolean()) return of_boolean(*b);
    return std::nullopt;
}

Value Scalar::to_value() const {
    switch (kind) {
        case Kind::Integer: return Value(integer);
        case Kind::Float: return Value(real);
        case Kind::Boolean: return Value(boolean);
    }
    return Value(integer);
}

namespace {

const int builtin_if = find_builtin("if");
const int builtin_min = find_builtin("min");
const int builtin_max = find_builtin("max");

bool is_number(const Scalar& s) { return s.kind != Scalar::Kind::Boolean; }

double as_float(const Scalar& s) {
    return s.kind == Scalar::Kind::Integer ? static_cast<double>(s.integer) : s.real;
}

// a op b for numbers, as the general machine's arithmetic; false where it would fail.
[[gnu::always_inline]] inline bool arithmetic(OpCode op, Scalar& a, const Scalar& b) {
    if (!is_number(a) || !is_number(b)) return false;
    if (a.kind == Scalar::Kind::Integer && b.kind == Scalar::Kind::Integer && op != OpCode::Power) {
        return numbers::integer_arithmetic(op, a.integer, b.integer, a.integer) == numbers::IntegerOutcome::Ok;
    }
    a = Scalar::of_float(numbers::float_arithmetic(op, as_float(a), as_float(b)));
    return true;
}

// Equal kinds and equal values, as values_equal.
bool equal(const Scalar& a, const Scalar& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Scalar::Kind::Integer: return a.integer == b.integer;
        case Scalar::Kind::Float: return a.real == b.real;
        case Scalar::Kind::Boolean: return a.boolean == b.boolean;
    }
    return false;
}

// An ordering of two numbers, as the general machine's compare; false for a boolean.
[[gnu::always_inline]] inline bool compare(OpCode op, Scalar& a, const Scalar& b) {
    if (!is_number(a) || !is_number(b)) return false;
    const int order = a.kind == Scalar::Kind::Integer && b.kind == Scalar::Kind::Integer
                          ? numbers::order_of(a.integer, b.integer)
                          : numbers::order_of(as_float(a), as_float(b));
    a = Scalar::of_boolean(numbers::ordered(op, order));
    return true;
}

// The smallest (or largest) of numbers, of its own kind, as the built-in min and max.
bool extreme(bool largest, const Scalar* items, std::size_t count, Scalar& out) {
    const Scalar* best = nullptr;
    for (std::size_t k = 0; k < count; ++k) {
        const Scalar& candidate = items[k];
        if (!is_number(candidate)) return false;
        if (!best) {
            best = &candidate;
            continue;
        }
        bool better = false;
        if (candidate.kind == Scalar::Kind::Integer && best->kind == Scalar::Kind::Integer) {
            better = largest ? candidate.integer > best->integer : candidate.integer < best->integer;
        } else {
            better = largest ? as_float(candidate) > as_float(*best) : as_float(candidate) < as_float(*best);
        }
        if (better) best = &candidate;
    }
    if (!best) return false;
    out = *best;
    return true;
}

constexpr std::size_t stack_capacity = 256;

}  // namespace

void Program::build_scalar_code() {
    scalar_code_.clear();
    if (max_stack_ > stack_capacity) return;
    std::vector<ScalarStep> steps;
    steps.reserve(code_.size());
    using Step = ScalarStep;
    const auto operand_of = [&](const Instruction& ins, Step::Operand& out) {
        if (ins.op == OpCode::Constant && scalar_constants_[ins.index]) {
            out = {false, ins.index};
            return true;
        }
        if (ins.op == OpCode::Variable) {
            out = {true, ins.index};
            return true;
        }
        return false;
    };
    const auto is_binary = [](OpCode op) {
        switch (op) {
            case OpCode::Add: case OpCode::Subtract: case OpCode::Multiply: case OpCode::Divide:
            case OpCode::Remainder: case OpCode::Power:
            case OpCode::Equal: case OpCode::NotEqual:
            case OpCode::Less: case OpCode::LessEqual: case OpCode::Greater: case OpCode::GreaterEqual:
            case OpCode::And: case OpCode::Or: case OpCode::Sequence:
                return true;
            default:
                return false;
        }
    };
    for (std::size_t i = 0; i < code_.size(); ++i) {
        const Instruction& ins = code_[i];
        Step::Operand operand;
        if (operand_of(ins, operand)) {
            if (i + 1 < code_.size() && is_binary(code_[i + 1].op) && code_[i + 1].op != OpCode::Sequence) {
                // The right operand of the operator that follows: folded into it, and with a
                // pushed left operand into one step.
                const OpCode op = code_[i + 1].op;
                if (!steps.empty() && steps.back().kind == Step::Kind::Push) {
                    steps.back().kind = Step::Kind::PushOperated;
                    steps.back().op = op;
                    steps.back().b = operand;
                } else {
                    steps.push_back({Step::Kind::WithOperand, op, 0, 0, operand, {}});
                }
                ++i;
            } else {
                steps.push_back({Step::Kind::Push, OpCode::Nothing, 0, 0, operand, {}});
            }
            continue;
        }
        switch (ins.op) {
            case OpCode::Negate: case OpCode::Not:
                steps.push_back({Step::Kind::Unary, ins.op, 0, 0, {}, {}});
                break;
            case OpCode::Tuple: {
                // Only as the argument list of if, min or max, which the fast path applies itself.
                if (i + 1 >= code_.size() || code_[i + 1].op != OpCode::Call) return;
                const Instruction& call = code_[i + 1];
                if (call.builtin == builtin_if && ins.index == 3) {
                    steps.push_back({Step::Kind::Select, OpCode::Nothing, 3, call.index, {}, {}});
                } else if (call.builtin >= 0 && (call.builtin == builtin_min || call.builtin == builtin_max)) {
                    steps.push_back({Step::Kind::Extreme, call.builtin == builtin_max ? OpCode::Greater : OpCode::Less,
                                     ins.index, call.index, {}, {}});
                } else {
                    return;
                }
                ++i;
                break;
            }
            case OpCode::Call:
                if (ins.builtin < 0) return;
                steps.push_back({Step::Kind::Call, OpCode::Nothing, static_cast<std::uint32_t>(ins.builtin),
                                 ins.index, {}, {}});
                break;
            default:
                if (!is_binary(ins.op)) return;
                steps.push_back({Step::Kind::Binary, ins.op, 0, 0, {}, {}});
                break;
        }
    }
    scalar_code_ = std::move(steps);
}

namespace {

// One binary operator on two scalars, the result in a; false where the general machine would
// fail or needs what a scalar is not.
[[gnu::always_inline]] inline bool apply(OpCode op, Scalar& a, const Scalar& b) {
    switch (op) {
        case OpCode::Add: case OpCode::Subtract: case OpCode::Multiply: case OpCode::Divide:
        case OpCode::Remainder: case OpCode::Power:
            return arithmetic(op, a, b);
        case OpCode::Equal: case OpCode::NotEqual: {
            const bool same = equal(a, b);
            a = Scalar::of_boolean(op == OpCode::Equal ? same : !same);
            return true;
        }
        case OpCode::Less: case OpCode::LessEqual: case OpCode::Greater: case OpCode::GreaterEqual:
            return compare(op, a, b);
        case OpCode::And: case OpCode::Or:
            if (a.kind != Scalar::Kind::Boolean || b.kind != Scalar::Kind::Boolean) return false;
            a = Scalar::of_boolean(op == OpCode::And ? (a.boolean && b.boolean) : (a.boolean || b.boolean));
            return true;
        case OpCode::Sequence:
            a = b;
            return true;
        default:
            return false;
    }
}

bool has_caller_function(const Environment& environment, std::uint32_t function) {
    return function < environment.functions.size() && environment.functions[function] != nullptr;
}

}  // namespace

std::optional<Scalar> Program::evaluate_scalar(const Environment& environment) const {
    if (scalar_code_.empty()) return std::nullopt;
    using Step = ScalarStep;
    // The value of an operand; false for a variable without a number or boolean.
    const auto read = [&](const Step::Operand& operand, Scalar& out) {
        if (!operand.variable) {
            out = *scalar_constants_[operand.index];
            return true;
        }
        const Binding& binding = environment.bindings[operand.index];
        if (binding.time_field < environment.time.size()) {
            out = Scalar::of_integer(environment.time[binding.time_field]);
            return true;
        }
        if (!binding.scalar) return false;
        out = *binding.scalar;
        return true;
    };
    Scalar stack[stack_capacity];
    std::size_t size = 0;
    for (const Step& step : scalar_code_) {
        switch (step.kind) {
            case Step::Kind::Push:
                if (!read(step.a, stack[size])) return std::nullopt;
                ++size;
                break;
            case Step::Kind::PushOperated: {
                Scalar right;
                if (!read(step.a, stack[size]) || !read(step.b, right) || !apply(step.op, stack[size], right)) {
                    return std::nullopt;
                }
                ++size;
                break;
            }
            case Step::Kind::WithOperand: {
                Scalar right;
                if (!read(step.a, right) || !apply(step.op, stack[size - 1], right)) return std::nullopt;
                break;
            }
            case Step::Kind::Binary:
                if (!apply(step.op, stack[size - 2], stack[size - 1])) return std::nullopt;
                --size;
                break;
            case Step::Kind::Unary: {
                Scalar& v = stack[size - 1];
                if (step.op == OpCode::Not) {
                    if (v.kind != Scalar::Kind::Boolean) return std::nullopt;
                    v.boolean = !v.boolean;
                } else if (v.kind == Scalar::Kind::Integer) {
                    if (v.integer == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
                    v.integer = -v.integer;
                } else if (v.kind == Scalar::Kind::Float) {
                    v.real = -v.real;
                } else {
                    return std::nullopt;
                }
                break;
            }
            case Step::Kind::Select: {
                if (has_caller_function(environment, step.function)) return std::nullopt;
                const Scalar* first = stack + (size - 3);
                if (first[0].kind != Scalar::Kind::Boolean) return std::nullopt;
                const Scalar chosen = first[0].boolean ? first[1] : first[2];
                size -= 3;
                stack[size++] = chosen;
                break;
            }
            case Step::Kind::Extreme: {
                if (has_caller_function(environment, step.function)) return std::nullopt;
                Scalar best;
                if (!extreme(step.op == OpCode::Greater, stack + (size - step.count), step.count, best)) {
                    return std::nullopt;
                }
                size -= step.count;
                stack[size++] = best;
                break;
            }
            case Step::Kind::Call: {
                if (has_caller_function(environment, step.function)) return std::nullopt;
                auto value = call_builtin(static_cast<int>(step.count), stack[size - 1].to_value());
                if (!value) return std::nullopt;
                const auto scalar = Scalar::of(*value);
                if (!scalar) return std::nullopt;
                stack[size - 1] = *scalar;
                break;
            }
        }
    }
    if (size != 1) return std::nullopt;
    // Field by field: the last store to the slot was of one field, and reading the whole slot
    // back at once would wait for it.
    Scalar result;
    result.kind = stack[0].kind;
    std::memcpy(&result.integer, &stack[0].integer, sizeof result.integer);
    return result;
}

}  // namespace tessavane::core::formula
