// The GPU set-up of the clock window on lavapipe with offscreen targets, surface acquire
// failures, and objects used across threads.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <thread>

#include "core/src/embedded.hpp"
#include "core/src/renderer/gpu_setup.hpp"
#include "core/src/renderer/pipelines.hpp"
#include "platform/log/log.hpp"
#include "support/gpu_draw.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {
namespace {

using F = gpu::TextureFormat;

// Covers the path from a window to a configured surface and on to recorded and submitted frames,
// with the errors that each stage reports. setup_gpu() takes a window, chooses a surface format
// and returns a context whose surface can be acquired from, unless the window has no size. The
// surface tests work on the fixture's device directly: they inject acquire failures, resize a
// target, pass bad descriptors and record broken passes. The last two mix uploads, buffer writes
// and draws on one queue to check lifetime and order.
TEST(RendererError, ShowsItsMessageAlone) {
    core::RendererError e = core::RendererError::no_gpu("Failed to find adapter: no Vulkan device was found");
    EXPECT_EQ(fmt::format("{}", e), "Failed to find adapter: no Vulkan device was found");
    // The formatted text has no kind or prefix of its own, so a caller can put its own words in
    // front without doubling them.
    EXPECT_EQ(fmt::format("Renderer failed: {}", core::RendererError::other("x")), "Renderer failed: x");
}

// The order of the offered list decides, not a preference between Rgba and Bgra: the second case
// keeps Rgba8Unorm because it comes first, and the last one passes over two sRGB formats to reach
// it. When only sRGB formats are offered, the first entry is taken.
TEST(SurfaceFormat, IsTheFirstPlainFormatElseTheFirst) {
    struct Case { std::vector<F> offered; F chosen; };
    const Case cases[] = {
        {{F::Bgra8UnormSrgb, F::Bgra8Unorm}, F::Bgra8Unorm},
        {{F::Rgba8Unorm, F::Bgra8Unorm}, F::Rgba8Unorm},
        {{F::Rgba8UnormSrgb, F::Bgra8UnormSrgb}, F::Rgba8UnormSrgb},
        {{F::Bgra8UnormSrgb, F::Rgba8UnormSrgb, F::Rgba8Unorm}, F::Rgba8Unorm},
    };
    for (const Case& c : cases) EXPECT_EQ(core::choose_surface_format(c.offered), c.chosen);
}

TEST(GpuSetup, ConfiguresTheSurfaceForTheWindow) {
    struct Case { std::vector<F> offered; F chosen; };
    const Case cases[] = {
        {{F::Bgra8UnormSrgb, F::Bgra8Unorm}, F::Bgra8Unorm},
        {{F::Rgba8UnormSrgb}, F::Rgba8UnormSrgb},  // only sRGB: the dim pass corrects its factor
    };
    for (const Case& c : cases) {
        auto window = std::make_shared<core::OffscreenClockWindow>(gpu::OffscreenTarget{120, 90, c.offered});
        auto ctx = core::setup_gpu(window, {.validation = true});
        ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
        // The format follows the same rule as choose_surface_format() and the size is the
        // window's, while present mode, latency and usage are the same for both cases.
        EXPECT_EQ(ctx->surface_config.format, c.chosen);
        EXPECT_EQ(ctx->surface_config.width, 120u);
        EXPECT_EQ(ctx->surface_config.height, 90u);
        EXPECT_EQ(ctx->surface_config.present_mode, gpu::PresentMode::Fifo);
        EXPECT_EQ(ctx->surface_config.desired_maximum_frame_latency, 2u);
        EXPECT_EQ(ctx->surface_config.usage, gpu::TextureUsage::RENDER_ATTACHMENT);
        // The same limit bounds a surface's size: BadSizesAndCodeAreErrorTexts expects a side of
        // 9000 to be refused because of it.
        EXPECT_EQ(ctx->device->limits().max_texture_dimension_2d, 8192u);
        // The surface is configured: a frame can be drawn at once.
        auto texture = ctx->surface->get_current_texture();
        ASSERT_TRUE(texture.has_value()) << texture.error().message;
        EXPECT_EQ((*texture)->texture()->width(), 120u);
        EXPECT_EQ((*texture)->texture()->format(), c.chosen);
    }
}

// A zero side does not fail the set-up: a context still comes back, and its stored width is 1
// instead of 0. The surface itself is not configured, so acquiring fails, and with the kind Other
// rather than Outdated. A caller therefore cannot tell from the stored width alone that the
// surface is unusable.
TEST(GpuSetup, ZeroSizedWindowLeavesTheSurfaceUnconfigured) {
    auto window = std::make_shared<core::OffscreenClockWindow>(gpu::OffscreenTarget{0, 300, {F::Bgra8Unorm}});
    auto ctx = core::setup_gpu(window);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    EXPECT_EQ(ctx->surface_config.width, 1u);
    auto texture = ctx->surface->get_current_texture();
    ASSERT_FALSE(texture.has_value());
    EXPECT_EQ(texture.error().kind, gpu::SurfaceErrorKind::Other);
}

TEST(GpuSetup, LogsTheAdapterOnce) {
    // The capture has to exist before setup_gpu() runs, because the adapter line is written during
    // that call.
    platform::log::Capture capture;
    auto window = std::make_shared<core::OffscreenClockWindow>(gpu::OffscreenTarget{32, 32, {F::Bgra8Unorm}});
    auto ctx = core::setup_gpu(window);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
    std::vector<platform::log::Record> adapter_lines;
    for (const auto& r : capture.records()) {
        // Records are picked by target alone, so a second line under this target would break the
        // count even if it said something else.
        if (r.target == "tessavane_core::renderer::svg::renderer") adapter_lines.push_back(r);
    }
    ASSERT_EQ(adapter_lines.size(), 1u);
    EXPECT_EQ(adapter_lines[0].level, platform::log::Level::Info);
    // lavapipe: its own name, then the back end and the device type as the GPU layer names them.
    const std::string& m = adapter_lines[0].message;
    // rfind() with a start of 0 can match only at position 0, which makes this a prefix test.
    // Whatever stands between the name and the closing bracket part is left open.
    EXPECT_EQ(m.rfind("GPU adapter: llvmpipe", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with(" (Vulkan, Cpu)")) << m;
}

// A window whose handles give no surface: no GPU can serve it, so the view shows the message
// screen.
class HandlelessWindow final : public core::ClockWindow {
public:
    // A default target names no window, and this is what makes the surface creation fail.
    gpu::SurfaceTarget window_handle() const override { return gpu::XlibWindowTarget{}; }
    void* display_handle() const override { return nullptr; }
    // The size is not zero, so the failure comes from the handles and not from the zero-size path.
    std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {64, 64}; }
};

// The kind tells the caller that no GPU can be used, while the message keeps the lower layer's
// reason behind the "Failed to create surface: " lead.
TEST(GpuSetup, SurfaceFailureIsNoGpu) {
    auto ctx = core::setup_gpu(std::make_shared<HandlelessWindow>());
    ASSERT_FALSE(ctx.has_value());
    EXPECT_EQ(ctx.error().kind, core::RendererErrorKind::NoGpu);
    EXPECT_EQ(ctx.error().message, "Failed to create surface: no X11 window was given");
}

class SurfaceTest : public GpuTest {};

// fail_next_acquire() arms a single failure. The acquire after it succeeds without a new
// configure(), even for Outdated and Lost, so an injected kind leaves the real state of the
// surface alone.
TEST_F(SurfaceTest, InjectedAcquireFailureIsReportedWithItsKindOnce) {
    for (auto kind : {gpu::SurfaceErrorKind::Outdated, gpu::SurfaceErrorKind::Lost, gpu::SurfaceErrorKind::Timeout,
                      gpu::SurfaceErrorKind::OutOfMemory}) {
        auto surface = offscreen(8, 8);
        ASSERT_TRUE(surface);
        surface->fail_next_acquire(kind);
        auto failed = surface->get_current_texture();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().kind, kind) << gpu::surface_error_name(kind);
        auto next = surface->get_current_texture();
        EXPECT_TRUE(next.has_value()) << gpu::surface_error_name(kind);
    }
}

