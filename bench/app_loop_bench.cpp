// The clock running in a real full-screen window (1920 x 1080, lavapipe, the built-in face with
// its seconds) on the real event loop, measured from inside the process:
// - BM_SteadyState: over 10 s after a warm-up, the frames drawn, each frame's offset from the
//   system clock's second, the main thread's wake-ups (returns from the loop's wait and voluntary
//   context switches), and the CPU per second of the process and of its main thread; then the CPU
//   of drawing one such frame (20 frames drawn back to back, each for a new second).
// - BM_BrightnessFade / BM_Crossfade: the CPU per second while the night brightness fades (a
//   simulated clock crosses 07:00 with the night from 21 to 7) and while a restyle crossfades (the
//   glass hides at second 30 with a fade of 1000 ms).
// - BM_Startup: from the start of main to the window shown and to the first clock frame.
// Without a display the benchmark runs itself again under tests/with-xvfb at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/src/app.hpp"
#include "core/src/metadata/builtin_clock.hpp"
#include "platform/log/log.hpp"
#include "platform/window/event_loop.hpp"

namespace {

namespace core = tessavane::core;
namespace pw = tessavane::platform::window;
namespace log = tessavane::platform::log;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const Steady::time_point main_start = Steady::now();

double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Voluntary context switches of the calling thread: each is a sleep the thread came back from.
long voluntary_switches() {
    std::ifstream in("/proc/thread-self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return 0;
}

struct Sample {
    Steady::time_point at;
    double process_cpu;
    double thread_cpu;
    long switches;
    int system_ms;         // of the second, when the frame was drawn
    bool drew;
    float brightness;
    bool renderer_deadline;
};

// Forwards to the application object and watches it.
class Probe final : public pw::EventHandler {
public:
    Probe(core::App& app, log::Capture& capture, Steady::duration run_for) : app_(app), capture_(capture), run_for_(run_for) {}

    void resumed(pw::ActiveEventLoop& loop) override {
        start_ = Steady::now();
        app_.resumed(loop);
        note_shown();
    }
    void window_event(pw::ActiveEventLoop& loop, const pw::WindowEvent& event) override {
        if (event.kind != pw::WindowEvent::Kind::RedrawRequested) {
            app_.window_event(loop, event);
            return;
        }
        const std::size_t before = frames();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() % 1000;
        app_.window_event(loop, event);
        note_shown();
        const bool drew = frames() > before;
        if (drew && !first_clock_frame_ && app_.view() != nullptr && app_.view()->renderer() != nullptr) {
            first_clock_frame_ = Steady::now();
        }
        core::ClockView* view = app_.view();
        samples.push_back({Steady::now(), cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), cpu_seconds(CLOCK_THREAD_CPUTIME_ID),
                           voluntary_switches(), static_cast<int>(ms), drew, view ? view->brightness() : 1.0f,
                           view && view->renderer() && view->renderer()->next_deadline().has_value()});
    }
    void about_to_wait(pw::ActiveEventLoop& loop) override {
        app_.about_to_wait(loop);
        const auto now = Steady::now();
        if (mark_ && now >= start_ + *mark_ && !marked) {
            marked = snapshot(now);
            loop_wakeups_at_mark = wakeups_();
        }
        const auto end = start_ + run_for_;
        if (now >= end) {
            ended = snapshot(now);
            loop_wakeups_at_end = wakeups_();
            loop.exit();
            return;
        }
        auto next = end;
        if (mark_ && !marked) next = std::min(next, start_ + *mark_);
        if (!loop.deadline() || *loop.deadline() > next) loop.set_deadline(next);
    }
    void set_mark(Steady::duration mark, std::function<std::uint64_t()> wakeups) {
        mark_ = mark;
        wakeups_ = std::move(wakeups);
    }
    Sample snapshot(Steady::time_point now) const {
        return {now, cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), cpu_seconds(CLOCK_THREAD_CPUTIME_ID), voluntary_switches(),
                0, false, 1.0f, false};
    }
    std::optional<Sample> marked, ended;
    std::uint64_t loop_wakeups_at_mark = 0, loop_wakeups_at_end = 0;

    std::size_t frames() const {
        std::size_t n = 0;
        for (const auto& r : capture_.records()) n += r.message.starts_with("Time: ");
        return n;
    }

