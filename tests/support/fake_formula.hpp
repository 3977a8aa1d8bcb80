#pragma once
// A compiled formula whose results a test chooses, so that the code under test is seen alone.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/clock_time.hpp"
#include "core/src/metadata/formula/formula.hpp"

namespace tessavane::test {

using FormulaResult = std::expected<core::FormulaValue, std::string>;
using FormulaFn = std::function<FormulaResult(std::optional<core::ClockTime>)>;

class FakeFormula final : public core::CompiledFormula {
public:
    explicit FakeFormula(FormulaFn fn) : fn_(std::move(fn)) {}
    FormulaResult evaluate(const std::optional<core::ClockTime>& time) const override { return fn_(time); }
    bool uses_variable(std::string_view) const override { return false; }

private:
    FormulaFn fn_;
};

inline core::ValueExpression fake_expr(FormulaFn fn) {
    return core::ValueExpression{"fake", std::make_shared<FakeFormula>(std::move(fn))};
}

// Gives the value whatever the time.
inline core::ValueExpression constant(core::FormulaValue v) {
    return fake_expr([v](std::optional<core::ClockTime>) -> FormulaResult { return v; });
}

}  // namespace tessavane::test
