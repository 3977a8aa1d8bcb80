#pragma once
// The threads of one kind of background job (full-size background, restyle).
//
// Every job runs on a detached thread of its own and is given up by dropping the receiving end of
// its channel. Starting a job makes the previous job of its kind an abandoned one, which may run
// on beside the new one; but at most one abandoned job of a kind runs beside the current one: an
// older abandoned job is asked to stop (its stop token), stops at its next layer or element and
// sends nothing. When two jobs of the kind are still running, the new one waits, unstarted, until
// one of them ends; a newer job that arrives meanwhile takes its place and the waiting one never
// runs. A storm of restarts therefore never multiplies the work.
//
// All members may be called from any thread. Dropping the lane asks every job of it to stop.
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace tessavane::core::renderer::svg {

class JobLane {
public:
    // The body of a job: it runs to its end, or returns early (sending nothing) once its stop
    // token is set.
    using Body = std::function<void(std::stop_token)>;

    JobLane();
    ~JobLane();
    JobLane(JobLane&&) noexcept;
    JobLane& operator=(JobLane&&) noexcept;
    JobLane(const JobLane&) = delete;
    JobLane& operator=(const JobLane&) = delete;

    // Makes `body` the current job of the lane: started on a new thread at once, or as soon as
    // a running job ends when two are running. When a thread cannot be started the body is
    // dropped (its channel closes without a message) and false is returned.
    bool start(Body body);

    // Jobs of the lane whose threads are running now (the current one included).
    std::size_t running() const;
    // Jobs running now that are not the current one.
    std::size_t abandoned_running() const;
    // Whether a job waits for a running one to end before it starts.
    bool has_waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessavane::core::renderer::svg
