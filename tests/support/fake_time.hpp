#pragma once
// A TimeSource whose clocks only move when a test moves them.
#include <atomic>
#include <chrono>
#include <memory>

#include "core/src/clock_time.hpp"

namespace tessavane::test {

class FakeTime final : public core::TimeSource {
public:
    using Steady = std::chrono::steady_clock;
    using System = std::chrono::system_clock;

    // Starts at the real clocks' present instants (so that durations against real instants stay
    // small), unless told otherwise.
    FakeTime() : monotonic_(Steady::now().time_since_epoch().count()), system_(System::now().time_since_epoch().count()) {}

    Steady::time_point monotonic_now() const override { return Steady::time_point(Steady::duration(monotonic_.load())); }
    System::time_point system_now() const override { return System::time_point(System::duration(system_.load())); }

    void advance(std::chrono::nanoseconds d) {
        monotonic_ += std::chrono::duration_cast<Steady::duration>(d).count();
        system_ += std::chrono::duration_cast<System::duration>(d).count();
    }
    void set_system(System::time_point t) { system_ = t.time_since_epoch().count(); }

    static std::shared_ptr<FakeTime> make() { return std::make_shared<FakeTime>(); }

private:
    std::atomic<Steady::rep> monotonic_;
    std::atomic<System::rep> system_;
};

}  // namespace tessavane::test