    std::vector<Sample> samples;
    std::optional<Steady::time_point> shown, first_clock_frame_;

private:
    void note_shown() {
        if (!shown && app_.window_shown()) shown = Steady::now();
    }
    core::App& app_;
    log::Capture& capture_;
    Steady::duration run_for_;
    Steady::time_point start_;
    std::optional<Steady::duration> mark_;
    std::function<std::uint64_t()> wakeups_ = [] { return std::uint64_t{0}; };
};

pw::EventLoop& event_loop() {
    static std::unique_ptr<pw::EventLoop> loop = [] {
        auto made = pw::EventLoop::create();
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().c_str());
            std::exit(1);
        }
        return std::move(*made);
    }();
    return *loop;
}

struct Run {
    std::vector<Sample> samples;
    std::optional<Sample> marked, ended;
    std::uint64_t wakeups = 0;  // returns from the loop's wait between the mark and the end
    std::optional<Steady::time_point> shown, first_clock_frame;
    double frame_cpu_ms = 0;
    double frame_wall_ms = 0;
};

Run run_app(std::string svg, core::SettingsMap settings, std::optional<core::ClockTime> simulated,
            Steady::duration run_for, bool measure_frame, std::optional<Steady::duration> mark = std::nullopt) {
    log::Capture capture("tessavane_core::view=debug");
    core::App app = core::App::svg_clock(std::move(svg), 1000);
    app.set_settings(std::move(settings));
    app.fullscreen = true;
    app.simulated_start = simulated;
    Probe probe(app, capture, run_for);
    if (mark) probe.set_mark(*mark, [] { return event_loop().wake_ups(); });
    (void)event_loop().run(probe);
    Run run{std::move(probe.samples), probe.marked, probe.ended,
            probe.loop_wakeups_at_end - probe.loop_wakeups_at_mark, probe.shown, probe.first_clock_frame_};
    if (measure_frame && app.view() && app.view()->renderer()) {
        const double cpu0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto t0 = Steady::now();
        for (std::uint32_t i = 0; i < 20; ++i) app.view()->renderer()->render(core::ClockTime{10, 10, i, 5});
        run.frame_cpu_ms = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) * 1000 / 20;
        run.frame_wall_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count() / 20;
    }
    return run;
}

// CPU per second of the process and of the main thread between two samples.
void report_cpu(benchmark::State& state, const Sample& a, const Sample& b, const char* prefix) {
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    if (seconds <= 0) return;
    state.counters[std::string(prefix) + "process_cpu_ms_per_s"] = (b.process_cpu - a.process_cpu) * 1000 / seconds;
    state.counters[std::string(prefix) + "main_cpu_ms_per_s"] = (b.thread_cpu - a.thread_cpu) * 1000 / seconds;
    state.counters[std::string(prefix) + "seconds"] = seconds;
}

void BM_Startup(benchmark::State& state) {
    for (auto _ : state) {
        Run run = run_app(std::string(core::builtin_clock_svg()), {}, std::nullopt, 4s, false);
        if (!run.shown || !run.first_clock_frame) {
            state.SkipWithError("the window was not shown or no clock frame drawn");
            return;
        }
        state.counters["to_window_shown_ms"] = std::chrono::duration<double, std::milli>(*run.shown - main_start).count();
        state.counters["to_first_clock_frame_ms"] =
            std::chrono::duration<double, std::milli>(*run.first_clock_frame - main_start).count();
        state.SetIterationTime(std::chrono::duration<double>(*run.first_clock_frame - main_start).count());
    }
}
// First, so that it runs in a fresh process.
BENCHMARK(BM_Startup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);


