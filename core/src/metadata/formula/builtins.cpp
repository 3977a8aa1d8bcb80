#include "core/src/metadata/formula/builtins.hpp"

#include <glib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/metadata/formula/text_support.hpp"

namespace tessavane::core::formula {

namespace {

using Result = std::expected<Value, std::string>;
using Args = std::span<const Value>;

// The arguments of a call: a tuple's items, nothing for the empty value, else the value itself.
Args arguments_of(const Value& argument) {
    if (const auto* tuple = argument.if_tuple()) return tuple->items;
    if (argument.is_empty()) return {};
    return Args(&argument, 1);
}

std::unexpected<std::string> needs(std::string_view name, std::string_view what, const Value& argument) {
    return std::unexpected(std::string(name) + " needs " + std::string(what) + ", not " + describe(argument));
}

// ---- numbers -----------------------------------------------------------------------------------

template <double (*F)(double)>
Result float_function(std::string_view name, const Value& argument) {
    double x = 0;
    if (!argument.as_float(x)) return needs(name, "a number", argument);
    return Value(F(x));
}

template <double (*F)(double, double)>
Result float_function2(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    double a = 0;
    double b = 0;
    if (args.size() != 2 || !args[0].as_float(a) || !args[1].as_float(b)) {
        return needs(name, "two numbers", argument);
    }
    return Value(F(a, b));
}

template <bool (*F)(double)>
Result float_test(std::string_view name, const Value& argument) {
    double x = 0;
    if (!argument.as_float(x)) return needs(name, "a number", argument);
    return Value(F(x));
}

double f_floor(double x) { return std::floor(x); }
double f_ceil(double x) { return std::ceil(x); }
double f_round(double x) { return std::round(x); }  // halves away from zero
double f_sqrt(double x) { return std::sqrt(x); }
double f_cbrt(double x) { return std::cbrt(x); }
double f_exp(double x) { return std::exp(x); }
double f_exp2(double x) { return std::exp2(x); }
double f_ln(double x) { return std::log(x); }
double f_log2(double x) { return std::log2(x); }
double f_log10(double x) { return std::log10(x); }
double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::tan(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_asinh(double x) { return std::asinh(x); }
double f_acosh(double x) { return std::acosh(x); }
double f_atanh(double x) { return std::atanh(x); }
double f_hypot(double a, double b) { return std::hypot(a, b); }
double f_pow(double a, double b) { return std::pow(a, b); }
double f_log(double value, double base) { return std::log(value) / std::log(base); }
double f_atan2(double y, double x) { return std::atan2(y, x); }
bool f_is_nan(double x) { return std::isnan(x); }
bool f_is_finite(double x) { return std::isfinite(x); }
bool f_is_infinite(double x) { return std::isinf(x); }
bool f_is_normal(double x) { return std::isnormal(x); }

Result f_abs(std::string_view name, const Value& argument) {
    if (const auto* i = argument.if_integer()) {
        if (*i == std::numeric_limits<std::int64_t>::min()) {
            return std::unexpected("integer overflow in " + std::string(name) + "(" + std::to_string(*i) + ")");
        }
        return Value(*i < 0 ? -*i : *i);
    }
    if (const auto* f = argument.if_float()) return Value(std::fabs(*f));
    return needs(name, "a number", argument);
}

// The smallest (or largest) number among the arguments, of its own kind.
template <bool Largest>
Result f_extreme(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    if (args.empty()) return needs(name, "one or more numbers", argument);
    const Value* best = nullptr;
    for (const Value& candidate : args) {
        if (!candidate.is_number()) return needs(name, "numbers", argument);
        if (!best) {
            best = &candidate;
            continue;
        }
        bool better = false;
        const auto* ic = candidate.if_integer();
        const auto* ib = best->if_integer();
        if (ic && ib) {
            better = Largest ? *ic > *ib : *ic < *ib;
        } else {
            double c = 0;
            double b = 0;
            candidate.as_float(c);
            best->as_float(b);
            better = Largest ? c > b : c < b;
        }
        if (better) best = &candidate;
    }
    return *best;
}

Result f_if(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    if (args.size() != 3 || !args[0].if_boolean()) {
        return needs(name, "a condition that is true or false and two values", argument);
    }
    return *args[0].if_boolean() ? args[1] : args[2];
}

// ---- texts -------------------------------------------------------------------------------------

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) decode_utf8(text, pos);
    return count;
}

// The byte offset of character `index` (the end of the text for index == length).
std::size_t char_offset(std::string_view text, std::int64_t index) {
    std::size_t pos = 0;
    for (std::int64_t i = 0; i < index && pos < text.size(); ++i) decode_utf8(text, pos);
    return pos;
}

Result f_trim(std::string_view name, const Value& argument) {
    const auto* text = argument.if_text();
    if (!text) return needs(name, "a text", argument);
    return Value(std::string(trim(*text)));
}

Result f_from(std::string_view, const Value& argument) { return Value(to_text(argument)); }

Result f_substring(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    const std::string* text = args.size() >= 2 ? args[0].if_text() : nullptr;
    const std::int64_t* start = args.size() >= 2 ? args[1].if_integer() : nullptr;
    const std::int64_t* end = args.size() == 3 ? args[2].if_integer() : nullptr;
    if (!text || !start || args.size() > 3 || (args.size() == 3 && !end)) {
        return needs(name, "a text, a start and an optional end (character positions)", argument);
    }
    const auto length = static_cast<std::int64_t>(count_chars(*text));
    const std::int64_t last = end ? *end : length;
    if (*start < 0 || *start > last || last > length) {
        return std::unexpected(std::string(name) + " positions " + std::to_string(*start) + " to " +
                               std::to_string(last) + " are outside the text of " +
                               std::to_string(length) + " characters");
    }
    const std::size_t from = char_offset(*text, *start);
    const std::size_t to = char_offset(*text, last);
    return Value(text->substr(from, to - from));
}

template <bool Upper>
Result f_case(std::string_view name, const Value& argument) {
    const auto* text = argument.if_text();
    if (!text) return needs(name, "a text", argument);
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) {
        return std::unexpected(std::string(name) + " needs a text in valid UTF-8");
    }
    gchar* mapped = Upper ? g_utf8_strup(text->data(), static_cast<gssize>(text->size()))
                          : g_utf8_strdown(text->data(), static_cast<gssize>(text->size()));
    std::string result(mapped);
    g_free(mapped);
    return Value(std::move(result));
}

