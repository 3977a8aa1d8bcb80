#pragma once
// Phase timings: a named timer that logs how long each phase of a piece of work took and, at the
// end, the total, at info level under the target "tessavane_core::timing":
//   "Startup: metadata parse took 1.25ms"   (mark: time since the previous mark or the start)
//   "Startup: total 40.5ms"                 (total: time since the start)
// Durations are written with format_duration (core/src/text.hpp). A timer is an ordinary value:
// it may be moved into the structure whose work it times and marked later, on any thread.
#include <chrono>
#include <string>
#include <string_view>

namespace tessavane::core {

class PhaseTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the timer now: its start and its last mark are the current instant.
    explicit PhaseTimer(std::string name);
    // Starts the timer at a given instant (its start and its last mark).
    PhaseTimer(std::string name, Clock::time_point start);

    // Logs "{name}: {phase} took {time since the last mark}" and makes now the last mark.
    void mark(std::string_view phase);
    void mark(std::string_view phase, Clock::time_point now);

    // Logs "{name}: total {time since the start}". The timer may go on being marked afterwards.
    void total() const;
    void total(Clock::time_point now) const;

    const std::string& name() const { return name_; }
    Clock::time_point start() const { return start_; }
    Clock::time_point last_mark() const { return last_mark_; }

private:
    std::string name_;
    Clock::time_point start_;
    Clock::time_point last_mark_;
};

}  // namespace tessavane::core
