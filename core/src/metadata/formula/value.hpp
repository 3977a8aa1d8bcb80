#pragma once
// The values of the expression evaluator: integers, floats, booleans, texts, tuples and the
// empty value.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessavane::core::formula {

struct Value;

// The empty value, written "()".
struct Empty {
    friend bool operator==(Empty, Empty) { return true; }
};

// Two or more values in order. `depth` is the nesting depth (1 for a tuple of plain values);
// the evaluator refuses to build tuples deeper than `max_tuple_depth`, so every walk over a
// tuple (comparison, text form, destruction) is bounded.
struct Tuple {
    std::vector<Value> items;
    std::uint32_t depth = 1;
};

inline constexpr std::uint32_t max_tuple_depth = 32;

struct Value {
    using Data = std::variant<Empty, std::int64_t, double, bool, std::string, Tuple>;
    Data data;

    Value() = default;
    Value(std::int64_t v) : data(v) {}
    Value(double v) : data(v) {}
    Value(bool v) : data(v) {}
    Value(std::string v) : data(std::move(v)) {}
    Value(Tuple v) : data(std::move(v)) {}
    Value(Empty v) : data(v) {}

    const std::int64_t* if_integer() const { return std::get_if<std::int64_t>(&data); }
    const double* if_float() const { return std::get_if<double>(&data); }
    const bool* if_boolean() const { return std::get_if<bool>(&data); }
    const std::string* if_text() const { return std::get_if<std::string>(&data); }
    const Tuple* if_tuple() const { return std::get_if<Tuple>(&data); }
    bool is_empty() const { return std::holds_alternative<Empty>(data); }
    bool is_number() const { return if_integer() || if_float(); }

    // Stores the value in `out` as a float when it is a number (integers converted) and says
    // whether it is one.
    bool as_float(double& out) const;

    std::uint32_t tuple_depth() const {
        const Tuple* t = if_tuple();
        return t ? t->depth : 0;
    }
};

// Equal kinds and equal values: 1 and 1.0 differ; NaN equals nothing; texts byte for byte;
// tuples element by element.
bool values_equal(const Value& a, const Value& b);

// The kind's name as the typeof function gives it: "integer", "float", "boolean", "text",
// "tuple", "empty".
std::string_view kind_name(const Value& v);

// The text form str::from gives: 42, 2.5, 3.0, true, the text itself, (1, "a") for tuples,
// () for the empty value.
std::string to_text(const Value& v);

// The value in an error message: the integer 3, the float 2.5, true, the text "a", the tuple
// (1, 2), the empty value.
std::string describe(const Value& v);

}  // namespace tessavane::core::formula