Result f_len(std::string_view name, const Value& argument) {
    if (const auto* text = argument.if_text()) return Value(static_cast<std::int64_t>(count_chars(*text)));
    if (const auto* tuple = argument.if_tuple()) return Value(static_cast<std::int64_t>(tuple->items.size()));
    if (argument.is_empty()) return Value(std::int64_t{0});
    return needs(name, "a text or a tuple", argument);
}

Result f_typeof(std::string_view, const Value& argument) { return Value(std::string(kind_name(argument))); }

// Whether `part` occurs in `text`, in time linear in their lengths (glibc's memmem uses the
// two-way search, so long parts that almost match everywhere cost no more than short ones).
bool contains_text(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    return memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// A hash that agrees with values_equal: equal values hash alike (0.0 and -0.0 included).
std::size_t hash_value(const Value& v) {
    std::size_t h = v.data.index() * 0x9e3779b97f4a7c15u;
    const auto mix = [&h](std::size_t x) { h ^= x + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2); };
    if (const auto* i = v.if_integer()) {
        mix(std::hash<std::int64_t>{}(*i));
    } else if (const auto* f = v.if_float()) {
        mix(*f == 0 || std::isnan(*f) ? 0 : std::hash<double>{}(*f));
    } else if (const auto* b = v.if_boolean()) {
        mix(*b ? 1 : 0);
    } else if (const auto* s = v.if_text()) {
        mix(std::hash<std::string>{}(*s));
    } else if (const auto* t = v.if_tuple()) {  // nests at most max_tuple_depth deep
        for (const Value& item : t->items) mix(hash_value(item));
    }
    return h;
}

// Whether any of `values` is an item of `collection`: the items are sorted by hash once, so
// long tuples on both sides cost no more than sorting them.
bool tuple_contains_any(const Tuple& collection, const Tuple& values) {
    std::vector<std::pair<std::size_t, const Value*>> items;
    items.reserve(collection.items.size());
    for (const Value& item : collection.items) items.emplace_back(hash_value(item), &item);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const Value& value : values.items) {
        const std::size_t h = hash_value(value);
        auto it = std::lower_bound(items.begin(), items.end(), h,
                                   [](const auto& entry, std::size_t key) { return entry.first < key; });
        for (; it != items.end() && it->first == h; ++it) {
            if (values_equal(*it->second, value)) return true;
        }
    }
    return false;
}

bool contains_value(const Value& collection, const Value& value, bool& ok) {
    if (const auto* tuple = collection.if_tuple()) {
        for (const Value& item : tuple->items) {
            if (values_equal(item, value)) return true;
        }
        return false;
    }
    if (const auto* text = collection.if_text()) {
        if (const auto* part = value.if_text()) return contains_text(*text, *part);
    }
    ok = false;
    return false;
}

Result f_contains(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    bool ok = args.size() == 2;
    const bool found = ok && contains_value(args[0], args[1], ok);
    if (!ok) return needs(name, "a tuple and a value, or a text and a text", argument);
    return Value(found);
}

Result f_contains_any(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    const Tuple* values = args.size() == 2 ? args[1].if_tuple() : nullptr;
    bool ok = values != nullptr;
    bool found = false;
    if (ok && args[0].if_tuple()) {
        found = tuple_contains_any(*args[0].if_tuple(), *values);
    } else if (ok) {
        for (const Value& value : values->items) {
            if (contains_value(args[0], value, ok)) found = true;
            if (!ok) break;
        }
    }
    if (!ok) return needs(name, "a tuple or text and a tuple of values to look for", argument);
    return Value(found);
}

