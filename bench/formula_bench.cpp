// Formula speed: evaluating the built-in face's hour-hand formula for a time, and compiling it,
// each beside muParser doing the same work in the same run (the ratio of the two is the figure
// to read; muParser is linked into this benchmark only).
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cstdio>
#include <string>
#include <vector>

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

// ---- side by side with muParser ------------------------------------------------------------------
// Each pair evaluates the same arithmetic on the same changing inputs: ours through the compiled
// formula with a clock time, muParser through its bytecode with bound double variables.

// Binds and parses a muParser expression (the first evaluation compiles its bytecode); false with
// the benchmark skipped when muParser refuses it.
template <typename F>
bool set_up_peer(benchmark::State& state, mu::Parser& parser, F&& bind) {
    try {
        bind();
        parser.Eval();
        return true;
    } catch (const mu::Parser::exception_type& e) {
        state.SkipWithError(e.GetMsg().c_str());
        return false;
    }
}

void evaluate_ours(benchmark::State& state, const char* source) {
    const auto expr = ValueExpression::compile(source, face_options());
    if (!expr) {
        state.SkipWithError(expr.error().c_str());
        return;
    }
    std::uint32_t minute = 0;
    std::uint32_t hour = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(expr->formula->evaluate(ClockTime{hour, minute, 0, 0}));
        minute = (minute + 1) % 60;
        hour = (hour + (minute == 0)) % 24;
    }
}

void evaluate_muparser(benchmark::State& state, const char* source) {
    double hour = 0;
    double minute = 0;
    mu::Parser parser;
    if (!set_up_peer(state, parser, [&] {
            parser.DefineVar("hour", &hour);
            parser.DefineVar("minute", &minute);
            parser.SetExpr(source);
        })) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.Eval());
        minute = minute >= 59 ? 0 : minute + 1;
        if (minute == 0) hour = hour >= 23 ? 0 : hour + 1;
    }
}

void BM_PeerHourHand_Ours(benchmark::State& state) { evaluate_ours(state, "$hour * 30 + $minute * 0.5"); }
void BM_PeerHourHand_MuParser(benchmark::State& state) { evaluate_muparser(state, "hour * 30 + minute * 0.5"); }
BENCHMARK(BM_PeerHourHand_Ours);
BENCHMARK(BM_PeerHourHand_MuParser);

// muParser has no if(): its conditional operator does the same choice.
void BM_PeerIf_Ours(benchmark::State& state) { evaluate_ours(state, "if($hour >= 12, 1, 0)"); }
void BM_PeerIf_MuParser(benchmark::State& state) { evaluate_muparser(state, "hour >= 12 ? 1 : 0"); }
BENCHMARK(BM_PeerIf_Ours);
BENCHMARK(BM_PeerIf_MuParser);

std::vector<std::string> term_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "o%06d", i);
        names.emplace_back(name);
    }
    return names;
}

// A sum of `count` distinct option values, evaluated (compiled once).
void BM_PeerSum_Ours(benchmark::State& state) {
    FormulaOptions options;
    std::string sum;
    for (const std::string& name : term_names(static_cast<int>(state.range(0)))) {
        options.set(name, std::int64_t{1});
        sum += sum.empty() ? "$" : " + $";
        sum += name;
    }
    const auto formula = compile_formula(sum, options);
    if (!formula) {
        state.SkipWithError(formula.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize((*formula)->evaluate(ClockTime{}));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PeerSum_MuParser(benchmark::State& state) {
    const std::vector<std::string> names = term_names(static_cast<int>(state.range(0)));
    std::vector<double> values(names.size(), 1.0);
    mu::Parser parser;
    if (!set_up_peer(state, parser, [&] {
            std::string sum;
            for (std::size_t i = 0; i < names.size(); ++i) {
                parser.DefineVar(names[i], &values[i]);
                sum += sum.empty() ? "" : " + ";
                sum += names[i];
            }
            parser.SetExpr(sum);
        })) {
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(parser.Eval());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PeerSum_Ours)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_PeerSum_MuParser)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