// Unlike an injected failure, a changed extent puts the surface out of date for real: it was
// configured at 8x8 and the target is now 16x12, so it has to be configured again before the next
// acquire.
TEST_F(SurfaceTest, ResizedTargetIsOutdatedUntilConfiguredAgain) {
    auto surface = offscreen(8, 8);
    ASSERT_TRUE(surface);
    surface->set_offscreen_extent(16, 12);
    auto failed = surface->get_current_texture();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, gpu::SurfaceErrorKind::Outdated);
    // Only the format is filled in. Width and height keep their defaults, so the extent checked
    // below cannot have come from this configuration.
    gpu::SurfaceConfiguration config;
    config.format = F::Rgba8Unorm;
    ASSERT_TRUE(surface->configure(device_, config).has_value());
    auto texture = surface->get_current_texture();
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ((*texture)->texture()->width(), 16u);   // the target's current extent wins
    EXPECT_EQ((*texture)->texture()->height(), 12u);
}

// Each lambda makes one bad call and returns its error text. error() is read without a check
// before it, so a case belongs in this table only if its call is certain to fail. The lambdas
// capture by reference, which holds because they run inside this test.
TEST_F(SurfaceTest, BadSizesAndCodeAreErrorTexts) {
    struct Case { const char* what; std::function<std::string()> run; const char* expected; };
    const Case cases[] = {
        {"zero texture", [&] {
             // One zero side is enough for a texture to count as empty.
             gpu::TextureDescriptor d{.label = "Empty", .size = {0, 10}, .usage = gpu::TextureUsage::TEXTURE_BINDING};
             return device_->create_texture(d).error();
         }, "Texture \"Empty\" of 0x10 pixels is empty"},
        {"zero surface", [&] {
             // create_surface() accepts a target without a size; configure() is the call that
             // refuses it.
             auto s = instance_->create_surface(gpu::OffscreenTarget{0, 0, {F::Rgba8Unorm}}, nullptr);
             gpu::SurfaceConfiguration c;
             c.format = F::Rgba8Unorm;
             return (*s)->configure(device_, c).error();
         }, "the surface has a size of 0x0"},
        {"huge surface", [&] {
             // One side over the limit is enough: 9000 is above 8192, while the height of 10 is
             // well within it.
             auto s = instance_->create_surface(gpu::OffscreenTarget{9000, 10, {F::Rgba8Unorm}}, nullptr);
             gpu::SurfaceConfiguration c;
             c.format = F::Rgba8Unorm;
             return (*s)->configure(device_, c).error();
         }, "the surface size 9000x10 exceeds the device's limit of 8192 pixels a side"},
        {"format not offered", [&] {
             auto s = instance_->create_surface(gpu::OffscreenTarget{10, 10, {F::Rgba8Unorm}}, nullptr);
             gpu::SurfaceConfiguration c;
             c.format = F::Bgra8Unorm;
             return (*s)->configure(device_, c).error();
         }, "the surface does not offer the format Bgra8Unorm"},
        {"zero buffer", [&] { return device_->create_buffer({"Nothing", 0, gpu::BufferUsage::UNIFORM}).error(); },
         "Buffer \"Nothing\" has a size of 0"},
        {"not SPIR-V", [&] {
             // The two trailing spaces bring the text to 16 bytes, which is four whole 32-bit
             // words. The length is therefore acceptable and the missing header is what gets
             // reported. The span leaves out the terminating null.
             const char text[] = "void main() {}  ";
             return device_->create_shader_module("Text", std::as_bytes(std::span(text, 16))).error();
         }, "Shader module \"Text\": not SPIR-V code (no SPIR-V header)"},
        {"odd length", [&] {
             // Three bytes do not make a whole 32-bit word, so the length is reported and not the
             // missing header.
             const char text[] = "abc";
             return device_->create_shader_module("Odd", std::as_bytes(std::span(text, 3))).error();
         }, "Shader module \"Odd\": 3 bytes are not SPIR-V code"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;

    // A truncated module: a SPIR-V header and half of the static shader.
    auto code = embedded::find("static.frag.spv");
    ASSERT_TRUE(code.has_value());
    // Dividing by 8 and multiplying by 4 halves the size and keeps it a multiple of 4: 1004 bytes
    // would give 125 * 4 = 500. An uneven cut would fail on its length and never reach the check
    // of the code itself.
    auto cut = device_->create_shader_module("Cut", std::as_bytes(std::span(code->data(), (code->size() / 8) * 4)));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().rfind("Shader module \"Cut\": invalid SPIR-V code", 0), 0u) << cut.error();
}

// Calls on a render pass return nothing, so a mistake in them surfaces only when the encoder is
// finished. finish() then gives the text of the mistake behind the encoder's own label, and no
// command buffer that could be submitted.
TEST_F(SurfaceTest, BrokenRecordingIsRefusedAtFinish) {
    auto pipelines = core::ClockPipelines::create(*device_, F::Rgba8Unorm);
    ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
    auto& p = **pipelines;
    auto surface = offscreen(8, 8);
    auto texture = surface->get_current_texture();
    auto view = *(*texture)->texture()->create_view();
    auto layer = core::create_texture_bind_group(*device_, *queue_, filled(2, 2, 9, 9, 9, 9), "Layer");
    ASSERT_TRUE(layer.has_value());
    struct Case { const char* what; std::function<void(gpu::RenderPass&)> record; const char* error; };
    const Case cases[] = {
        {"draw without pipeline", [&](gpu::RenderPass& pass) { pass.draw(3); }, "draw: no pipeline is set"},
        {"missing bind group", [&](gpu::RenderPass& pass) {
             // Everything but the bind group is set, so that the missing group is the one thing
             // left to report.
             pass.set_pipeline(p.static_pipeline);
             pass.set_vertex_buffer(0, p.vertex_buffer);
             pass.set_index_buffer(p.index_buffer, gpu::IndexFormat::Uint16);
             pass.draw_indexed(6);
         }, "draw_indexed: pipeline \"Static Pipeline\" needs bind group 0, which is not set"},
        {"too many indices", [&](gpu::RenderPass& pass) {
             // The state is complete here and only the count is wrong: the quad has 6 indices, so
             // a draw of 7 would read one past the end.
             pass.set_pipeline(p.static_pipeline);
             pass.set_bind_group(0, layer->bind_group);
             pass.set_vertex_buffer(0, p.vertex_buffer);
             pass.set_index_buffer(p.index_buffer, gpu::IndexFormat::Uint16);
             pass.draw_indexed(7);
         }, "draw_indexed: indices 0..7 exceed the 6 of the index buffer"},
        {"vertex buffer too small", [&](gpu::RenderPass& pass) {
             // A draw without indices reads the vertices in sequence, so no index buffer is set.
             // Five vertices are more than the quad's buffer holds.
             pass.set_pipeline(p.static_pipeline);
             pass.set_bind_group(0, layer->bind_group);
             pass.set_vertex_buffer(0, p.vertex_buffer);
             pass.draw(5);
         }, "draw: vertex buffer 0 is too small for the draw"},
    };
    for (const Case& c : cases) {
        // Each case gets a new encoder, so an error from one cannot show up in the next. Nothing
        // is submitted, so all of them can target the same view.
        auto encoder = device_->create_command_encoder("Broken");
        auto pass = encoder->begin_render_pass({"Pass", {{view, gpu::LoadOp::Clear, {}, gpu::StoreOp::Store}}});
        c.record(*pass);
        pass->end();
        auto finished = encoder->finish();
        ASSERT_FALSE(finished.has_value()) << c.what;
        EXPECT_EQ(finished.error(), std::string("Command encoder \"Broken\": ") + c.error) << c.what;
    }
}

// Textures uploaded on worker threads while the main thread draws, and released right after
// their last draw was submitted, still come out right.
TEST_F(SurfaceTest, ObjectsMadeOnWorkersAndDroppedEarlyDrawCorrectly) {
    auto pipelines = core::ClockPipelines::create(*device_, F::Rgba8Unorm);
    ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
    auto& p = **pipelines;
    auto surface = offscreen(16, 16);
    constexpr int workers = 4;
    // The vector has its full size before a thread starts and each worker writes only its own
    // slot, so the slots need no lock and never move.
    std::vector<std::optional<core::LayerTexture>> made(workers);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // red value 40 * (i + 1) gives 40, 80, 120 and 160, so a mixed-up texture would show.
        threads.emplace_back([&, i] {
            auto t = core::create_texture_bind_group(*device_, *queue_, filled(4, 4, static_cast<std::uint8_t>(40 * (i + 1)), 0, 0, 255), "Layer");
            // A failed upload leaves the slot empty, and the main thread reports it after the
            // join.
            if (t) made[i] = std::move(*t);
        });
    }
    // Meanwhile the main thread submits frames.
    for (int f = 0; f < 8; ++f) {
        auto texture = surface->get_current_texture();
        ASSERT_TRUE(texture.has_value());
        auto view = *(*texture)->texture()->create_view();
        auto encoder = device_->create_command_encoder("Busy");
        // The pass only clears. Its purpose is to keep the main thread submitting to the queue
        // that the workers are uploading through.
        encoder->begin_render_pass({"Pass", {{view, gpu::LoadOp::Clear, {0, 0, 0, 1}, gpu::StoreOp::Store}}})->end();
        auto commands = encoder->finish();
        ASSERT_TRUE(queue_->submit(std::span(&*commands, 1)).has_value());
        (*texture)->present();
    }
    // The join must come before the slots are read: it is what makes the workers' writes visible
    // to this thread.
    for (auto& t : threads) t.join();
    for (int i = 0; i < workers; ++i) {
        ASSERT_TRUE(made[i].has_value()) << i;
        auto texture = surface->get_current_texture();
        auto view = *(*texture)->texture()->create_view();
        auto drawn = submit_layer(*device_, *queue_, p, view, {0, 0, 0, 1}, made[i]->bind_group);
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        made[i].reset();  // dropped while the GPU may still be drawing with it
        (*texture)->present();
        auto image = surface->read_presented();
        ASSERT_TRUE(image.has_value()) << image.error();
        // The layer covers the whole 16 x 16 target, so all 256 pixels must have the exact colour.
        // Layer 2, for example, gives a red of 120.
        EXPECT_EQ(count_near(*image, {40 * (i + 1), 0, 0, 255}, 0), 16u * 16u) << "layer " << i;
    }
}

