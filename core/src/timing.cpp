/*
 * Logs how long phases of work took, measured on the steady clock. The overloads without an
 * instant read the clock and forward to those that take one.
 */
#include "core/src/timing.hpp"

#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core {

namespace log = platform::log;

namespace {
constexpr std::string_view TARGET = "tessavane_core::timing";
}

PhaseTimer::PhaseTimer(std::string name) : PhaseTimer(std::move(name), Clock::now()) {}

PhaseTimer::PhaseTimer(std::string name, Clock::time_point start)
    : name_(std::move(name)), start_(start), last_mark_(start) {}

void PhaseTimer::mark(std::string_view phase) { mark(phase, Clock::now()); }

void PhaseTimer::mark(std::string_view phase, Clock::time_point now) {
    log::info(TARGET, "{}: {} took {}", name_, phase, format_duration(now - last_mark_));
    // Moved only after the log call has used the old mark, so the next phase starts where this one
    // ended.
    last_mark_ = now;
}

void PhaseTimer::total() const { total(Clock::now()); }

void PhaseTimer::total(Clock::time_point now) const {
    log::info(TARGET, "{}: total {}", name_, format_duration(now - start_));
}

}  // namespace tessavane::core
