// A real SDL2 window under Xvfb: the GPU set-up configures its surface with the plain (non-sRGB)
// format, a frame is presented, and a screenshot of the window (xwd) shows it.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "core/src/pixmap.hpp"
#include "core/src/renderer/gpu_setup.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "platform/window/window.hpp"
#include "support/gpu_draw.hpp"
#include "support/screenshot.hpp"

namespace tessavane::test {
namespace {

namespace gpu = platform::gpu;

// Once every test has released its GPU objects: the validation layer found nothing, destruction
// included.
class NoValidationErrors : public ::testing::Environment {
public:
    // This runs after the last test of the run, when the objects held in test bodies are gone, so
    // errors raised by their destructors are in the process-wide count too. A failed expectation
    // here fails the whole run, though no single test is named.
    void TearDown() override { EXPECT_EQ(gpu::validation_errors_in_process(), 0u); }
};
// GoogleTest takes ownership of the environment and deletes it itself, so it must not be deleted
// here. The initializer runs during static initialization, before the tests start.
const auto* const no_validation_errors = ::testing::AddGlobalTestEnvironment(new NoValidationErrors);

TEST(WindowGpu, PresentedFrameShowsInTheWindow) {
    auto window = platform::window::Window::create({"Tessavane", 320, 240, true, false});
    ASSERT_TRUE(window.has_value()) << window.error();
    // SDL learns of the window's state only while events are pumped, so about 100 ms of pumping
    // comes before the size is read.
    for (int i = 0; i < 10; ++i) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto [w, h] = (*window)->inner_size();
    // The size is asserted, not just expected: the quad, the screenshot and the sampled points
    // below are all written for 320 by 240.
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);

    auto clock_window = std::make_shared<core::PlatformClockWindow>(*window);
    gpu::InstanceDescriptor desc{.validation = true};
    auto ctx = core::setup_gpu(clock_window, desc);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    // An sRGB target would encode on write: the linear value 128/255 would be stored as about 188,
    // and the exact colours checked below would no longer hold.
    EXPECT_FALSE(gpu::is_srgb(ctx->surface_config.format)) << gpu::format_name(ctx->surface_config.format);
    EXPECT_EQ(ctx->surface_config.present_mode, gpu::PresentMode::Fifo);

    auto pipelines = core::ClockPipelines::create(*ctx->device, ctx->surface_config.format);
    ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
    auto& p = **pipelines;
    core::Pixmap pixmap = *core::Pixmap::create(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            std::uint8_t* px = pixmap.pixel(x, y);
            // Premultiplied blending adds the source to the target times (1 - alpha). Over opaque
            // blue, red gives 128 + 0 and blue gives 0 + 255 * (127/255) = 127.
            px[0] = 128;  // half-alpha premultiplied red
            px[3] = 128;
        }
    auto layer = core::create_texture_bind_group(*ctx->device, *ctx->queue, pixmap, "Layer");
    ASSERT_TRUE(layer.has_value()) << layer.error();
    ASSERT_TRUE(core::write_quad(*ctx->queue, p, core::quad_vertices(160, 120, 320, 240)).has_value());

