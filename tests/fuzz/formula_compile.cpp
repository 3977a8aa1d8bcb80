// Any text as a formula: compiling and evaluating it gives a value or an error text, never a
// crash, and the results keep the promises of the formula module.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/metadata/formula/formula.hpp"
#include "tests/fuzz/check.hpp"

using namespace tessavane::core;
using tessavane::test::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    // One option of each sort (a colour text, a switch, a number, a word), so that a formula
    // naming one of them gets past compiling and into evaluation.
    FormulaOptions options;
    options.set("color", std::string("#33cc33"));
    options.set("seconds", true);
    options.set("size", std::int64_t{90});
    options.set("mode", std::string("dim"));

    const auto formula = compile_formula(source, options);
    if (!formula) {
        check(!formula.error().empty());
        return 0;
    }
    // Midnight, an ordinary afternoon time and the last millisecond of the day: the two ends of
    // the range and a point between.
    const ClockTime times[] = {{0, 0, 0, 0}, {13, 45, 12, 250}, {23, 59, 59, 999}};
    for (const ClockTime& time : times) {
        // Evaluated twice at the same time, since a formula may not carry state from one call to
        // the next. Both must agree on success first, because the branches below read the value or
        // the error of both.
        const auto first = (*formula)->evaluate(time);
        const auto again = (*formula)->evaluate(time);
        check(first.has_value() == again.has_value());
        if (first) {
            check(first->fmt_debug() == again->fmt_debug());
            // The option "color" holds "#33cc33", so a formula that hands it on reaches this line:
            // a result that starts with # may not come out as a text.
            if (const std::string* text = first->if_text()) check(!text->starts_with('#'));
        } else {
            check(!first.error().empty() && first.error() == again.error());
        }
        const ValueExpression expr{std::string(source), *formula};
        (void)expr.evaluate_number(time);
    }
    (void)(*formula)->evaluate(std::nullopt);
    (void)(*formula)->uses_variable("millisecond");
    (void)ValueExpression::compile(source, options);
    return 0;
}
