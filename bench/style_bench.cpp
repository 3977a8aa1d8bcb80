// The drawing for a time and the layer rasterisation, on the built-in face.
#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/metadata/parser.hpp"
#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/layers.hpp"
#include "core/src/svg/raster.hpp"
#include "tests/support/builtin_face.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstdio>

using namespace tessavane::core;
using namespace tessavane::core::renderer::svg;

namespace {

using tessavane::test::restyled;

ClockFace builtin_face(const SettingsMap& settings) {
    auto face = tessavane::test::read_builtin_face(settings);
    if (!face) {
        std::fprintf(stderr, "built-in face does not parse: %s\n", face.error().c_str());
        std::abort();
    }
    return std::move(*face);
}

constexpr ClockTime TIME{10, 8, 37, 0};

}  // namespace

// A drawing whose style changed: the last values are forgotten before every call.
static void BM_DrawClockForTime_Changed(benchmark::State& state) {
    ClockFace face = builtin_face(restyled());
    for (auto _ : state) {
        face.last_drawn.reset();
        DrawOutcome out = draw_clock_for_time(face, TIME);
        if (!out || !out->has_value()) state.SkipWithError("no drawing");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DrawClockForTime_Changed)->Unit(benchmark::kMillisecond);

// An unchanged time: the face's style reads options only, so nothing is evaluated.
static void BM_DrawClockForTime_Unchanged(benchmark::State& state) {
    ClockFace face = builtin_face(SettingsMap{});
    (void)draw_clock_for_time(face, TIME);
    for (auto _ : state) {
        DrawOutcome out = draw_clock_for_time(face, TIME);
        if (!out || out->has_value()) state.SkipWithError("expected unchanged");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DrawClockForTime_Unchanged)->Unit(benchmark::kMicrosecond);

// An unchanged time on a face whose style follows the time: the built-in face with its glass shown
// while the second is below 30. Every call evaluates the actions and the size and compares.
static void BM_DrawClockForTime_UnchangedFollowingTime(benchmark::State& state) {
    std::string svg(builtin_clock_svg());
    const std::string from = R"(<show id="glass" value="$glass"/>)";
    svg.replace(svg.find(from), from.size(), R"(<show id="glass" value="$second &lt; 30"/>)");
    auto meta = metadata::parse_clock_metadata(svg, SettingsMap{});
    if (!meta) {
        state.SkipWithError(meta.error().c_str());
        return;
    }
    ClockFace face{svg, std::move(*meta), std::nullopt};
    (void)draw_clock_for_time(face, TIME);
    for (auto _ : state) {
        DrawOutcome out = draw_clock_for_time(face, TIME);
        if (!out || out->has_value()) state.SkipWithError("expected unchanged");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DrawClockForTime_UnchangedFollowingTime)->Unit(benchmark::kMicrosecond);

// The built-in face's layers (default settings) at 1920 x 1080 ...
static void BM_RasteriseLayers_1920x1080(benchmark::State& state) {
    ClockFace face = builtin_face(SettingsMap{});
    DrawOutcome out = draw_clock_for_time(face, TIME);
    if (!out || !out->has_value()) {
        state.SkipWithError("no drawing");
        return;
    }
    const ClockDrawing& drawing = **out;
    std::size_t present = 0;
    for (const auto& t : drawing.layer_texts) present += t.has_value();
    state.counters["layers"] = static_cast<double>(present);
    for (auto _ : state) {
        auto images = rasterise_layers(drawing.layer_texts, 1920, 1080);
        if (!images) state.SkipWithError(images.error().c_str());
        benchmark::DoNotOptimize(images);
    }
}
BENCHMARK(BM_RasteriseLayers_1920x1080)->Unit(benchmark::kMillisecond);

// ... against the whole drawing rasterised once at the same size.
static void BM_RasterizeWholeDrawing_1920x1080(benchmark::State& state) {
    const std::string svg(builtin_clock_svg());
    for (auto _ : state) {
        auto image = svg::rasterize_svg(svg, 1920, 1080);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_RasterizeWholeDrawing_1920x1080)->Unit(benchmark::kMillisecond);
