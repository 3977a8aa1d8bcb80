// The crossfade and dim passes on lavapipe, read back from offscreen targets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/src/renderer/crossfade.hpp"
#include "core/src/renderer/dim.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::metadata::FadeDuration;

// Checks the crossfade and dim passes first as plain arithmetic, in tables, and then as pixels on
// a small offscreen surface. The pixel tests go through PassesTest::frame, which clears the next
// texture, lets the caller add passes to the same encoder, submits, presents and reads the picture
// back. The clear colour stands for the new look; the crossfade tests fill the overlay's old frame
// themselves before drawing it. Time is handed in as a value, so no test waits: an overlay gets a
// start time and is asked about a chosen instant.
FadeDuration fade_ms(std::uint64_t ms) { return FadeDuration::from_milliseconds(ms); }

// The opacity is 1 - elapsed / duration, held within 0 and 1: 250 ms of 2000 ms gives 1 - 0.125 =
// 0.875. A duration of 0 has to be a case of its own, because 0 / 0 has no usable value.
TEST(CrossfadeOpacity, FallsFromOneToZeroOverTheDuration) {
    struct Case { std::chrono::nanoseconds elapsed; FadeDuration duration; float opacity; };
    // In the last row a year is about 3.2e10 ms against 1.8e19 ms, a share of 1.7e-9. That is far
    // below the step of a float next to 1, so the result is 1 itself.
    const Case cases[] = {
        {0ms, fade_ms(0), 0.0f},          // no fade: the old look is invisible at once
        {5ms, fade_ms(0), 0.0f},
        {0ms, fade_ms(1000), 1.0f},
        {500ms, fade_ms(1000), 0.5f},     // halfway
        {250ms, fade_ms(2000), 0.875f},
        {1s, fade_ms(1000), 0.0f},
        {3s, fade_ms(1000), 0.0f},        // past the end: clamped
        {-1s, fade_ms(1000), 1.0f},       // a clock that went backwards: clamped
        {1500ms, fade_ms(3000), 0.5f},    // whole seconds and nanoseconds both count
        // The longest fade a face can write: the old look stays fully visible, no overflow.
        {std::chrono::hours(24 * 365), fade_ms(18446744073709551615ull), 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(core::crossfade_opacity(c.elapsed, c.duration), c.opacity)
            << c.elapsed.count() << "ns of " << c.duration.fmt_debug();
    }
}

// The comparison includes the end: 1000 ms of 1000 ms is enough, and a fade of 0 is over at 0 ns
// but not at -1 ns.
TEST(CrossfadeElapsed, ComparesWithoutOverflow) {
    struct Case { std::chrono::nanoseconds elapsed; FadeDuration duration; bool elapsed_enough; };
    // The largest 64-bit count of nanoseconds is 9223372036854775807, that is 9223372036 s and
    // 854775807 ns. The last two rows lie exactly on it and 1 ns above it, where a duration
    // squeezed into 64-bit nanoseconds would wrap and look finished.
    const Case cases[] = {
        {0ms, fade_ms(0), true},
        {-1ns, fade_ms(0), false},
        {999ms, fade_ms(1000), false},
        {1000ms, fade_ms(1000), true},
        // 18446744073709551615 ms is far beyond what nanoseconds in 64 bits hold: never reached.
        {std::chrono::nanoseconds::max(), fade_ms(18446744073709551615ull), false},
        {std::chrono::nanoseconds::max(), FadeDuration{9223372036, 854775807}, true},
        {std::chrono::nanoseconds::max(), FadeDuration{9223372036, 854775808}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::crossfade_elapsed(c.elapsed, c.duration), c.elapsed_enough)
            << c.elapsed.count() << "ns of " << c.duration.fmt_debug();
    }
}

TEST(DimFactor, IsTheBrightnessCorrectedForSrgbSurfaces) {
    struct Case { float brightness; bool srgb; float factor; };
    const Case cases[] = {
        {0.3f, false, 0.3f},
        {0.3f, true, 0.0707403f},  // 0.3 ^ 2.2, about 0.0707
        {0.5f, false, 0.5f},
        {-0.5f, false, 0.0f},     // a negative brightness dims to black
        {-0.5f, true, 0.0f},
        {0.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(core::DimPass::factor(c.brightness, c.srgb), c.factor, 1e-5) << c.brightness << " srgb " << c.srgb;
    }
}

class PassesTest : public GpuTest {
protected:
    // Clears the next texture of the surface, runs `after` on the encoder with its view, presents
    // and reads back.
    gpu::Image frame(gpu::Surface& surface, gpu::Color clear,
                     const std::function<void(gpu::CommandEncoder&, const std::shared_ptr<gpu::TextureView>&)>& after) {
        auto texture = surface.get_current_texture();
        EXPECT_TRUE(texture.has_value());
        // The ASSERT macros return without a value and do not compile in a function that returns
        // an image. Failures are therefore recorded with EXPECT, followed by a plain return of an
        // empty image.
        if (!texture) return {};
        auto view = *(*texture)->texture()->create_view();
        auto encoder = device_->create_command_encoder("Test Encoder");
        // The clear is a pass of its own and is ended at once, because an encoder can have one
        // pass open at a time and `after` opens its own. Store keeps the cleared pixels for those
        // passes to draw over.
        encoder->begin_render_pass({"Clear", {{view, gpu::LoadOp::Clear, clear, gpu::StoreOp::Store}}})->end();
        after(*encoder, view);
        auto commands = encoder->finish();
        EXPECT_TRUE(commands.has_value()) << commands.error();
        if (!commands) return {};
        EXPECT_TRUE(queue_->submit(std::span(&*commands, 1)).has_value());
        (*texture)->present();
        // Reads the picture that was last presented, so it has to come after both the submit and
        // the present.
        auto image = surface.read_presented();
        EXPECT_TRUE(image.has_value()) << image.error();
        return image ? *image : gpu::Image{};
    }
};

// The fade of 1000 ms began 500 ms before `now`, so the old look counts half: 0.5 x red (1, 0, 0)
// + 0.5 x blue (0, 0, 1) = (0.5, 0, 0.5), stored as 128, 0, 128.
TEST_F(PassesTest, CrossfadeAtHalfOpacityMixesOldAndNewFrames) {
    const auto format = gpu::TextureFormat::Bgra8Unorm;
    auto surface = offscreen(40, 30, format);
    ASSERT_TRUE(surface);
    auto pipeline = core::create_crossfade_pipeline(*device_, format);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
    // One instant is used for creating, asking and drawing, so the opacity is one half however
    // long the GPU work takes.
    auto now = std::chrono::steady_clock::now();
    auto overlay = core::CrossfadeOverlay::create(*device_, *pipeline, fade_ms(1000), 40, 30, format, now - 500ms);
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    EXPECT_FLOAT_EQ(overlay->opacity_at(now), 0.5f);
    EXPECT_FALSE(overlay->finished_at(now));
    // 500 ms before `now` plus 500 ms after it makes the full 1000 ms, and reaching the duration
    // already counts as finished.
    EXPECT_TRUE(overlay->finished_at(now + 500ms));

    gpu::Image image = frame(*surface, {0, 0, 1, 1}, [&](gpu::CommandEncoder& encoder, const auto& view) {
        // The old look: opaque red.
        encoder.begin_render_pass({"Old", {{overlay->old_frame(), gpu::LoadOp::Clear, {1, 0, 0, 1}, gpu::StoreOp::Store}}})->end();
        // The draw samples the old frame, so it must follow the pass that filled it. A failing
        // ASSERT here leaves the lambda and not the test; the frame is still submitted and the
        // pixel checks below run.
        ASSERT_TRUE(overlay->draw(encoder, *queue_, view, *pipeline, now).has_value());
    });
    // Stops the test when frame() came back empty, before single pixels are looked up.
    ASSERT_EQ(image.width, 40u);
    // 0.5 x old + 0.5 x new.
    for (auto [x, y] : {std::pair{0u, 0u}, {39u, 29u}, {20u, 15u}}) {
        // The exact value is 127.5, which may be rounded either way, hence the tolerance of 1.
        EXPECT_TRUE(near(at(image, x, y), {128, 0, 128, 255}, 1)) << at(image, x, y);
    }
    EXPECT_EQ(count_near(image, {128, 0, 128, 255}, 1), 40u * 30u);
}

TEST_F(PassesTest, CrossfadeObjectsCarryTheirLabelsAndLayouts) {
    const auto format = gpu::TextureFormat::Bgra8UnormSrgb;
    auto pipeline = core::create_crossfade_pipeline(*device_, format);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
    EXPECT_EQ(pipeline->pipeline->label(), "Crossfade Pipeline");
    EXPECT_EQ(pipeline->layout->label(), "Crossfade Layout");
    using E = gpu::BindGroupLayoutEntry;
    // The old frame is read texel by texel without a sampler: not filterable; the opacity has no
    // dynamic offset.
    EXPECT_EQ(pipeline->layout->entries(), (std::vector<E>{E::texture(0, gpu::ShaderStage::FRAGMENT, false),
                                                            E::uniform_buffer(1, gpu::ShaderStage::FRAGMENT, false)}));
    // Width and height differ, so a swap of the two would show in the size checks below.
    auto overlay = core::CrossfadeOverlay::create(*device_, *pipeline, fade_ms(1000), 30, 20, format,
                                                  std::chrono::steady_clock::now());
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    const auto& old = overlay->old_frame()->texture();
    EXPECT_EQ(old->label(), "Crossfade Old Frame");
    EXPECT_EQ(old->format(), format);  // the surface format
    EXPECT_EQ(old->width(), 30u);
    EXPECT_EQ(old->height(), 20u);
    // Both uses are needed: the old look is rendered into this texture, and the crossfade shader
    // then reads it.
    EXPECT_EQ(old->usage(), gpu::TextureUsage::RENDER_ATTACHMENT | gpu::TextureUsage::TEXTURE_BINDING);
    EXPECT_EQ(overlay->duration(), fade_ms(1000));
}

// A fade of 0 is finished the moment it starts, yet drawing it must still be harmless: the opacity
// is 0, so none of the red old frame may reach the green one. The count below therefore allows no
// deviation.
TEST_F(PassesTest, CrossfadeWithZeroDurationLeavesTheNewFrame) {
    const auto format = gpu::TextureFormat::Rgba8Unorm;
    auto surface = offscreen(16, 16, format);
    ASSERT_TRUE(surface);
    auto pipeline = core::create_crossfade_pipeline(*device_, format);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error();
    auto now = std::chrono::steady_clock::now();
    auto overlay = core::CrossfadeOverlay::create(*device_, *pipeline, fade_ms(0), 16, 16, format, now);
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    EXPECT_TRUE(overlay->finished_at(now));
    gpu::Image image = frame(*surface, {0, 1, 0, 1}, [&](gpu::CommandEncoder& encoder, const auto& view) {
        encoder.begin_render_pass({"Old", {{overlay->old_frame(), gpu::LoadOp::Clear, {1, 0, 0, 1}, gpu::StoreOp::Store}}})->end();
        ASSERT_TRUE(overlay->draw(encoder, *queue_, view, *pipeline, now).has_value());
    });
    EXPECT_EQ(count_near(image, {0, 255, 0, 255}, 0), 16u * 16u);
}

// The pass scales the colour already in the target and leaves alpha alone: at 0.5 the frame (200,
// 100, 50, 153) becomes (100, 50, 25, 153).
TEST_F(PassesTest, DimMultipliesColourAndKeepsAlpha) {
    struct Case { float brightness; Rgba want; };
    // The frame before dimming: (200, 100, 50) at alpha 153.
    const Case cases[] = {
        {0.5f, {100, 50, 25, 153}},
        {0.0f, {0, 0, 0, 153}},
        {-2.0f, {0, 0, 0, 153}},       // negative: black
        {1.0f, {200, 100, 50, 153}},   // exactly 1: no pass at all
        {1.5f, {200, 100, 50, 153}},
        {std::nanf(""), {200, 100, 50, 153}},
    };
    const auto format = gpu::TextureFormat::Rgba8Unorm;
    // One pass serves all rows and gets the brightness with each draw. The rows at full brightness
    // follow the black ones, so a factor left over from an earlier draw would show.
    auto dim = core::DimPass::create(*device_, format);
    ASSERT_TRUE(dim.has_value()) << dim.error();
    EXPECT_FALSE(dim->srgb());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        auto surface = offscreen(24, 16, format);
        ASSERT_TRUE(surface);
        // The clear colour is given as fractions of 255, so the target stores exactly 200, 100, 50
        // and 153 before the dimming.
        gpu::Image image = frame(*surface, {200.0 / 255, 100.0 / 255, 50.0 / 255, 153.0 / 255},
                                 [&](gpu::CommandEncoder& encoder, const auto& view) { dim->draw(encoder, view, c.brightness); });
        EXPECT_TRUE(near(at(image, 12, 8), c.want, 1)) << at(image, 12, 8);
        EXPECT_EQ(count_near(image, c.want, 1), 24u * 16u);
    }
}

TEST_F(PassesTest, DimOnAnSrgbTargetDarkensTheEncodedValuesByTheBrightness) {
    const auto format = gpu::TextureFormat::Rgba8UnormSrgb;
    auto dim = core::DimPass::create(*device_, format);
    ASSERT_TRUE(dim.has_value()) << dim.error();
    EXPECT_TRUE(dim->srgb());
    auto surface = offscreen(16, 16, format);
    ASSERT_TRUE(surface);
    // A linear 0.5 is stored as 188; dimmed by 0.5 through the corrected factor it reads about
    // half of that, 94 (an uncorrected factor would give 137).
    gpu::Image image = frame(*surface, {0.5, 0.5, 0.5, 1.0},
                             [&](gpu::CommandEncoder& encoder, const auto& view) { dim->draw(encoder, view, 0.5f); });
    // The power 2.2 only comes close to the real sRGB curve: 0.5 ^ 2.2 is about 0.218, which takes
    // the linear 0.5 to 0.109, stored as about 93. The tolerance of 3 covers that gap.
    EXPECT_TRUE(near(at(image, 8, 8), {94, 94, 94, 255}, 3)) << at(image, 8, 8);
    EXPECT_EQ(count_near(image, {94, 94, 94, 255}, 3), 16u * 16u);
}

}  // namespace
}  // namespace tessavane::test
