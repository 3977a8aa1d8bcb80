// The threads of one kind of background job: at most one abandoned job beside the current one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/src/channel.hpp"
#include "core/src/renderer/svg/job_lane.hpp"
#include "core/src/renderer/svg/layers.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::renderer::svg::JobLane;

// Jobs that work in steps until released, checking their stop token at every step, as a job
// checks it at every layer and element.
struct Jobs {
    // The mutex guards released. The counters are atomic because the tests read them without
    // taking it.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> started{0};
    std::atomic<int> stopped_early{0};
    std::atomic<int> completed{0};

    // The body keeps a pointer to this Jobs object, which therefore must outlive every thread that
    // runs it.
    JobLane::Body body() {
        return [this](std::stop_token stop) {
            ++started;
            std::unique_lock lock(mutex);
            // The release is looked at before the stop token, so a job that finds both counts as
            // completed, not as stopped early.
            while (!released) {
                if (stop.stop_requested()) {
                    ++stopped_early;
                    return;
                }
                // Waiting gives up the mutex, so several jobs can be in this loop at once. The
                // short timeout is needed because a stop request does not notify the condition
                // variable; the job sees it on its next round.
                changed.wait_for(lock, 1ms);
            }
            ++completed;
        };
    }
    void release() {
        {
            // Setting the flag under the mutex closes the gap between a job's check and its wait.
            // A job that waits without a timeout could otherwise miss the notification and sleep
            // on.
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
};

// Polls about once a millisecond, for at least four seconds in all, so a slow machine does not
// fail the test. A condition that already holds returns at once.
template <typename Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 4000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

TEST(JobLane, LetsTheLastAbandonedJobRunOnAndStopsOlderOnes) {
    Jobs jobs;
    JobLane lane;
    ASSERT_TRUE(lane.start(jobs.body()));
    ASSERT_TRUE(eventually([&] { return jobs.started == 1; }));
    EXPECT_EQ(lane.running(), 1u);
    EXPECT_EQ(lane.abandoned_running(), 0u);

    ASSERT_TRUE(lane.start(jobs.body()));  // the first is abandoned and runs on
    // Waiting for the start count matters: a job that had not begun yet could not show whether it
    // runs on.
    ASSERT_TRUE(eventually([&] { return jobs.started == 2; }));
    EXPECT_EQ(lane.running(), 2u);
    EXPECT_EQ(lane.abandoned_running(), 1u);
    EXPECT_EQ(jobs.stopped_early, 0);

    ASSERT_TRUE(lane.start(jobs.body()));  // the first is told to stop; the third waits for it
    // Two jobs may run at once, so the third can start only after the first has seen its stop
    // request and returned.
    ASSERT_TRUE(eventually([&] { return jobs.stopped_early == 1 && jobs.started == 3; }));
    EXPECT_EQ(lane.running(), 2u);
    EXPECT_EQ(lane.abandoned_running(), 1u);

    jobs.release();
    ASSERT_TRUE(eventually([&] { return lane.running() == 0; }));
    // Three jobs started and one stopped early, which leaves two to complete.
    EXPECT_EQ(jobs.completed, 2);  // the last abandoned one and the current one
}

TEST(JobLane, AStormOfRestartsStartsOnlyAFewJobs) {
    Jobs jobs;
    JobLane lane;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(lane.start(jobs.body()));
        // The limit must hold right after each start, not just once the lane has settled.
        EXPECT_LE(lane.running(), 2u);
    }
    ASSERT_TRUE(eventually([&] { return lane.abandoned_running() <= 1 && !lane.has_waiting(); }));
    EXPECT_LE(lane.running(), 2u);
    // A newer job replaces the one still waiting, so nearly all of the 100 are dropped without
    // ever running.
    EXPECT_LE(jobs.started.load(), 4);  // the first two, then only the newest waiting one
    jobs.release();
    ASSERT_TRUE(eventually([&] { return lane.running() == 0; }));
    EXPECT_EQ(jobs.completed, 2);
}

TEST(JobLane, DroppingTheLaneStopsItsJobs) {
    Jobs jobs;
    {
        JobLane lane;
        lane.start(jobs.body());
        lane.start(jobs.body());
        // Both jobs must be inside their loops before the lane goes out of scope, or the stop
        // count below would not reach 2.
        ASSERT_TRUE(eventually([&] { return jobs.started == 2; }));
    }
    // Nothing has released the jobs, so a stop request from the lane's destructor is the only way
    // for them to end.
    ASSERT_TRUE(eventually([&] { return jobs.stopped_early == 2; }));
    EXPECT_EQ(jobs.completed, 0);
}

TEST(JobLane, AJobWaitingWhenTheLaneIsDroppedNeverRuns) {
    Jobs jobs;
    std::atomic<int> stubborn_done{0};
    std::atomic<bool> waiting_ran{false};
    // Jobs that only look at their stop token after their one long step.
    auto stubborn = [&](std::stop_token) {
        // This job ignores its token and waits without a timeout, so it holds its place in the
        // lane until release is called.
        std::unique_lock lock(jobs.mutex);
        jobs.changed.wait(lock, [&] { return jobs.released; });
        ++stubborn_done;
    };
    {
        JobLane lane;
        lane.start(stubborn);
        lane.start(stubborn);
        lane.start([&](std::stop_token) { waiting_ran = true; });
        EXPECT_TRUE(lane.has_waiting());
        EXPECT_EQ(lane.running(), 2u);
    }
    // The release comes after the lane is gone, so the destructor must not wait for running jobs;
    // if it did, this line would never be reached.
    jobs.release();
    ASSERT_TRUE(eventually([&] { return stubborn_done == 2; }));
    // Gives a waiting job that was started by mistake time to set its flag before the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(waiting_ran);
}

}  // namespace
}  // namespace tessavane::test

namespace tessavane::test {
namespace {

namespace rs = core::renderer::svg;

TEST(BackgroundJob, GivenUpItSendsNothing) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
    const rs::LayerTexts texts{svg, std::nullopt, svg};
    {
        auto channel = core::Channel<rs::LayerJobResult>::create();
        std::stop_source stop;
        stop.request_stop();
        // The job runs on this thread, so its outcome is settled when the call returns.
        // Disconnected shows that the sender is gone and that no result was left in the channel.
        rs::run_background_job(std::move(channel.sender), texts, {20, 20}, stop.get_token());
        auto got = channel.receiver.try_recv();
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), core::RecvError::Disconnected);
    }
    {
        auto channel = core::Channel<rs::LayerJobResult>::create();
        std::stop_source stop;
        // The same call without a stop request does deliver, so the silence above comes from the
        // token. The middle layer has no text but still has its place among the three images.
        rs::run_background_job(std::move(channel.sender), texts, {20, 20}, stop.get_token());
        auto got = channel.receiver.try_recv();
        ASSERT_TRUE(got.has_value());
        auto* layers = std::get_if<rs::LayerJobResult::Layers>(&got->value);
        ASSERT_NE(layers, nullptr);
        EXPECT_EQ(layers->layer_images.size(), 3u);
    }
    std::stop_source stop;
    stop.request_stop();
    auto images = rs::rasterise_layers(texts, 20, 20, stop.get_token());
    ASSERT_FALSE(images.has_value());
    EXPECT_EQ(images.error(), "Stopped");
}

}  // namespace
}  // namespace tessavane::test