// ---- bits --------------------------------------------------------------------------------------

template <int Which>
Result f_bits(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    const std::int64_t* a = args.size() == 2 ? args[0].if_integer() : nullptr;
    const std::int64_t* b = args.size() == 2 ? args[1].if_integer() : nullptr;
    if (!a || !b) return needs(name, "two integers", argument);
    const auto ua = static_cast<std::uint64_t>(*a);
    const auto ub = static_cast<std::uint64_t>(*b);
    const std::uint64_t r = Which == 0 ? (ua & ub) : Which == 1 ? (ua | ub) : (ua ^ ub);
    return Value(static_cast<std::int64_t>(r));
}

Result f_bitnot(std::string_view name, const Value& argument) {
    const auto* a = argument.if_integer();
    if (!a) return needs(name, "an integer", argument);
    return Value(static_cast<std::int64_t>(~static_cast<std::uint64_t>(*a)));
}

// Shifts keep 64 bits: bits shifted out are lost; shr copies the sign bit.
template <bool Left>
Result f_shift(std::string_view name, const Value& argument) {
    const Args args = arguments_of(argument);
    const std::int64_t* a = args.size() == 2 ? args[0].if_integer() : nullptr;
    const std::int64_t* n = args.size() == 2 ? args[1].if_integer() : nullptr;
    if (!a || !n) return needs(name, "an integer and a shift count", argument);
    if (*n < 0 || *n > 63) {
        return std::unexpected(std::string(name) + " shift count " + std::to_string(*n) + " is outside 0 to 63");
    }
    const auto ua = static_cast<std::uint64_t>(*a);
    if (Left) return Value(static_cast<std::int64_t>(ua << *n));
    std::uint64_t shifted = ua >> *n;
    if (*a < 0 && *n > 0) shifted |= ~(~std::uint64_t{0} >> *n);
    return Value(static_cast<std::int64_t>(shifted));
}

// ---- table -------------------------------------------------------------------------------------

struct Builtin {
    std::string_view name;
    Result (*function)(std::string_view, const Value&);
};

constexpr Builtin builtins[] = {
    {"if", f_if},
    {"floor", float_function<f_floor>},
    {"round", float_function<f_round>},
    {"ceil", float_function<f_ceil>},
    {"min", f_extreme<false>},
    {"max", f_extreme<true>},
    {"math::abs", f_abs},
    {"math::sqrt", float_function<f_sqrt>},
    {"math::cbrt", float_function<f_cbrt>},
    {"math::hypot", float_function2<f_hypot>},
    {"math::pow", float_function2<f_pow>},
    {"math::exp", float_function<f_exp>},
    {"math::exp2", float_function<f_exp2>},
    {"math::ln", float_function<f_ln>},
    {"math::log", float_function2<f_log>},
    {"math::log2", float_function<f_log2>},
    {"math::log10", float_function<f_log10>},
    {"math::sin", float_function<f_sin>},
    {"math::cos", float_function<f_cos>},
    {"math::tan", float_function<f_tan>},
    {"math::asin", float_function<f_asin>},
    {"math::acos", float_function<f_acos>},
    {"math::atan", float_function<f_atan>},
    {"math::atan2", float_function2<f_atan2>},
    {"math::sinh", float_function<f_sinh>},
    {"math::cosh", float_function<f_cosh>},
    {"math::tanh", float_function<f_tanh>},
    {"math::asinh", float_function<f_asinh>},
    {"math::acosh", float_function<f_acosh>},
    {"math::atanh", float_function<f_atanh>},
    {"math::is_nan", float_test<f_is_nan>},
    {"math::is_finite", float_test<f_is_finite>},
    {"math::is_infinite", float_test<f_is_infinite>},
    {"math::is_normal", float_test<f_is_normal>},
    {"str::trim", f_trim},
    {"str::from", f_from},
    {"str::substring", f_substring},
    {"str::to_lowercase", f_case<false>},
    {"str::to_uppercase", f_case<true>},
    {"len", f_len},
    {"typeof", f_typeof},
    {"contains", f_contains},
    {"contains_any", f_contains_any},
    {"bitand", f_bits<0>},
    {"bitor", f_bits<1>},
    {"bitxor", f_bits<2>},
    {"bitnot", f_bitnot},
    {"shl", f_shift<true>},
    {"shr", f_shift<false>},
};

}  // namespace

int find_builtin(std::string_view name) {
    for (std::size_t i = 0; i < std::size(builtins); ++i) {
        if (builtins[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

std::expected<Value, std::string> call_builtin(int index, const Value& argument) {
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(builtins)) {
        return std::unexpected(std::string("unknown function"));
    }
    const Builtin& builtin = builtins[static_cast<std::size_t>(index)];
    return builtin.function(builtin.name, argument);
}

}  // namespace tessavane::core::formula
