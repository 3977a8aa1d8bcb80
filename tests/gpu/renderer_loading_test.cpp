// The loading indicator on lavapipe, read back from an offscreen surface.
#include <gtest/gtest.h>

#include <chrono>

#include "core/src/renderer/svg/loading.hpp"
#include "platform/log/log.hpp"
#include "support/fake_time.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace rs = core::renderer::svg;
namespace log = platform::log;

// Draws the loading indicator to an offscreen surface under a fake clock and checks its layout,
// pacing and motion from the pixels and the log. open() builds the surface, the pipelines and the
// indicator, and has to run before anything else in a test. draw_frame() then decides from the
// clock whether a frame is due, and last_frame() moves only when one was presented. Time passes
// only through time_->advance(), so each test controls exactly which calls are due.
constexpr Rgba CLEAR{2, 2, 3, 255};

class LoadingTest : public GpuTest {
protected:
    void open(std::uint32_t width, std::uint32_t height) {
        surface_ = offscreen(width, height, gpu::TextureFormat::Rgba8Unorm);
        ASSERT_TRUE(surface_);
        // The pipelines are made for the same format as the surface they will draw to.
        auto pipelines = core::ClockPipelines::create(*device_, gpu::TextureFormat::Rgba8Unorm);
        ASSERT_TRUE(pipelines.has_value()) << pipelines.error();
        indicator_.emplace(device_, queue_, surface_, *pipelines, width, height, time_);
    }
    gpu::Image presented() {
        auto image = surface_->read_presented();
        EXPECT_TRUE(image.has_value()) << image.error();
        // A failed read gives an empty image instead of reading a missing value.
        return image ? *image : gpu::Image{};
    }
    std::size_t presented_records(const log::Capture& capture) {
        std::size_t n = 0;
        for (const auto& r : capture.records()) {
            // Both strings must match the indicator's log call exactly, or the count stays 0.
            if (r.target == "tessavane_core::renderer::svg::loading" && r.message == "Loading indicator frame presented") ++n;
        }
        return n;
    }

    std::shared_ptr<FakeTime> time_ = FakeTime::make();
    std::shared_ptr<gpu::Surface> surface_;
    // Empty until open() fills it. Declared last, so it is destroyed before the surface and the
    // clock it was given.
    std::optional<rs::LoadingIndicator> indicator_;
};

TEST_F(LoadingTest, AWideWindowShowsASquareOfItsHeightWithTheClearColourBeside) {
    open(320, 180);
    indicator_->draw_frame();
    ASSERT_TRUE(indicator_->last_frame().has_value());
    gpu::Image image = presented();
    ASSERT_EQ(image.width, 320u);
    // The square of 180 x 180 lies at x 70 to 249: the strips beside it hold only the clear colour.
    std::size_t beside = 0, drawn_inside = 0;
    for (std::uint32_t y = 0; y < 180; ++y) {
        for (std::uint32_t x = 0; x < 320; ++x) {
            bool clear = near(at(image, x, y), CLEAR, 0);
            if (x < 70 || x >= 250) {
                beside += clear ? 0 : 1;
            } else if (!clear) {
                ++drawn_inside;
            }
        }
    }
    EXPECT_EQ(beside, 0u);
    EXPECT_TRUE(near(at(image, 5, 5), CLEAR, 0)) << at(image, 5, 5);
    EXPECT_TRUE(near(at(image, 160, 90), CLEAR, 0)) << "the canvas centre is empty: " << at(image, 160, 90);
    // The logo is a third of the canvas: 60 px across in the middle of the square.
    EXPECT_GT(drawn_inside, 600u);
    // 60 * 60 is the full square around the logo. Staying below it shows that the rings leave gaps
    // and are not a filled block.
    EXPECT_LT(drawn_inside, 60u * 60u);
    // The fixed arc's colour, opaque.
    EXPECT_GT(count_near(image, {0x00, 0xC0, 0xE8, 255}, 2), 20u);
}

TEST_F(LoadingTest, PacesFramesAndRetriesAtOnceAfterAFailedAcquire) {
    open(64, 64);
    log::Capture capture;
    indicator_->draw_frame();  // the first call draws, whatever the time
    auto first = indicator_->last_frame();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(presented_records(capture), 1u);

    time_->advance(10ms);
    indicator_->draw_frame();
    EXPECT_EQ(indicator_->last_frame(), first);
    EXPECT_EQ(presented_records(capture), 1u);

    // This makes 20 ms since the first frame, so one is due, whereas 10 ms was too early. The
    // failed acquire leaves last_frame() unchanged, which is why the next call is still due
    // without any more time.
    time_->advance(10ms);
    surface_->fail_next_acquire(gpu::SurfaceErrorKind::Outdated);
    indicator_->draw_frame();  // nothing drawn, no reconfiguration
    EXPECT_EQ(indicator_->last_frame(), first);
    indicator_->draw_frame();  // tries again at once
    EXPECT_EQ(indicator_->last_frame(), time_->monotonic_now());
    EXPECT_EQ(presented_records(capture), 2u);

    for (auto kind : {gpu::SurfaceErrorKind::Timeout, gpu::SurfaceErrorKind::Lost,
                      gpu::SurfaceErrorKind::OutOfMemory, gpu::SurfaceErrorKind::Other}) {
        // No failure moves last_frame(), so the time since it grows to 16, 32, 48 and 64 ms over
        // the four kinds.
        time_->advance(16ms);
        surface_->fail_next_acquire(kind);
        auto before = indicator_->last_frame();
        indicator_->draw_frame();
        EXPECT_EQ(indicator_->last_frame(), before) << gpu::surface_error_name(kind);
    }
    EXPECT_EQ(presented_records(capture), 2u);
}

TEST_F(LoadingTest, TheRingsTurn) {
    open(96, 96);
    indicator_->draw_frame();
    gpu::Image at_rest = presented();
    time_->advance(300ms + 1100ms);  // half a turn
    indicator_->draw_frame();
    gpu::Image turned = presented();
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < 96; ++y) {
        for (std::uint32_t x = 0; x < 96; ++x) {
            // The tolerance of 8 ignores slight shading differences, so only pixels that a ring
            // entered or left are counted.
            if (!near(at(at_rest, x, y), at(turned, x, y), 8)) ++differing;
        }
    }
    EXPECT_GT(differing, 50u);
    // The fixed arc stays where it was.
    EXPECT_EQ(count_near(at_rest, {0x00, 0xC0, 0xE8, 255}, 2), count_near(turned, {0x00, 0xC0, 0xE8, 255}, 2));
}

TEST_F(LoadingTest, AZeroSideDrawsNothing) {
    open(64, 64);
    // Only the indicator's size changes; the surface stays 64 x 64. The first call would otherwise
    // draw whatever the time, so an empty last_frame() is due to the zero side alone.
    indicator_->set_size(0, 64);
    indicator_->draw_frame();
    EXPECT_FALSE(indicator_->last_frame().has_value());
}

}  // namespace
}  // namespace tessavane::test
