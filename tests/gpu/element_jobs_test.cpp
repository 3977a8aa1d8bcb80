// The background jobs on lavapipe: what the preview, full-size and restyle jobs send, a job whose
// receiver was dropped, many restyle jobs creating GPU objects while the main thread draws, and
// jobs that run out of memory or cannot start their thread.
#include "core/src/renderer/svg/layers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/src/renderer/svg/drawing.hpp"
#include "core/src/renderer/svg/element/badge.hpp"
#include "support/builtin_face.hpp"
#include "support/element_fixture.hpp"

// Large allocations (images) fail on request: see the allocation hooks.
#include "support/allocation_hooks.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
using core::renderer::svg::ClockDrawing;
using core::renderer::svg::LayerJobResult;
using core::renderer::svg::RestyleResult;
using core::renderer::svg::SharedGpu;
namespace rsvg = core::renderer::svg;

// Starts job threads and tells when every one has ended, its captures released.
struct Jobs {
    // Guards running. The members are static because the threads are detached and hold no Jobs
    // object.
    static inline std::mutex mutex;
    static inline std::condition_variable done;
    static inline int running = 0;

    // Counts the job before its thread exists. If the thread counted itself, wait could see 0 and
    // return before the job had begun.
    static void start(std::function<void()> body) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        std::thread([body = std::move(body)]() mutable {
            body();
            // Destroys the captures before the count falls, so once wait returns, the job's
            // senders, drawings and GPU handles are gone too. The checks of live objects rely on
            // this order, and the lambda is mutable to allow it.
            body = nullptr;
            {
                std::lock_guard lock(mutex);
                --running;
            }
            // Notifies after the lock is released, so a woken waiter does not block on the mutex
            // at once.
            done.notify_all();
        }).detach();
    }
    static bool idle() {
        std::lock_guard lock(mutex);
        return running == 0;
    }
    // Returns false when the limit passes with jobs still running. The predicate covers spurious
    // wake-ups and the case that every job ended before the call.
    static bool wait(std::chrono::seconds limit = 120s) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, limit, [] { return running == 0; });
    }
};