void BM_SteadyState(benchmark::State& state) {
    for (auto _ : state) {
        // 6 s of warm-up (preparation, full-size layers, the first restyle), then 10 s measured.
        Run run = run_app(std::string(core::builtin_clock_svg()), {}, std::nullopt, 16s, true, 6s);
        if (!run.marked || !run.ended) {
            state.SkipWithError("the run did not reach its marks");
            return;
        }
        const Sample& a = *run.marked;
        const Sample& b = *run.ended;
        int drawn = 0, redraws = 0;
        double offset_sum = 0;
        int offset_max = 0;
        std::string offsets;
        for (const Sample& s : run.samples) {
            if (s.at < a.at || s.at > b.at) continue;
            ++redraws;
            if (!s.drew) continue;
            ++drawn;
            offset_sum += s.system_ms;
            offset_max = std::max(offset_max, s.system_ms);
            offsets += std::to_string(s.system_ms) + " ";
        }
        state.counters["frames_drawn"] = drawn;
        state.counters["redraw_events"] = redraws;
        state.counters["offset_mean_ms"] = drawn ? offset_sum / drawn : 0;
        state.counters["offset_max_ms"] = offset_max;
        // The probe's own wake-up at the end of the window is not the clock's.
        state.counters["loop_wakeups"] = static_cast<double>(run.wakeups) - 1;
        state.counters["main_voluntary_switches"] = static_cast<double>(b.switches - a.switches);
        state.counters["frame_cpu_ms"] = run.frame_cpu_ms;
        state.counters["frame_wall_ms"] = run.frame_wall_ms;
        report_cpu(state, a, b, "");
        state.SetLabel("offsets(ms): " + offsets);
        // Preparation: from the start to the first clock frame the loop does not sleep.
        const Sample& s0 = run.samples.front();
        for (const auto& s : run.samples) {
            if (run.first_clock_frame && s.at >= *run.first_clock_frame) {
                report_cpu(state, s0, s, "preparing_");
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(b.at - a.at).count());
    }
}
BENCHMARK(BM_SteadyState)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The samples of the frames for which `in_window` holds, and the next one.
void report_window(benchmark::State& state, const Run& run, const std::function<bool(const Sample&)>& in_window) {
    std::optional<std::size_t> from, to;
    int frames = 0;
    for (std::size_t i = 1; i < run.samples.size(); ++i) {
        if (!in_window(run.samples[i])) continue;
        if (!from) from = i - 1;
        to = std::min(i + 1, run.samples.size() - 1);
        frames += run.samples[i].drew;
    }
    if (!from) {
        state.SkipWithError("the window was never seen");
        return;
    }
    state.counters["frames"] = frames;
    report_cpu(state, run.samples[*from], run.samples[*to], "");
    state.SetIterationTime(std::chrono::duration<double>(run.samples[*to].at - run.samples[*from].at).count());
}

void BM_BrightnessFade(benchmark::State& state) {
    for (auto _ : state) {
        core::SettingsMap night;
        night.set("nightmode", core::SettingValue::choice("schedule"));
        night.set("nightstart", core::SettingValue::number(21));
        night.set("nightend", core::SettingValue::number(7));
        night.set("nightbrightness", core::SettingValue::number(30));
        Run run = run_app(std::string(core::builtin_clock_svg()), night, core::ClockTime{6, 59, 54, 0}, 9s, false);
        report_window(state, run, [](const Sample& s) { return s.brightness > 0.3f && s.brightness < 1.0f; });
    }
}
BENCHMARK(BM_BrightnessFade)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Crossfade(benchmark::State& state) {
    for (auto _ : state) {
        std::string svg(core::builtin_clock_svg());
        const std::string from = R"(<show id="glass" value="$glass"/>)";
        const auto at = svg.find(from);
        if (at == std::string::npos) {
            state.SkipWithError("the built-in face has no glass action");
            return;
        }
        svg.replace(at, from.size(), R"(<show id="glass" value="$second &lt; 30" fade="1000"/>)");
        Run run = run_app(std::move(svg), {}, core::ClockTime{12, 0, 24, 0}, 10s, false);
        // After the warm-up: the frames while the renderer asks for frames of its own.
        const auto after = run.samples.front().at + 5s;
        report_window(state, run, [after](const Sample& s) { return s.at > after && s.renderer_deadline; });
    }
}
BENCHMARK(BM_Crossfade)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("TESSAVANE_BENCH_XVFB") == nullptr) {
        // A display of 1920 x 1080 of its own, every time, so that nothing else draws on it.
        ::setenv("TESSAVANE_BENCH_XVFB", "1", 1);
        ::setenv("TESSAVANE_XVFB_SCREEN", "1920x1080x24", 1);
        const std::string script = std::string(TEST_SOURCE_DIR) + "/tests/with-xvfb";
        std::vector<char*> args{const_cast<char*>(script.c_str())};
        static char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        self[n] = '\0';
        args.push_back(self);
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(script.c_str(), args.data());
        std::perror("execv");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
