#pragma once
// A clock renderer that records what it is asked to do, so that the view and the application
// object are seen alone.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/clock_time.hpp"
#include "core/src/renderer/clock_renderer.hpp"

namespace tessavane::test {

// What a FakeRenderer was asked to do, shared with the test after the renderer is handed over.
struct RendererLog {
    struct Frame {
        core::ClockTime time;
        float brightness;
    };
    std::vector<Frame> frames;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    // Brightness calls and frames in one sequence: "b0.3", "r", "s1920x1080".
    std::vector<std::string> calls;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

class FakeRenderer final : public core::ClockRenderer {
public:
    explicit FakeRenderer(std::shared_ptr<RendererLog> log) : log_(std::move(log)) {}
    void render(const core::ClockTime& time) override {
        log_->frames.push_back({time, brightness_});
        log_->calls.push_back("r");
    }
    void resize(std::uint32_t width, std::uint32_t height) override {
        log_->resizes.emplace_back(width, height);
        log_->calls.push_back("s" + std::to_string(width) + "x" + std::to_string(height));
    }
    std::optional<std::chrono::steady_clock::time_point> next_deadline() const override { return log_->deadline; }
    void set_brightness(float brightness) override {
        brightness_ = brightness;
        log_->calls.push_back("b");
    }

private:
    std::shared_ptr<RendererLog> log_;
    float brightness_ = 1.0f;
};

}  // namespace tessavane::test
