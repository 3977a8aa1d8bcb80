// The registry of running background jobs and the bounded wait for them at exit.
#include "core/src/job_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log/log.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;

TEST(JobRegistry, CountsJobsWhileTheyRun) {
    // The count is shared by the whole process, so a registration left over from another test
    // would upset the numbers below.
    ASSERT_EQ(core::running_jobs(), 0u);
    std::atomic<bool> go{false};
    // The registration is made in the capture, on this thread and before the worker starts, so the
    // count is already 1 when the next check runs.
    std::thread worker([registration = core::register_job(), &go]() mutable {
        while (!go) std::this_thread::sleep_for(1ms);
        registration.release();
        std::this_thread::sleep_for(5ms);  // after its registration ends, a job is no longer waited for
    });
    EXPECT_EQ(core::running_jobs(), 1u);
    EXPECT_FALSE(core::wait_for_jobs(20ms));
    go = true;
    EXPECT_TRUE(core::wait_for_jobs(2s));
    EXPECT_EQ(core::running_jobs(), 0u);
    // The worker reads go by reference, so it has to end before go does. Destroying a thread that
    // is still joinable would also terminate the process.
    worker.join();
}

TEST(JobRegistry, MovedRegistrationCountsOnce) {
    {
        core::JobRegistration a = core::register_job();
        core::JobRegistration b = std::move(a);
        core::JobRegistration c = core::register_job();
        // Three objects exist but two registrations were made. Assigning ends c's own and hands it
        // the one that began in a, so one remains.
        c = std::move(b);  // c's own registration ends here
        EXPECT_EQ(core::running_jobs(), 1u);
    }
    EXPECT_EQ(core::running_jobs(), 0u);
    // With no jobs left, even a negative wait time reports success.
    EXPECT_TRUE(core::wait_for_jobs(-5ms));
}

TEST(JobRegistry, ExitWithoutJobsReturns) {
    core::finish_jobs_before_exit(3, 10ms);
    SUCCEED();
}

TEST(JobRegistryDeathTest, StuckJobEndsTheProcessAfterTheWaitWithTheLogWritten) {
    // This style runs the test program anew for the child instead of continuing from a plain fork,
    // which matters because the child starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The job sleeps far longer than the 200 ms wait, so the process must end with code 7. A
    // return would exit with 0 and fail the test. The pattern is matched against the child's
    // standard error, so the log line must have been written before the exit.
    EXPECT_EXIT(
        {
            platform::log::init({"info", platform::log::Style::Never, std::nullopt});
            std::thread([registration = core::register_job()] { std::this_thread::sleep_for(1h); }).detach();
            platform::log::info("tessavane_core::app", "Window closed");
            const auto start = std::chrono::steady_clock::now();
            core::finish_jobs_before_exit(7, 200ms);
            // Not reached: the job still runs.
            std::fprintf(stderr, "returned after %lld ms\n",
                         static_cast<long long>((std::chrono::steady_clock::now() - start) / 1ms));
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "Window closed");
}

}  // namespace
}  // namespace tessavane::test
