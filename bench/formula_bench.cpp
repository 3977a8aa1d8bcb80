// Formula speed: evaluating the built-in face's hour-hand formula for a time, and compiling it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/src/metadata/formula/formula.hpp"

namespace {

using namespace tessavane::core;

constexpr const char* hour_hand = "$hour * 30 + $minute * 0.5";

FormulaOptions face_options() {
    FormulaOptions options;
    options.set("backgroundcolor", std::string("#012e0e"));
    options.set("color", std::string("#33cc33"));
    options.set("glass", true);
    options.set("seconds", true);
    options.set("size", std::int64_t{90});
    return options;
}

void BM_EvaluateHourHand(benchmark::State& state) {
    const auto expr = ValueExpression::compile(hour_hand, face_options());
    if (!expr) {
        state.SkipWithError(expr.error().c_str());
        return;
    }
    std::uint32_t second = 0;
    for (auto _ : state) {
        const ClockTime time{13, 45, second, 0};
        benchmark::DoNotOptimize(expr->formula->evaluate(time));
        second = (second + 1) % 60;
    }
}
BENCHMARK(BM_EvaluateHourHand);

void BM_EvaluateNumberHourHand(benchmark::State& state) {
    const auto expr = ValueExpression::compile(hour_hand, face_options());
    if (!expr) {
        state.SkipWithError(expr.error().c_str());
        return;
    }
    std::uint32_t minute = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expr->evaluate_number(ClockTime{13, minute, 0, 0}));
        minute = (minute + 1) % 60;
    }
}
BENCHMARK(BM_EvaluateNumberHourHand);

void BM_CompileHourHand(benchmark::State& state) {
    const FormulaOptions options = face_options();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compile_formula(hour_hand, options));
    }
}
BENCHMARK(BM_CompileHourHand);

void BM_CompileValueExpressionHourHand(benchmark::State& state) {
    const FormulaOptions options = face_options();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ValueExpression::compile(hour_hand, options));
    }
}
BENCHMARK(BM_CompileValueExpressionHourHand);

void BM_EvaluateTint(benchmark::State& state) {
    const auto expr = ValueExpression::compile("darken(mix($color, #ffffff, 0.5), 0.1)", face_options());
    if (!expr) {
        state.SkipWithError(expr.error().c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(expr->formula->evaluate(ClockTime{}));
    }
}
BENCHMARK(BM_EvaluateTint);

// A formula that sums many distinct options: compiling and evaluating it should grow linearly
// with the count (compare the per-name times of the sizes).
void BM_ManyOptionNames(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    FormulaOptions options;
    std::string sum;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "o%06d", i);
        options.set(name, std::int64_t{1});
        sum += i ? " + $" : "$";
        sum += name;
    }
    for (auto _ : state) {
        auto formula = compile_formula(sum, options);
        if (!formula) {
            state.SkipWithError(formula.error().c_str());
            return;
        }
        benchmark::DoNotOptimize((*formula)->evaluate(ClockTime{}));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ManyOptionNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
