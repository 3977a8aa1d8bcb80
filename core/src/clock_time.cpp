#include "core/src/clock_time.hpp"

#include <ctime>

namespace tessavane::core {

ClockTime local_clock_time(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Whole seconds toward minus infinity, so that an instant before the epoch keeps a fraction
    // in [0, 1 s).
    const auto whole = floor<seconds>(now);
    const auto fraction = duration_cast<nanoseconds>(now - whole).count();
    const std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
    std::tm fields{};
    // localtime_r takes the zone as it was last loaded; tzset looks again (the TZ variable, or
    // whether the system's zone file changed), so a clock keeps up with a change of time zone.
    tzset();
    if (localtime_r(&t, &fields) == nullptr) return ClockTime{};
    ClockTime time;
    time.hour = fields.tm_hour >= 0 && fields.tm_hour <= 23 ? static_cast<std::uint32_t>(fields.tm_hour) : 0;
    time.minute = fields.tm_min >= 0 && fields.tm_min <= 59 ? static_cast<std::uint32_t>(fields.tm_min) : 0;
    time.second = fields.tm_sec >= 0 ? static_cast<std::uint32_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec) : 0;
    const long long ms = fraction / 1'000'000;
    time.millisecond = static_cast<std::uint32_t>(ms > 999 ? 999 : (ms < 0 ? 0 : ms));
    return time;
}

namespace {

class SystemTimeSource final : public TimeSource {
public:
    std::chrono::steady_clock::time_point monotonic_now() const override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point system_now() const override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

std::shared_ptr<const TimeSource> system_time_source() {
    static const std::shared_ptr<const TimeSource> source = std::make_shared<SystemTimeSource>();
    return source;
}

}  // namespace tessavane::core
