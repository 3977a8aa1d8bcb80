// The SVG clock at 1920 x 1080 on lavapipe with the built-in face, in an offscreen window:
// - BM_CreateToFirstFrames: SvgClock::create to the first loading frame (create draws it) and to
//   the first clock frame (the preview job's result installed and one frame rendered), as the
//   counters to_loading_ms and to_clock_ms;
// - BM_LoadingFrame: one loading frame (rasterise the logo, upload, encode, submit, present);
// - BM_IdleFrame: SvgClock::render of an idle clock: its CPU column is the main thread's work
//   to take in nothing, encode, submit and present; BM_IdleFrameDrawn waits for lavapipe to
//   finish the frame as well (wall time);
// - BM_ResizeStall: a resize applied by the next frame (the main thread's stall), and the
//   latencies of the jobs that follow it: background_ms ("Full size background ready {} after the
//   preview") and restyle_ms ("New style drawn in {}").
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/renderer/gpu_setup.hpp"
#include "core/src/renderer/svg/renderer.hpp"
#include "core/src/settings/map.hpp"
#include "tests/support/fake_time.hpp"

namespace {

namespace core = tessavane::core;
namespace gpu = tessavane::platform::gpu;
namespace rs = tessavane::core::renderer::svg;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;
constexpr core::ClockTime TIME{10, 10, 30, 0};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<core::OffscreenClockWindow> window(std::uint32_t w = WIDTH, std::uint32_t h = HEIGHT) {
    return std::make_shared<core::OffscreenClockWindow>(gpu::OffscreenTarget{w, h, {gpu::TextureFormat::Bgra8Unorm}});
}

std::unique_ptr<rs::SvgClock> wait_ready(rs::PendingSvgClock& pending) {
    while (true) {
        auto result = pending.poll();
        if (result.state == rs::PendingSvgClock::PollResult::State::Ready) return std::move(result.clock);
        if (result.state == rs::PendingSvgClock::PollResult::State::Failed) return nullptr;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void settle(rs::SvgClock& clock) {
    do {
        clock.render(TIME);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (clock.restyle_pending() || clock.background_pending());
}

// One prepared, settled clock for the frame benchmarks.
rs::SvgClock* idle_clock(benchmark::State& state) {
    static std::unique_ptr<rs::SvgClock> clock = [&]() -> std::unique_ptr<rs::SvgClock> {
        auto pending = rs::SvgClock::create(std::string(core::BUILTIN_CLOCK_SVG), window(), core::SettingsMap());
        if (!pending) return nullptr;
        auto ready = wait_ready(*pending);
        if (ready) settle(*ready);
        return ready;
    }();
    if (!clock) state.SkipWithError("the clock could not be prepared");
    return clock.get();
}

void BM_CreateToFirstFrames(benchmark::State& state) {
    double to_loading = 0, to_clock = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto pending = rs::SvgClock::create(std::string(core::BUILTIN_CLOCK_SVG), window(), core::SettingsMap());
        if (!pending) {
            state.SkipWithError(pending.error().message.c_str());
            return;
        }
        to_loading += ms_since(start);
        auto clock = wait_ready(*pending);
        if (!clock) {
            state.SkipWithError("preparation failed");
            return;
        }
        clock->render(TIME);
        to_clock += ms_since(start);
        state.PauseTiming();
        settle(*clock);  // let its jobs end before the next round
        clock.reset();
        state.ResumeTiming();
    }
    state.counters["to_loading_ms"] = to_loading / static_cast<double>(state.iterations());
    state.counters["to_clock_ms"] = to_clock / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CreateToFirstFrames)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadingFrame(benchmark::State& state) {
    auto context = core::setup_gpu(window());
    if (!context) {
        state.SkipWithError(context.error().message.c_str());
        return;
    }
    auto pipelines = core::ClockPipelines::create(*context->device, context->surface_config.format);
    if (!pipelines) {
        state.SkipWithError(pipelines.error().c_str());
        return;
    }
    // The indicator reads only the monotonic clock: each frame comes 16 ms after the last.
    auto time = tessavane::test::FakeTime::make();
    rs::LoadingIndicator indicator(context->device, context->queue, context->surface, *pipelines, WIDTH, HEIGHT, time);
    for (auto _ : state) {
        time->advance(std::chrono::milliseconds(16));
        indicator.draw_frame();
        state.PauseTiming();
        context->queue->wait_idle();
        state.ResumeTiming();
    }
    context->queue->wait_idle();
}
BENCHMARK(BM_LoadingFrame)->Unit(benchmark::kMillisecond);

void BM_IdleFrame(benchmark::State& state) {
    rs::SvgClock* clock = idle_clock(state);
    if (!clock) return;
    for (auto _ : state) {
        clock->render(TIME);
        // Outside the measure: let lavapipe finish, so that frames do not pile up in its queue.
        state.PauseTiming();
        (void)clock->surface()->read_presented();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_IdleFrameDrawn(benchmark::State& state) {
    rs::SvgClock* clock = idle_clock(state);
    if (!clock) return;
    for (auto _ : state) {
        clock->render(TIME);
        (void)clock->surface()->read_presented();  // waits for the frame on the GPU
    }
}
BENCHMARK(BM_IdleFrameDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeStall(benchmark::State& state) {
    rs::SvgClock* clock = idle_clock(state);
    if (!clock) return;
    double background_ms = 0, restyle_ms = 0;
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        const std::uint32_t w = wide ? 1600 : WIDTH, h = wide ? 900 : HEIGHT;
        clock->surface()->set_offscreen_extent(w, h);
        clock->resize(w, h);
        clock->render(TIME);  // applies the resize, starts a restyle and a background job
        state.PauseTiming();
        const auto started = Clock::now();
        bool restyled = false, backed = false;
        while (!restyled || !backed) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            clock->render(TIME);
            if (!restyled && !clock->restyle_pending()) {
                restyled = true;
                restyle_ms += ms_since(started);
            }
            if (!backed && !clock->background_pending()) {
                backed = true;  // cancelled by the restyle result, or installed first
                background_ms += ms_since(started);
            }
        }
        state.ResumeTiming();
    }
    state.counters["restyle_ms"] = restyle_ms / static_cast<double>(state.iterations());
    state.counters["background_or_cancel_ms"] = background_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ResizeStall)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_FullSizeBackgroundAfterPreview(benchmark::State& state) {
    double background_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pending = rs::SvgClock::create(std::string(core::BUILTIN_CLOCK_SVG), window(), core::SettingsMap());
        auto clock = pending ? wait_ready(*pending) : nullptr;
        if (!clock) {
            state.SkipWithError("the clock could not be prepared");
            return;
        }
        state.ResumeTiming();
        const auto started = Clock::now();
        do {
            clock->render(TIME);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        } while (clock->background_pending());
        background_ms += ms_since(started);
    }
    state.counters["background_ms"] = background_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullSizeBackgroundAfterPreview)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
