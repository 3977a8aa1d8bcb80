#include "core/src/renderer/svg/job_lane.hpp"

#include "core/src/job_registry.hpp"
#include "core/src/renderer/clock_renderer.hpp"

#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/log/log.hpp"

namespace tessavane::core::renderer::svg {

namespace {
// The current job and one abandoned job may run at once.
constexpr std::size_t MAX_RUNNING = 2;
}  // namespace

struct JobLane::State : std::enable_shared_from_this<JobLane::State> {
    struct Running {
        std::uint64_t id = 0;
        std::stop_source stop;
    };

    mutable std::mutex mutex;
    std::list<Running> running;          // oldest first
    std::optional<std::uint64_t> current;  // the id of the current job while it runs
    std::optional<Body> waiting;         // the current job, not started yet
    std::uint64_t next_id = 1;

    // Starts `body` on a new thread as the current job. Called with the lock held; false when no
    // thread can be started (the body is dropped).
    bool spawn_locked(Body body) {
        const std::uint64_t id = next_id++;
        running.push_back(Running{id, std::stop_source()});
        std::stop_token token = running.back().stop.get_token();
        try {
            // The thread stays registered until this body and its captures are gone: the exit
            // waits for running jobs (job_registry.hpp).
            start_detached_thread([self = shared_from_this(), id, token, body = std::move(body)]() mutable {
                body(token);
                body = nullptr;  // the job's inputs go before the next job may start
                self->finished(id);
                self.reset();
            });
        } catch (const std::system_error& e) {
            running.pop_back();
            platform::log::warn(SVG_RENDERER_TARGET, "Could not start a background job: {}", e.what());
            return false;  // the body was moved into the failed thread's function and is gone
        }
        current = id;
        return true;
    }

    void finished(std::uint64_t id) {
        std::lock_guard lock(mutex);
        running.remove_if([id](const Running& r) { return r.id == id; });
        if (current == id) current.reset();
        if (waiting && running.size() < MAX_RUNNING) {
            Body body = std::move(*waiting);
            waiting.reset();
            spawn_locked(std::move(body));
        }
    }
};

JobLane::JobLane() : state_(std::make_shared<State>()) {}

JobLane::~JobLane() {
    if (!state_) return;
    std::optional<Body> dropped;
    std::lock_guard lock(state_->mutex);
    for (auto& r : state_->running) r.stop.request_stop();
    dropped = std::move(state_->waiting);
    state_->waiting.reset();
    state_->current.reset();
}

JobLane::JobLane(JobLane&&) noexcept = default;

JobLane& JobLane::operator=(JobLane&& other) noexcept {
    if (this != &other) {
        JobLane old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

bool JobLane::start(Body body) {
    if (!state_) state_ = std::make_shared<State>();
    std::optional<Body> dropped;  // a job that never started; destroyed after the lock is released
    std::unique_lock lock(state_->mutex);
    dropped = std::move(state_->waiting);
    state_->waiting.reset();
    state_->current.reset();  // the previous current job is abandoned now
    // Only the newest abandoned job may run on beside the new one; the older ones stop at their
    // next step.
    if (!state_->running.empty()) {
        auto keep = std::prev(state_->running.end());
        for (auto it = state_->running.begin(); it != keep; ++it) it->stop.request_stop();
    }
    if (state_->running.size() >= MAX_RUNNING) {
        state_->waiting = std::move(body);  // starts when a running job finishes
        return true;
    }
    return state_->spawn_locked(std::move(body));
}

std::size_t JobLane::running() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->running.size();
}

std::size_t JobLane::abandoned_running() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->running.size() - (state_->current ? 1 : 0);
}

bool JobLane::has_waiting() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->waiting.has_value();
}

}  // namespace tessavane::core::renderer::svg
