// The message screen at 1920 x 1080: the layout on a change of size (BM_MessageLayout, and its
// parts: the logo's PNG decoding, the SVG parsing with the system fonts, the text's measuring and
// rasterising), and one frame: the copy into the presenter's buffer alone (BM_MessageFrameCopy,
// into memory) and copy and present through SDL's window surface (BM_MessageFramePresent; needs
// an X display: run under tests/with-xvfb).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <span>

#include "core/src/embedded.hpp"
#include "core/src/renderer/message.hpp"
#include "core/src/svg/image.hpp"
#include "core/src/svg/raster.hpp"
#include "platform/window/software_presenter.hpp"
#include "platform/window/window.hpp"

namespace {

namespace core = tessavane::core;
namespace window = tessavane::platform::window;

constexpr std::uint32_t WIDTH = 1920;
constexpr std::uint32_t HEIGHT = 1080;

// Borrows the embedded bytes without copying them. When the name is not found the span is empty,
// and that goes straight into decode_png, so callers have to check the decoded result before using
// it.
std::span<const std::uint8_t> logo_png() {
    const auto data = tessavane::embedded::find("message-logo.png");
    if (!data) return {};
    return {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()};
}

// Times the whole layout from scratch: each round builds a fresh pixmap and frees it at the end of
// the round, so allocation is part of the figure. The benchmarks below time single parts of this
// work.
void BM_MessageLayout(benchmark::State& state) {
    for (auto _ : state) {
        auto pixels = core::draw_message(core::NO_GPU_MESSAGE, WIDTH, HEIGHT);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_MessageLayout)->Unit(benchmark::kMillisecond);

// The lookup of the embedded file sits inside the loop and is timed together with the decoding.
void BM_MessageLogoDecode(benchmark::State& state) {
    for (auto _ : state) {
        auto logo = core::svg::decode_png(logo_png());
        if (!logo) {
            state.SkipWithError(logo.error().c_str());
            // SkipWithError does not end the loop by itself, so it has to be left by hand;
            // otherwise the line below would dereference a failed result.
            break;
        }
        benchmark::DoNotOptimize(logo->data());
    }
}
BENCHMARK(BM_MessageLogoDecode)->Unit(benchmark::kMillisecond);

// Decoding and allocating happen once before the loop, so only the scaled drawing is timed. The
// image is not cleared between rounds: from the second round on, the logo is drawn over its own
// earlier copy.
void BM_MessageLogoDraw(benchmark::State& state) {
    auto logo = core::svg::decode_png(logo_png());
    auto image = core::Pixmap::create(WIDTH, HEIGHT);
    if (!logo || !image) {
        state.SkipWithError("no logo or image");
        return;
    }
    const core::MessageLayout l = core::message_layout(WIDTH, HEIGHT);
    for (auto _ : state) {
        // The factor is the wanted side divided by 512, the same for both axes: a logo_side of 256
        // would give 0.5.
        core::svg::draw_pixmap(*image, *logo, l.logo_left, l.logo_top, l.logo_side / 512.0f, l.logo_side / 512.0f, 1.0f);
        benchmark::DoNotOptimize(image->data());
    }
}
BENCHMARK(BM_MessageLogoDraw)->Unit(benchmark::kMillisecond);

// The SVG text is built once outside the loop, which leaves only parsing, with a new tree each
// round, in the figure.
void BM_MessageSvgParse(benchmark::State& state) {
    const std::string svg = core::message_svg(core::NO_GPU_MESSAGE, WIDTH, HEIGHT);
    for (auto _ : state) {
        auto tree = core::svg::parse_svg_tree(svg);
        if (!tree) {
            state.SkipWithError(tree.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(&*tree);
    }
}
BENCHMARK(BM_MessageSvgParse)->Unit(benchmark::kMillisecond);

// Parsing is done beforehand; every round asks the same tree for its bounding box.
void BM_MessageTextMeasure(benchmark::State& state) {
    auto tree = core::svg::parse_svg_tree(core::message_svg(core::NO_GPU_MESSAGE, WIDTH, HEIGHT));
    if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tree->bounding_box());
}
BENCHMARK(BM_MessageTextMeasure)->Unit(benchmark::kMillisecond);

// One tree and one image serve all rounds, so neither parsing nor allocation is counted, and each
// round draws over the previous result.
void BM_MessageTextRaster(benchmark::State& state) {
    auto tree = core::svg::parse_svg_tree(core::message_svg(core::NO_GPU_MESSAGE, WIDTH, HEIGHT));
    auto image = core::Pixmap::create(WIDTH, HEIGHT);
    if (!tree || !image) {
        state.SkipWithError("no tree or image");
        return;
    }
    for (auto _ : state) {
        auto drawn = core::svg::render_tree(*tree, *image, {});
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_MessageTextRaster)->Unit(benchmark::kMillisecond);

// A presenter whose buffer is plain memory and whose present does nothing.
class MemoryPresenter final : public window::FramebufferPresenter {
public:
    // The size is checked before anything changes, so a refused size leaves the old buffer and
    // dimensions in place. An accepted one zeroes every pixel.
    std::expected<void, std::string> resize(std::uint32_t w, std::uint32_t h) override {
        auto fits = window::check_presenter_size(w, h);
        if (!fits) return fits;
        // Widening before the multiplication matters: in 32 bits, 65536 x 65536 would wrap to 0.
        memory_.assign(static_cast<std::size_t>(w) * h, 0);
        width_ = w, height_ = h;
        return {};
    }
    // The pointer is valid only until the next resize, which may reallocate the vector. Rows are
    // packed without padding, so width_ is also the distance between rows in pixels.
    std::expected<window::FrameBuffer, std::string> buffer() override {
        return window::FrameBuffer{memory_.data(), width_, height_, width_};
    }
    std::expected<void, std::string> present() override { return {}; }

private:
    std::vector<std::uint32_t> memory_;
    std::uint32_t width_ = 0, height_ = 0;
};

void BM_MessageFrameCopy(benchmark::State& state) {
    auto window = std::make_shared<core::OffscreenClockWindow>(tessavane::platform::gpu::OffscreenTarget{WIDTH, HEIGHT});
    auto renderer = core::MessageRenderer::create(window, core::NO_GPU_MESSAGE,
                                                  [](const core::ClockWindow&) {
                                                      // The return type is spelled out so that the derived
                                                      // pointer converts to the base presenter type the
                                                      // renderer works with.
                                                      return std::expected<std::unique_ptr<window::FramebufferPresenter>,
                                                                           std::string>(std::make_unique<MemoryPresenter>());
                                                  });
    if (!renderer) {
        state.SkipWithError(renderer.error().message.c_str());
        return;
    }
    const core::ClockTime time{};
    for (auto _ : state) (*renderer)->render(time);
    // Starting from a 64-bit count keeps the product in 64 bits. At 8,294,400 bytes a frame,
    // unsigned 32-bit arithmetic would wrap at 518 frames.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_MessageFrameCopy)->Unit(benchmark::kMicrosecond);

void BM_MessageFramePresent(benchmark::State& state) {
    // Checked before the window is created, so a run without a display reports a readable reason.
    // Only an unset variable is caught; an empty one passes.
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display: run under tests/with-xvfb");
        return;
    }
    auto sdl_window = window::Window::create({"Tessavane", WIDTH, HEIGHT, true, false});
    if (!sdl_window) {
        state.SkipWithError(sdl_window.error().c_str());
        return;
    }
    // No presenter factory is given here, unlike in the copy benchmark, so the renderer uses its
    // default for this window.
    auto renderer = core::MessageRenderer::create(std::make_shared<core::PlatformClockWindow>(*sdl_window),
                                                  core::NO_GPU_MESSAGE);
    if (!renderer) {
        state.SkipWithError(renderer.error().message.c_str());
        return;
    }
    const core::ClockTime time{};
    for (auto _ : state) (*renderer)->render(time);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_MessageFramePresent)->Unit(benchmark::kMicrosecond);

}  // namespace