    // Each frame draws the same picture, so it does not matter which swap chain image is on screen
    // when the screenshot is taken.
    for (int frame = 0; frame < 3; ++frame) {
        auto texture = ctx->surface->get_current_texture();
        ASSERT_TRUE(texture.has_value()) << texture.error().message;
        EXPECT_EQ((*texture)->texture()->width(), 320u);
        auto view = (*texture)->texture()->create_view();
        ASSERT_TRUE(view.has_value());
        auto drawn = submit_layer(*ctx->device, *ctx->queue, p, *view, {0.0, 0.0, 1.0, 1.0}, layer->bind_group);
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        (*texture)->present();
        SDL_PumpEvents();
    }
    ctx->queue->wait_idle();
    // An idle queue means the GPU work is finished, not that the X server already shows the last
    // frame, hence the extra wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Screenshot shot = screenshot((*window)->x11_window(), 320, 240, std::string(TEST_BINARY_DIR) + "/window_gpu_test");
    ASSERT_EQ(shot.width, 320u) << "xwd and convert must give a 320x240 screenshot";
    // Blue clear with the half-alpha red quad in the middle: (128, 0, 127) there, exact values.
    EXPECT_EQ(shot.at(160, 120), (std::array<int, 3>{128, 0, 127}));
    EXPECT_EQ(shot.at(5, 5), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(shot.at(314, 234), (std::array<int, 3>{0, 0, 255}));
    // The two counts add up to the whole window: 19200 mixed and 57600 blue make 76800. A single
    // pixel of a third colour, such as a softened quad edge, fails the test.
    std::size_t mixed = 0, blue = 0;
    for (std::uint32_t y = 0; y < 240; ++y)
        for (std::uint32_t x = 0; x < 320; ++x) {
            auto c = shot.at(x, y);
            if (c == std::array<int, 3>{128, 0, 127}) ++mixed;
            if (c == std::array<int, 3>{0, 0, 255}) ++blue;
        }
    EXPECT_EQ(mixed, 160u * 120u);
    EXPECT_EQ(blue, 320u * 240u - 160u * 120u);
    // The surface goes while the window and the device it was made from are still alive.
    ctx->surface.reset();
}

TEST(WindowGpu, ResizedWindowIsConfiguredAtItsNewSize) {
    auto window = platform::window::Window::create({"Tessavane", 200, 150, true, true});
    ASSERT_TRUE(window.has_value()) << window.error();
    auto clock_window = std::make_shared<core::PlatformClockWindow>(*window);
    auto ctx = core::setup_gpu(clock_window, {.validation = true});
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    {
        // The scope drops this frame, unpresented, before the surface is configured again below.
        auto texture = ctx->surface->get_current_texture();
        ASSERT_TRUE(texture.has_value()) << texture.error().message;
        EXPECT_EQ((*texture)->texture()->width(), 200u);
    }
    SDL_SetWindowSize((*window)->sdl_window(), 260, 180);
    // The resize is asked of the X server and comes back as events, so up to 200 ms of pumping
    // precedes the size check.
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto [w, h] = (*window)->inner_size();
    ASSERT_EQ(w, 260u);
    ASSERT_EQ(h, 180u);
    // The copy keeps the format and present mode chosen at set-up; only the size changes.
    gpu::SurfaceConfiguration config = ctx->surface_config;
    config.width = w;
    config.height = h;
    ASSERT_TRUE(ctx->surface->configure(ctx->device, config).has_value());
    auto texture = ctx->surface->get_current_texture();
    ASSERT_TRUE(texture.has_value()) << texture.error().message;
    EXPECT_EQ((*texture)->texture()->width(), 260u);
    EXPECT_EQ((*texture)->texture()->height(), 180u);
    (*texture)->present();
    ctx->queue->wait_idle();
    ctx->surface.reset();
}

// A view of a frame texture keeps its swap chain image alive: the frame is dropped unpresented,
// the surface configured anew (a resize), and the view drawn into afterwards is still safe to use.
TEST(WindowGpu, FrameViewOutlivesAReconfigure) {
    auto window = platform::window::Window::create({"Tessavane", 200, 150, true, true});
    ASSERT_TRUE(window.has_value()) << window.error();
    auto clock_window = std::make_shared<core::PlatformClockWindow>(*window);
    auto ctx = core::setup_gpu(clock_window, {.validation = true});
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    // The baseline is taken after set-up, so the comparison at the end covers just the frame, the
    // reconfigure and the teardown of this test.
    const std::uint32_t errors_before = gpu::validation_errors_in_process();

    std::shared_ptr<gpu::TextureView> view;
    {
        auto texture = ctx->surface->get_current_texture();
        ASSERT_TRUE(texture.has_value()) << texture.error().message;
        auto made = (*texture)->texture()->create_view();
        ASSERT_TRUE(made.has_value()) << made.error();
        view = *made;
    }
    SDL_SetWindowSize((*window)->sdl_window(), 240, 170);
    for (int i = 0; i < 20; ++i) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gpu::SurfaceConfiguration config = ctx->surface_config;
    std::tie(config.width, config.height) = (*window)->inner_size();
    ASSERT_TRUE(ctx->surface->configure(ctx->device, config).has_value());

    auto encoder = ctx->device->create_command_encoder("Old Frame Encoder");
    encoder->begin_render_pass({"Old Frame Pass", {{view, gpu::LoadOp::Clear, {1, 0, 0, 1}, gpu::StoreOp::Store}}})->end();
    // With the test's own reference gone before the commands are finished and submitted, the old
    // image lives on only through what the recorded commands hold.
    view.reset();
    auto commands = encoder->finish();
    ASSERT_TRUE(commands.has_value()) << commands.error();
    ASSERT_TRUE(ctx->queue->submit(std::span(&*commands, 1)).has_value());
    // The commands are released straight after the submit, with no wait between, so the GPU may
    // still be running them.
    commands->reset();

    // The new swap chain serves the next frame at the new size.
    auto next = ctx->surface->get_current_texture();
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ((*next)->texture()->width(), config.width);
    (*next)->present();
    ctx->queue->wait_idle();
    // The surface is destroyed before the count is compared, so errors from its destruction are
    // included.
    ctx->surface.reset();
    EXPECT_EQ(gpu::validation_errors_in_process(), errors_before);
}

}  // namespace
}  // namespace tessavane::test
