#include "core/src/job_registry.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/log/log.hpp"

namespace tessavane::core {

namespace {

// Never destroyed: jobs may release their registration while static destructors run.
struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

}  // namespace

JobRegistration::JobRegistration() : active_(true) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.running;
}

JobRegistration::~JobRegistration() { release(); }

JobRegistration::JobRegistration(JobRegistration&& other) noexcept : active_(std::exchange(other.active_, false)) {}

JobRegistration& JobRegistration::operator=(JobRegistration&& other) noexcept {
    if (this != &other) {
        release();
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

void JobRegistration::release() {
    if (!std::exchange(active_, false)) return;
    Registry& r = registry();
    bool idle = false;
    {
        std::lock_guard lock(r.mutex);
        idle = --r.running == 0;
    }
    if (idle) r.idle.notify_all();
}

JobRegistration register_job() { return JobRegistration(); }

void start_detached_thread(std::function<void()> body) {
    // Registered while it runs, its inputs' release included, so that the exit waits for it.
    std::thread([registration = register_job(), body = std::move(body)]() mutable {
        body();
        body = nullptr;
        registration.release();
    }).detach();
}

std::size_t running_jobs() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

bool wait_for_jobs(std::chrono::milliseconds limit) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, limit < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero() : limit,
                           [&] { return r.running == 0; });
}

void finish_jobs_before_exit(int exit_code, std::chrono::milliseconds limit) {
    if (wait_for_jobs(limit)) return;
    platform::log::flush();
    std::_Exit(exit_code);
}

}  // namespace tessavane::core
