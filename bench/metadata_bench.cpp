// Parsing the built-in face's metadata with the user's settings, markers included.
#include <benchmark/benchmark.h>

#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/metadata/parser.hpp"

namespace {

using namespace tessavane::core;

SettingsMap host_like_settings() {
    SettingsMap settings;
    settings.set("backgroundcolor", SettingValue::color(Color{1, 46, 14}));
    settings.set("seconds", SettingValue::boolean(true));
    settings.set("glass", SettingValue::boolean(true));
    settings.set("size", SettingValue::number(90));
    return settings;
}

void BM_ParseBuiltinFaceMetadata(benchmark::State& state) {
    SettingsMap settings = host_like_settings();
    for (auto _ : state) {
        auto parsed = metadata::parse_clock_metadata(BUILTIN_CLOCK_SVG, settings);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(BUILTIN_CLOCK_SVG.size()));
}
BENCHMARK(BM_ParseBuiltinFaceMetadata)->Unit(benchmark::kMillisecond);

// The same without the marker step's render tree (the second hand's pivot removed): what the
// XML reading, options and formulas cost alone.
void BM_ParseBuiltinFaceMetadataWithoutMarkers(benchmark::State& state) {
    std::string text(BUILTIN_CLOCK_SVG);
    auto at = text.find(" pivot=\"second_axis\"");
    if (at != std::string::npos) text.erase(at, std::string(" pivot=\"second_axis\"").size());
    SettingsMap settings = host_like_settings();
    for (auto _ : state) {
        auto parsed = metadata::parse_clock_metadata(text, settings);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseBuiltinFaceMetadataWithoutMarkers)->Unit(benchmark::kMillisecond);

}  // namespace
