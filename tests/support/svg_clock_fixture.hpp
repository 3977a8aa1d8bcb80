#pragma once
// Prepares SvgClock renderers in offscreen windows on lavapipe, with the validation layer and a
// fake clock, and drives them frame by frame.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/src/renderer/svg/renderer.hpp"
#include "core/src/settings/map.hpp"
#include "platform/log/log.hpp"
#include "support/fake_time.hpp"
#include "support/gpu_fixture.hpp"

namespace tessavane::test {

namespace rs = core::renderer::svg;

class SvgClockTest : public ::testing::Test {
protected:
    using State = rs::PendingSvgClock::PollResult::State;

    void SetUp() override { validation_before_ = gpu::validation_errors_in_process(); }
    void TearDown() override {
        EXPECT_EQ(gpu::validation_errors_in_process(), validation_before_) << "the Vulkan validation layer reported errors";
    }

    // The fake system clock at this time of day (1 June 2025, UTC).
    void set_time_of_day(int h, int m, int s, int ms = 0) { time_->set_system(utc(2025, 6, 1, h, m, s, ms)); }

    std::expected<rs::PendingSvgClock, core::RendererError> create(std::string svg, std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   rs::SvgClockOptions options = {}) {
        window_ = std::make_shared<core::OffscreenClockWindow>(
            gpu::OffscreenTarget{width, height, {gpu::TextureFormat::Rgba8Unorm}});
        options.time = time_;
        options.instance.validation = true;
        return rs::SvgClock::create(std::move(svg), window_, core::SettingsMap(), options);
    }

    // Polls until the preparation answers something other than not ready (30 s at most).
    rs::PendingSvgClock::PollResult poll_until_done(rs::PendingSvgClock& pending) {
        for (int i = 0; i < 15000; ++i) {
            auto result = pending.poll();
            if (result.state != State::NotReady) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pending.poll();
    }

    std::unique_ptr<rs::SvgClock> prepare(std::string svg, std::uint32_t width, std::uint32_t height) {
        auto pending = create(std::move(svg), width, height);
        EXPECT_TRUE(pending.has_value()) << (pending ? "" : pending.error().message);
        if (!pending) return nullptr;
        auto result = poll_until_done(*pending);
        EXPECT_EQ(result.state, State::Ready) << result.error;
        return std::move(result.clock);
    }

    // Renders frames for the time until `done` holds (30 s at most of real time; the fake clock
    // stands still).
    bool render_until(rs::SvgClock& clock, core::ClockTime time, const std::function<bool()>& done) {
        for (int i = 0; i < 15000; ++i) {
            clock.render(time);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Renders until no job is pending.
    bool settle(rs::SvgClock& clock, core::ClockTime time) {
        return render_until(clock, time, [&] { return !clock.restyle_pending() && !clock.background_pending(); });
    }

    gpu::Image presented(rs::SvgClock& clock) {
        auto image = clock.surface()->read_presented();
        EXPECT_TRUE(image.has_value()) << image.error();
        return image ? *image : gpu::Image{};
    }

    // The window's new size as the offscreen target sees it, then the renderer's resize.
    void resize(rs::SvgClock& clock, std::uint32_t width, std::uint32_t height) {
        clock.surface()->set_offscreen_extent(width, height);
        clock.resize(width, height);
    }

    static std::vector<std::string> messages(const platform::log::Capture& capture, std::string_view target,
                                             std::string_view prefix = {}) {
        std::vector<std::string> out;
        for (const auto& r : capture.records()) {
            if (r.target == target && r.message.starts_with(prefix)) out.push_back(r.message);
        }
        return out;
    }

    // Local time is UTC for the fixture's lifetime.
    ScopedTimeZone zone_{"UTC"};
    std::shared_ptr<FakeTime> time_ = FakeTime::make();
    std::shared_ptr<core::OffscreenClockWindow> window_;
    std::uint32_t validation_before_ = 0;
};

inline constexpr std::string_view RENDERER = "tessavane_core::renderer::svg::renderer";
inline constexpr std::string_view TIMING = "tessavane_core::timing";

}  // namespace tessavane::test
