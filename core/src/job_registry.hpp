#pragma once
// The background jobs that are running, so that the process does not tear itself down under them.
// Jobs run on detached threads and may still rasterise or upload while `main` returns and static
// destructors run (the logger, the font database, the Vulkan loader). A job holds a JobRegistration
// for as long as it runs; at the end of the program the entry calls finish_jobs_before_exit.
// start_detached_thread starts a job so.
//
// The registration is taken on the starting thread, before the worker exists, so a job that has
// been started can never be missed at exit. All operations are thread safe.
#include <chrono>
#include <cstddef>
#include <functional>

namespace tessavane::core {

class JobRegistration {
public:
    JobRegistration();
    ~JobRegistration();
    JobRegistration(JobRegistration&& other) noexcept;
    JobRegistration& operator=(JobRegistration&& other) noexcept;
    JobRegistration(const JobRegistration&) = delete;
    JobRegistration& operator=(const JobRegistration&) = delete;
    // Ends the registration before the object goes (the job has finished its work).
    void release();

private:
    bool active_ = false;
};

// Counts one running job until the returned registration is released or destroyed.
[[nodiscard]] JobRegistration register_job();

// Runs `body` on a new detached thread, registered until the body and what it holds are gone.
// Throws std::system_error (or std::bad_alloc) when no thread can be started; the body is then
// dropped and the registration released.
void start_detached_thread(std::function<void()> body);

// The number of jobs registered now.
std::size_t running_jobs();

// Waits until no job is registered or `limit` has passed; true when none is left.
bool wait_for_jobs(std::chrono::milliseconds limit);

// Waits up to `limit` for the running jobs. When some still run after it, flushes the log and
// ends the process at once with `exit_code` (std::_Exit: no static destructor runs under the jobs).
// Returns when none is left; the caller then returns from main as usual.
void finish_jobs_before_exit(int exit_code, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tessavane::core
