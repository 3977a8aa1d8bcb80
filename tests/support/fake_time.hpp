#pragma once
// A TimeSource whose clocks only move when a test moves them.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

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
    System::time_point system_now() const override {
        system_reads.fetch_add(1);
        return System::time_point(System::duration(system_.load()));
    }

    void advance(std::chrono::nanoseconds d) {
        monotonic_ += std::chrono::duration_cast<Steady::duration>(d).count();
        system_ += std::chrono::duration_cast<System::duration>(d).count();
    }
    void set_system(System::time_point t) { system_ = t.time_since_epoch().count(); }

    static std::shared_ptr<FakeTime> make() { return std::make_shared<FakeTime>(); }
    // One whose system clock stands at `system` (the monotonic one at the real present).
    static std::shared_ptr<FakeTime> make(System::time_point system) {
        auto time = make();
        time->set_system(system);
        return time;
    }

    // How often the system clock was read.
    mutable std::atomic<int> system_reads{0};

private:
    std::atomic<Steady::rep> monotonic_;
    std::atomic<System::rep> system_;
};

// An instant on the system clock, given in UTC.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// Sets TZ for the object's lifetime and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace tessavane::test