// Takes the place of Jobs::start and throws as std::thread does when the system has no thread to
// give.
void cannot_start(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// On failure the check is recorded and an empty drawing returned, so the caller goes on.
ClockDrawing builtin_drawing() {
    auto drawing = draw_builtin_face(core::ClockTime{10, 8, 30, 0});
    EXPECT_TRUE(drawing.has_value()) << drawing.error();
    return drawing ? std::move(*drawing) : ClockDrawing{};
}

ClockDrawing plain_drawing(std::string svg) {
    ClockDrawing d;
    // The text is copied into the single layer first, because the next line moves it away.
    d.layer_texts = {svg};
    d.svg_text = std::move(svg);
    d.scale = 0.9f;
    return d;
}

class JobsTest : public ElementGpuTest {
protected:
    void TearDown() override {
        // Waits before the base class tears down, since running jobs still use the queue,
        // pipelines and GPU handle they got from shared.
        EXPECT_TRUE(Jobs::wait());
        ElementGpuTest::TearDown();
    }
    SharedGpu shared() { return SharedGpu{counting_, queue_, pipelines_}; }

    // Submits an empty frame: staged uploads of finished jobs reach the GPU and are let go.
    void flush() {
        auto surface = offscreen(8, 8, FORMAT);
        (void)frame(*surface, {8, 8}, {8, 8}, {});
        // Submitted work may still hold the staged buffers, so live counts settle only once the
        // queue is idle.
        queue_->wait_idle();
    }
};

TEST_F(JobsTest, ThePreviewIsAThirdOfTheTargetWhileTheLayerSizeIsFull) {
    ClockDrawing d = builtin_drawing();
    const std::size_t element_count = d.elements.size();
    ASSERT_GT(element_count, 0u);
    const rsvg::PixelSize window{600, 450};
    const rsvg::PixelSize target = rsvg::target_size(window, d.scale);  // 540 x 405
    auto fitted = rsvg::fitted_layer_size(d.layer_texts, target.width, target.height);
    ASSERT_TRUE(fitted.has_value());
    // A third of 540 x 405 is 180 x 135; the layer images are fitted into that.
    auto preview_fit = rsvg::fitted_layer_size(d.layer_texts, target.width / 3, target.height / 3);
    ASSERT_TRUE(preview_fit.has_value());

    auto receiver = rsvg::spawn_preview_job(d.layer_texts, d.svg_text, d.elements, shared(), window, d.scale, Jobs::start);
    auto message = receiver.recv();
    ASSERT_TRUE(message.has_value());
    auto* prepared = std::get_if<LayerJobResult::Prepared>(&message->value);
    ASSERT_NE(prepared, nullptr) << std::get<LayerJobResult::Failed>(message->value).error;
    // The message carries the full fitted size although its images are smaller, so the layout need
    // not change when the full-size images follow.
    EXPECT_EQ(prepared->layer_size, *fitted);
    ASSERT_EQ(prepared->layer_images.size(), d.layer_texts.size());
    for (std::size_t i = 0; i < d.layer_texts.size(); ++i) {
        // A layer without text yields no image but keeps its place, so the indexes of texts and
        // images stay in step.
        ASSERT_EQ(prepared->layer_images[i].has_value(), d.layer_texts[i].has_value()) << i;
        if (!prepared->layer_images[i]) continue;
        EXPECT_EQ(prepared->layer_images[i]->width(), preview_fit->width) << i;
        EXPECT_EQ(prepared->layer_images[i]->height(), preview_fit->height) << i;
    }
    // The badge is added behind the drawing's own elements, which is why the last entry is tested
    // for its type.
    ASSERT_EQ(prepared->elements.size(), element_count + 1);
    EXPECT_NE(dynamic_cast<rsvg::element::BadgeRenderer*>(prepared->elements.back().get()), nullptr);
    // The element images are of the full fitted size, not the preview's.
    EXPECT_EQ(counting_->created(d.elements.front().id + " Texture"), 1u);
    EXPECT_FALSE(receiver.try_recv().has_value());  // exactly one message
}

TEST_F(JobsTest, AFaceWithoutElementsPreparesTheBadgeAlone) {
    ClockDrawing d = plain_drawing(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="5" height="5"/></svg>)");
    auto receiver = rsvg::spawn_preview_job(d.layer_texts, d.svg_text, {}, shared(), {90, 90}, 1.0f, Jobs::start);
    auto message = receiver.recv();
    ASSERT_TRUE(message.has_value());
    auto* prepared = std::get_if<LayerJobResult::Prepared>(&message->value);
    ASSERT_NE(prepared, nullptr);
    ASSERT_EQ(prepared->elements.size(), 1u);
    // The target is 90 x 90 at scale 1, so the preview is 90 / 3 = 30 pixels wide while the layer
    // size stays 90.
    EXPECT_EQ(prepared->layer_images.front()->width(), 30u);
    EXPECT_EQ(prepared->layer_size, (rsvg::PixelSize{90, 90}));
}

TEST_F(JobsTest, TheFullSizeAndRestyleJobsSendTheirResults) {
    ClockDrawing d = builtin_drawing();
    const rsvg::PixelSize window{400, 300};
    const rsvg::PixelSize target = rsvg::target_size(window, d.scale);
    auto fitted = rsvg::fitted_layer_size(d.layer_texts, target.width, target.height);
    ASSERT_TRUE(fitted.has_value());

    // Taken before the job starts, to show below that the full-size job only renders images in
    // memory.
    const std::size_t created = counting_->created_total();
    // This job takes the target size, with the scale already applied, whereas the preview and
    // restyle jobs take the window.
    auto background = rsvg::spawn_background_job(d.layer_texts, target, Jobs::start);
    auto layers = background.recv();
    ASSERT_TRUE(layers.has_value());
    auto* images = std::get_if<LayerJobResult::Layers>(&layers->value);
    ASSERT_NE(images, nullptr);
    ASSERT_TRUE(images->layer_images.front().has_value());
    EXPECT_EQ(images->layer_images.front()->width(), fitted->width);
    EXPECT_EQ(counting_->created_total(), created);  // no GPU object

    const auto elements = d.elements;
    const auto layer_texts = d.layer_texts;
    auto restyle = rsvg::spawn_restyle_job(d, shared(), window, Jobs::start);
    auto result = restyle.recv();
    ASSERT_TRUE(result.has_value());
    // Two layers are unpacked here: the outer one says whether a message arrived, the inner one
    // whether the job succeeded.
    ASSERT_TRUE(result->has_value()) << result->error();
    const rsvg::RestyledDrawing& r = **result;
    EXPECT_EQ(r.svg_text, d.svg_text);
    EXPECT_EQ(r.layer_texts, layer_texts);
    EXPECT_EQ(r.layer_size, *fitted);
    EXPECT_EQ(r.scale, d.scale);
    EXPECT_EQ(r.fade, d.fade);
    ASSERT_EQ(r.layer_images.size(), layer_texts.size());
    EXPECT_EQ(r.layer_images.front()->width(), fitted->width);
    // As in the preview job, the badge makes one more than the drawing's elements.
    EXPECT_EQ(r.elements.size(), elements.size() + 1);
}

TEST_F(JobsTest, FailuresAreSentAsTheJobsText) {
    // An unfinished tag, so parsing fails before any layer is rendered.
    ClockDrawing broken = plain_drawing("<svg");
    auto preview = rsvg::spawn_preview_job(broken.layer_texts, broken.svg_text, {}, shared(), {90, 90}, 1.0f, Jobs::start);
    auto message = preview.recv();
    ASSERT_TRUE(message.has_value());
    auto* failed = std::get_if<LayerJobResult::Failed>(&message->value);
    ASSERT_NE(failed, nullptr);
    // Only the job's own prefix is compared; the rest is the parser's message.
    EXPECT_TRUE(failed->error.starts_with("Failed to parse SVG: ")) << failed->error;

    auto restyle = rsvg::spawn_restyle_job(broken, shared(), {90, 90}, Jobs::start);
    auto result = restyle.recv();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_TRUE(result->error().starts_with("Failed to parse SVG: ")) << result->error();

    // An element that cannot be prepared fails the whole list.
    ClockDrawing d = builtin_drawing();
    // The layer texts still render, but the text in which elements are looked up no longer has any
    // group, so the failure comes from preparing the elements.
    d.svg_text = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
    auto missing = rsvg::spawn_restyle_job(d, shared(), {90, 90}, Jobs::start);
    result = missing.recv();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    // The first element of the list is the one reported.
    EXPECT_EQ(result->error(), "Element '" + d.elements.front().id + "' not found in SVG");
}

TEST_F(JobsTest, AThreadThatCannotStartIsTheJobsFailure) {
    ClockDrawing d = builtin_drawing();
    auto preview = rsvg::spawn_preview_job(d.layer_texts, d.svg_text, d.elements, shared(), {90, 90}, 1.0f, cannot_start);
    // try_recv is enough: no thread runs, so the failure must already be in the channel when the
    // spawn call returns.
    auto message = preview.try_recv();
    ASSERT_TRUE(message.has_value());
    auto* failed = std::get_if<LayerJobResult::Failed>(&message->value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "Failed to start a worker thread: Resource temporarily unavailable");
    // The sender is gone after its one message, so a receiver sees the end of the channel instead
    // of waiting forever.
    EXPECT_EQ(preview.try_recv().error(), core::RecvError::Disconnected);

    auto restyle = rsvg::spawn_restyle_job(d, shared(), {90, 90}, cannot_start);
    auto result = restyle.try_recv();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "Failed to start a worker thread: Resource temporarily unavailable");

    auto background = rsvg::spawn_background_job(d.layer_texts, {90, 90}, cannot_start);
    auto layers = background.try_recv();
    ASSERT_TRUE(layers.has_value());
    EXPECT_NE(std::get_if<LayerJobResult::Failed>(&layers->value), nullptr);
}

