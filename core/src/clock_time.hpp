#pragma once
// The local time of day a clock shows, how it is read from the system, and the clocks that every
// reader of the time takes, so that tests can step them.
#include <chrono>
#include <cstdint>
#include <memory>

namespace tessavane::core {

// The local time of day a clock shows.
struct ClockTime {
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;

    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// The time of day at `now` in the process's time zone: hour, minute and second are the local
// wall-clock fields (so the days on which the clocks change read right), a leap second's 60 is
// clamped to 59, and the millisecond is the fraction of the second in whole milliseconds, at most
// 999. The zone is looked up again on every call, so a change of time zone shows at the next read.
// A time the system cannot convert gives 00:00:00.000.
ClockTime local_clock_time(std::chrono::system_clock::time_point now);

// Where the time comes from: the monotonic clock for durations and deadlines, the system clock
// for the wall-clock time. Implementations may be called from any thread.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    virtual std::chrono::system_clock::time_point system_now() const = 0;
};

// The process's real clocks.
std::shared_ptr<const TimeSource> system_time_source();

}  // namespace tessavane::core