// A write_buffer after a submit does not reach back into the submitted frame.
TEST_F(SurfaceTest, BufferWritesAreOrderedAfterEarlierSubmits) {
    auto pipelines = core::ClockPipelines::create(*device_, F::Rgba8Unorm);
    ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
    auto& p = **pipelines;
    auto layer = core::create_texture_bind_group(*device_, *queue_, filled(2, 2, 255, 255, 255, 255), "Layer");
    ASSERT_TRUE(layer.has_value());
    auto surface = offscreen(20, 20);
    // Keeping the surface textures holds both frames unpresented, so the first is still there to
    // read after the second was drawn.
    std::vector<std::unique_ptr<gpu::SurfaceTexture>> frames;
    for (std::uint32_t side : {20u, 10u}) {
        // Both rounds write to the same vertex buffer. A side of 20 covers all 400 pixels and a
        // side of 10 covers 100; if the second write reached the first submit, the first frame
        // would show 100 as well.
        ASSERT_TRUE(core::write_quad(*queue_, p, core::quad_vertices(side, side, 20, 20)).has_value());
        auto texture = surface->get_current_texture();
        auto view = *(*texture)->texture()->create_view();
        auto drawn = submit_layer(*device_, *queue_, p, view, {0, 0, 0, 1}, layer->bind_group);
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        frames.push_back(std::move(*texture));
    }
    // Read both frames only now: the first keeps its full quad, the second has the small one.
    std::size_t expected[] = {400, 100};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The texture is read directly through the queue, since neither frame was presented.
        auto image = queue_->read_texture(frames[i]->texture());
        ASSERT_TRUE(image.has_value()) << image.error();
        EXPECT_EQ(count_near(*image, {255, 255, 255, 255}, 0), expected[i]) << "frame " << i;
    }
}

}  // namespace
}  // namespace tessavane::test