TEST_F(JobsTest, AJobWhoseReceiverWasDroppedRunsToItsEndAndFreesEverything) {
    ClockDrawing d = builtin_drawing();
    // Lets go of uploads staged earlier, which would otherwise be counted in the baseline and make
    // the final comparison fail.
    flush();
    const std::size_t live = counting_->live();
    const std::size_t created = counting_->created_total();
    // Three jobs a round, twelve in all, run at the same time.
    for (int i = 0; i < 4; ++i) {
        // Dropped at once, while the job still renders and uploads.
        (void)rsvg::spawn_preview_job(d.layer_texts, d.svg_text, d.elements, shared(), {300, 300}, 0.9f, Jobs::start);
        (void)rsvg::spawn_restyle_job(d, shared(), {300, 300}, Jobs::start);
        (void)rsvg::spawn_background_job(d.layer_texts, {270, 270}, Jobs::start);
    }
    // The objects can be counted only after the threads have ended and dropped their captures.
    ASSERT_TRUE(Jobs::wait());
    // Without this check the test would also pass if dropped receivers stopped the jobs before
    // they created anything.
    EXPECT_GT(counting_->created_total(), created);  // the jobs did make their objects
    // The finished jobs' uploads are still staged and keep their objects alive until a submit.
    flush();
    EXPECT_EQ(counting_->live(), live);
}

