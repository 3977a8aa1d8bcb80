// The check a clock file gets before it is shown: the face's preparation up to its rasters for a
// 1920 x 1080 window, in this process and in the forked child that the file view runs it in (the
// difference is the fork, the file read and the wait).
#include "windows/src/face_check.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/metadata/builtin_clock.hpp"

namespace host = tessavane::host;

namespace {

void BM_PrepareFaceRasters_BuiltIn(benchmark::State& state) {
    for (auto _ : state) {
        auto prepared = host::prepare_face_rasters(tessavane::core::BUILTIN_CLOCK_SVG, {}, {10, 8, 30, 0},
                                                   host::FACE_CHECK_WINDOW);
        if (!prepared) state.SkipWithError(prepared.error().c_str());
    }
}
BENCHMARK(BM_PrepareFaceRasters_BuiltIn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckClockFile_BuiltIn(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / ("face_check_bench_" + std::to_string(getpid()) + ".svg");
    std::ofstream(path, std::ios::binary) << tessavane::core::BUILTIN_CLOCK_SVG;
    for (auto _ : state) {
        auto refused = host::check_clock_file(path, {});
        if (refused) state.SkipWithError(refused->c_str());
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_CheckClockFile_BuiltIn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
