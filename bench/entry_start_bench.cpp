// The program from its start to its first clock frame at 1920 x 1080 on lavapipe: the saver with
// the built-in face, and the view of a clock file, which first runs the file's check in a child.
// Each iteration starts sorvel, waits for its "First frame rendered" record and ends it. Needs an
// X display of 1920 x 1080 (run under tests/with-xvfb with TESSAVANE_XVFB_SCREEN=1920x1080x24);
// without one the benchmarks are skipped. The cost of the check alone is face_check_bench.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/metadata/builtin_clock.hpp"
#include "support/program.hpp"

namespace {

using namespace std::chrono_literals;

void run_to_first_frame(benchmark::State& state, std::vector<std::string> arguments) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs an X display (tests/with-xvfb)");
        return;
    }
    for (auto _ : state) {
        tessavane::test::Program program({.arguments = arguments, .environment = {{"TESSAVANE_LOG", "info"}}});
        if (!program.wait_for_output("] First frame rendered ", 30s)) {
            state.SkipWithError(("no first frame: " + program.output()).c_str());
            return;
        }
        state.PauseTiming();
        kill(program.pid(), SIGKILL);
        program.wait();
        state.ResumeTiming();
    }
}

void BM_Start_Saver(benchmark::State& state) { run_to_first_frame(state, {"/s"}); }
BENCHMARK(BM_Start_Saver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Start_FileView(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / ("entry_start_bench_" + std::to_string(getpid()) + ".svg");
    std::ofstream(path, std::ios::binary) << tessavane::core::BUILTIN_CLOCK_SVG;
    run_to_first_frame(state, {path.string()});
    std::filesystem::remove(path);
}
BENCHMARK(BM_Start_FileView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