TEST_F(JobsTest, RestyleJobsCreateAndUploadWhileTheMainThreadDraws) {
    ClockDrawing d = builtin_drawing();
    const rsvg::PixelSize window{240, 180};
    auto surface = offscreen(window.width, window.height, FORMAT);
    ASSERT_TRUE(surface);
    std::vector<core::Receiver<RestyleResult>> receivers;
    // Every job gets its own thread, so up to 50 of them create objects at once while the loop
    // below draws.
    for (int i = 0; i < 50; ++i) receivers.push_back(rsvg::spawn_restyle_job(d, shared(), window, Jobs::start));

    rsvg::element::ElementRenderers look;
    rsvg::PixelSize layer_size{1, 1};
    std::size_t installed = 0;
    int frames = 0;
    // Goes on after the last result is installed until every thread has ended, so drawing also
    // overlaps the jobs' cleanup.
    while (installed < receivers.size() || !Jobs::idle()) {
        for (auto& receiver : receivers) {
            // Does not block, so frames keep coming while jobs run. A receiver whose result was
            // already taken gives nothing more and is skipped, so each job is counted once.
            auto got = receiver.try_recv();
            if (!got) continue;
            ASSERT_TRUE(got->has_value()) << got->error();
            look = std::move((*got)->elements);  // the old look's renderers are released here
            // Size and renderers come from the same result and are replaced together; the next
            // frame must not mix two looks.
            layer_size = (*got)->layer_size;
            ++installed;
        }
        // Built anew for each frame, because installing a result destroys the renderers that
        // earlier pointers referred to.
        std::vector<rsvg::element::ElementRenderer*> drawn;
        for (auto& r : look) {
            // The remainder keeps the second within 0..59 and changes the time on each frame, so
            // uniforms are written while other threads upload.
            r->update(*queue_, core::ClockTime{10, 8, static_cast<std::uint32_t>(frames % 60), 0});
            drawn.push_back(r.get());
        }
        (void)frame(*surface, layer_size, window, drawn);
        ++frames;
        // Ends the test with a failure instead of looping forever if a job never sends.
        ASSERT_LT(frames, 100000);
    }
    EXPECT_EQ(installed, 50u);
    EXPECT_GT(frames, 1);
    // Wrong use of the GPU from several threads may still draw something, so the validation
    // layer's count is checked too.
    EXPECT_EQ(instance_->validation_errors(), 0u);
}

// Out of memory at any large allocation of the job's own thread: the job sends a failure (or, when
// the code it calls recovers, its result) and never ends the process.
TEST_F(JobsTest, RunningOutOfMemoryFailsTheJob) {
    const ClockDrawing d = builtin_drawing();
    const rsvg::PixelSize window{400, 300};
    const rsvg::PixelSize target = rsvg::target_size(window, d.scale);
    flush();
    const std::size_t live = counting_->live();
    for (bool restyle : {false, true}) {
        SCOPED_TRACE(restyle ? "restyle job" : "full-size job");
        // How many large allocations one clean run makes.
        long total = 0;
        {
            auto channel = core::Channel<RestyleResult>::create();
            ClockDrawing copy = d;
            // The run functions are called directly on this thread instead of being spawned, so
            // the count covers the job's allocations. It is reset after the copy, which is not
            // part of the job.
            allocations::large_count = 0;
            if (restyle) {
                rsvg::run_restyle_job(std::move(channel.sender), std::move(copy), shared(), window);
            } else {
                auto layers = core::Channel<LayerJobResult>::create();
                rsvg::run_background_job(std::move(layers.sender), std::move(copy.layer_texts), target);
            }
            total = allocations::large_count;
        }
        // Without large allocations the loop below would have nothing to fail.
        ASSERT_GT(total, 1);
        int out_of_memory = 0;
        // n takes each value below the clean run's count, so every large allocation has its turn:
        // with a count of 5, n runs from 0 to 4.
        for (long n = 0; n < total; ++n) {
            ClockDrawing copy = d;  // copied before the failure is armed
            // Also made before arming, so that a failure can only hit the job.
            SharedGpu gpu = shared();
            std::string error;
            if (restyle) {
                auto channel = core::Channel<RestyleResult>::create();
                allocations::fail_countdown = n;
                rsvg::run_restyle_job(std::move(channel.sender), std::move(copy), std::move(gpu), window);
                // Disarmed before the result is read, because the test's own allocations must not
                // fail.
                allocations::fail_countdown = -1;
                auto got = channel.receiver.try_recv();
                // Whatever failed, one message must have arrived: a job that ended silently would
                // leave its receiver without an answer.
                ASSERT_TRUE(got.has_value()) << n;
                // Stays empty when the job recovered and sent its result, which is allowed.
                if (!got->has_value()) error = got->error();
            } else {
                auto channel = core::Channel<LayerJobResult>::create();
                allocations::fail_countdown = n;
                rsvg::run_background_job(std::move(channel.sender), std::move(copy.layer_texts), target);
                allocations::fail_countdown = -1;
                auto got = channel.receiver.try_recv();
                ASSERT_TRUE(got.has_value()) << n;
                if (auto* failed = std::get_if<LayerJobResult::Failed>(&got->value)) error = failed->error;
            }
            // Only this exact text counts; a recovered run or another error adds nothing.
            out_of_memory += error == "Out of memory" ? 1 : 0;
        }
        // Not every failure has to surface as this text, but at least one in each kind of job
        // must, or the failures never reached it.
        EXPECT_GT(out_of_memory, 0);
    }
    // Uploads staged before a job failed are submitted and released first; only then can the live
    // count return to its start.
    flush();
    EXPECT_EQ(counting_->live(), live);  // the failed jobs' renderers released their GPU objects
}

}  // namespace
}  // namespace tessavane::test
