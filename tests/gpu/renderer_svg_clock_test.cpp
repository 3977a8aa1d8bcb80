// The SVG clock on lavapipe: preparation, frames, restyles with crossfades, dimming and resizes,
// read back from offscreen windows with a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/src/metadata/builtin_clock.hpp"
#include "core/src/svg/raster.hpp"
#include "support/svg_clock_fixture.hpp"

namespace tessavane::test {
namespace {

using namespace std::chrono_literals;
namespace log = platform::log;
using core::ClockTime;

// A square face: a dark ground, a dial tinted red before the half minute and blue after, and a
// white hand turning with the seconds about the centre. FADE is replaced by a fade attribute.
constexpr std::string_view TINT_FACE = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
 <rect width="100" height="100" fill="#202020"/>
 <g id="dial"><rect x="10" y="10" width="80" height="80" fill="#33cc33"/></g>
 <g id="hand"><rect x="47" y="12" width="6" height="38" fill="#ffffff"/></g>
 <metadata><tessavane SIZE>
  <tint id="dial" from="#33cc33" value="if($second &lt; 30, #ff0000, #0000ff)" FADE/>
  <rotate id="hand" value="ANGLE"/>
 </tessavane></metadata>
</svg>
)svg";

// Fills the placeholders of TINT_FACE. `fade` and `size` are whole attributes with their quotes,
// such as fade="1000", and vanish when empty; `angle` is just the expression inside the quotes. By
// default the hand moves in whole seconds and a change of tint has no fade.
std::string tint_face(std::string_view fade = "", std::string_view size = "", std::string_view angle = "$second * 6") {
    std::string s(TINT_FACE);
    // Replaces the first match only. A key that is not in the text would make replace() throw,
    // since find() then returns npos.
    auto put = [&](std::string_view key, std::string_view value) { s.replace(s.find(key), key.size(), value); };
    put("FADE", fade);
    put("SIZE", size);
    put("ANGLE", angle);
    return s;
}

// Has no metadata and thus no elements. Its 5:4 shape fits windows such as 250 x 200 and 1000 x
// 800 without changing its proportions.
constexpr std::string_view STATIC_FACE = R"(<svg xmlns="http://www.w3.org/2000/svg" width="125" height="100">
 <rect width="125" height="100" fill="#3050a0"/>
</svg>
)";

constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};
// A point of the dial away from the hand in a 200 x 200 window (the face fills 180 x 180 at 10, 10).
constexpr std::uint32_t DIAL_X = 50, DIAL_Y = 150;

// Compares the whole text. Messages with a changing part, such as a duration, are checked by their
// prefix instead.
bool has_message(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// ---- preparation --------------------------------------------------------------------------------

TEST_F(SvgClockTest, PreparationLogsItsPhasesAndAssemblesTheClock) {
    // Capturing has to begin before create(), because the first phases are already logged there.
    log::Capture capture;
    // The preparation draws the face for this time of day, so second 29 gives the red dial.
    set_time_of_day(10, 10, 29);
    auto pending = create(tint_face(), 200, 200);
    ASSERT_TRUE(pending.has_value()) << pending.error().message;
    EXPECT_TRUE(pending->last_loading_frame().has_value()) << "create draws the first loading frame";
    auto result = poll_until_done(*pending);
    ASSERT_EQ(result.state, State::Ready) << result.error;

    auto timing = messages(capture, TIMING, "Startup: ");
    // Exactly five records in this order: the total comes last, after the four phases it sums up.
    ASSERT_EQ(timing.size(), 5u);
    EXPECT_TRUE(timing[0].starts_with("Startup: metadata parse took ")) << timing[0];
    EXPECT_TRUE(timing[1].starts_with("Startup: GPU initialisation took ")) << timing[1];
    EXPECT_TRUE(timing[2].starts_with("Startup: pipeline creation took ")) << timing[2];
    EXPECT_TRUE(timing[3].starts_with("Startup: preview preparation took ")) << timing[3];
    EXPECT_TRUE(timing[4].starts_with("Startup: total ")) << timing[4];
    auto renderer = messages(capture, RENDERER);
    // The rotation counts as an element; the tint does not, as it recolours the drawing itself.
    EXPECT_TRUE(has_message(renderer, "Found 1 clock elements in metadata"));
    EXPECT_TRUE(has_message(renderer, "Using SVG content: " + std::to_string(tint_face().size()) + " bytes"));

    rs::SvgClock& clock = *result.clock;
    // The face takes nine tenths of the window: 200 x 0.9 = 180, leaving a border of 10 pixels a
    // side.
    EXPECT_EQ(clock.layer_size(), (rs::PixelSize{180, 180}));
    // Preparation stops at the preview, a third of the size, so that the clock can show early. The
    // full-size layers are still owed at this point.
    EXPECT_TRUE(clock.needs_full_size());
    EXPECT_EQ(clock.layers().elements.size(), 2u);  // the hand and the badge
    ASSERT_FALSE(clock.layers().layers.empty());
    ASSERT_TRUE(clock.layers().layers[0].has_value());
    EXPECT_EQ(clock.layers().layers[0]->texture->width(), 60u);  // the preview's third

    // The first frame: the dial red before the half minute, on black.
    clock.render({10, 10, 29, 0});
    gpu::Image image = presented(clock);
    EXPECT_TRUE(near(at(image, DIAL_X, DIAL_Y), RED, 2)) << at(image, DIAL_X, DIAL_Y);
    EXPECT_TRUE(near(at(image, 2, 2), {0, 0, 0, 255}, 0)) << at(image, 2, 2);
}

TEST_F(SvgClockTest, AFaceWithoutElementsIsDrawnAsAStaticSvg) {
    log::Capture capture;
    auto clock = prepare(std::string(STATIC_FACE), 250, 200);
    ASSERT_TRUE(clock);
    EXPECT_TRUE(has_message(messages(capture, RENDERER), "No clock elements found in metadata - rendering as static SVG"));
    ASSERT_EQ(clock->layers().elements.size(), 1u);  // the badge alone
    clock->render({12, 0, 0, 0});
    gpu::Image image = presented(*clock);
    EXPECT_TRUE(near(at(image, 125, 100), {0x30, 0x50, 0xa0, 255}, 2)) << at(image, 125, 100);
}

TEST_F(SvgClockTest, APreviewJobThatSendsNothingFailsThePreparation) {
    rs::SvgClockOptions options;
    // Whatever the body would have sent its result with is gone along with it. The poll must
    // recognise that no result can come any more, instead of reporting NotReady for good.
    options.preview_thread = [](std::function<void()>) {};  // the body is dropped unrun
    auto pending = create(tint_face(), 64, 64, options);
    ASSERT_TRUE(pending.has_value());
    auto result = pending->poll();
    EXPECT_EQ(result.state, State::Failed);
    EXPECT_EQ(result.error, "Renderer preparation panicked");
}

TEST_F(SvgClockTest, APollAfterTheResultWasTakenDrawsNothing) {
    auto pending = create(tint_face(), 64, 64);
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(poll_until_done(*pending).state, State::Ready);
    auto last = pending->last_loading_frame();
    // Moves the clock on, so that a loading frame would be due if the preparation were still
    // drawing them.
    time_->advance(100ms);
    // The result is handed out once; a later poll reports NotReady, not Ready a second time.
    EXPECT_EQ(pending->poll().state, State::NotReady);
    EXPECT_EQ(pending->last_loading_frame(), last);
}

TEST_F(SvgClockTest, FailuresOfThePreparationGiveTheirTexts) {
    // The window is square and 64 pixels a side unless a case sets its own size.
    struct Case {
        const char* what;
        std::string svg;
        std::string error_start;
        std::uint32_t window = 64;
    };
    // In the last case a drawing of 1000 x 10 is 2 pixels wide in the window, so its height would
    // be 2 x 10 / 1000 = 0.02, which becomes 0 and leaves no pixmap to create.
    const Case cases[] = {
        // The metadata parses with our XML reader; librsvg refuses the drawing of layer 0.
        {"layer 0 does not parse", R"svg(<html xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/>)svg"
                                   R"svg(<g id="h"><rect width="5" height="5"/></g><metadata><tessavane><rotate id="h" value="1"/></tessavane></metadata></html>)svg",
         "Failed to parse SVG: "},
        {"a 0 x 0 drawing", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0"><rect width="10" height="10"/></svg>)", "Failed to create pixmap"},
        // Fitted into a window of 2 x 2 the drawing is 2 x 0 pixels.
        {"a fitted side of 0", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="10"><rect width="1000" height="10"/></svg>)",
         "Failed to create pixmap", 2},
    };
    for (const Case& c : cases) {
        auto pending = create(c.svg, c.window, c.window);
        // None of these faces is refused by create(): the drawing happens later, so the error has
        // to come out of poll().
        ASSERT_TRUE(pending.has_value()) << c.what << ": " << pending.error().message;
        auto result = poll_until_done(*pending);
        EXPECT_EQ(result.state, State::Failed) << c.what;
        EXPECT_TRUE(result.error.starts_with(c.error_start)) << c.what << ": " << result.error;
        EXPECT_EQ(pending->poll().state, State::NotReady) << c.what << ": nothing more after the failure";
    }
}

TEST_F(SvgClockTest, AWindowWithAZeroSideWaitsForASize) {
    struct ResizableWindow : core::ClockWindow {
        gpu::OffscreenTarget target{0, 600, {gpu::TextureFormat::Rgba8Unorm}};
        // Atomic, so that the test can change the width while the clock holds the window and may
        // ask for its size.
        std::atomic<std::uint32_t> width{0};
        gpu::SurfaceTarget window_handle() const override { return target; }
        void* display_handle() const override { return nullptr; }
        std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {width.load(), 600}; }
    };
    auto window = std::make_shared<ResizableWindow>();
    rs::SvgClockOptions options;
    // The fixture's create() is not used here, so the fake clock and the validation have to be set
    // by hand.
    options.time = time_;
    options.instance.validation = true;
    auto pending = rs::SvgClock::create(tint_face(), window, core::SettingsMap(), options);
    ASSERT_TRUE(pending.has_value()) << pending.error().message;
    EXPECT_TRUE(pending->waiting_for_size());
    // With a width of 0 there is nothing to present to, so no loading frame has been drawn and
    // polling makes no progress.
    EXPECT_FALSE(pending->last_loading_frame().has_value());
    EXPECT_EQ(pending->poll().state, State::NotReady);
    EXPECT_TRUE(pending->waiting_for_size());

    // Two places need the new width: the window, which reports its size when asked, and the
    // offscreen surface, whose target was handed over while the width was still 0.
    window->width = 400;
    pending->surface()->set_offscreen_extent(400, 600);
    auto result = poll_until_done(*pending);
    ASSERT_EQ(result.state, State::Ready) << result.error;
    EXPECT_TRUE(pending->last_loading_frame().has_value());
    EXPECT_EQ(result.clock->surface_config().width, 400u);
    // The shorter side decides for a square face: 400 x 0.9 = 360.
    EXPECT_EQ(result.clock->layer_size(), (rs::PixelSize{360, 360}));
}

// ---- frames -------------------------------------------------------------------------------------

// The built-in face with each hand group turned as the renderer turns it for the time.
std::string turned_hands(const rs::SvgClock& clock, ClockTime time) {
    std::string svg = clock.svg_text();
    const auto& metadata = const_cast<rs::SvgClock&>(clock).face().metadata;
    // In degrees clockwise from the top, with the slow hands creeping: at 10:10:30 the hour hand
    // stands at 10 x 30 + 10 x 0.5 = 305 and the minute hand at 10 x 6 + 30 x 0.1 = 63. Kept in
    // the same order as `ids`.
    const float angles[] = {static_cast<float>(time.hour * 30 + time.minute * 0.5),
                            static_cast<float>(time.minute * 6 + time.second * 0.1), static_cast<float>(time.second * 6)};
    const char* ids[] = {"hour_hand", "minute_hand", "second_hand"};
    for (int i = 0; i < 3; ++i) {
        auto it = std::find_if(metadata.elements.begin(), metadata.elements.end(),
                               [&](const auto& e) { return e.id == ids[i]; });
        EXPECT_NE(it, metadata.elements.end()) << ids[i];
        if (it == metadata.elements.end()) continue;
        // Turns about the centre the element names, or else about the middle of the drawing.
        auto center = it->transform.rotate()->center.value_or(core::metadata::PointF{6897.92f / 2, 6897.92f / 2});
        std::string tag = fmt::format("<g id=\"{}\">", ids[i]);
        // The group must be written exactly as <g id="...">. A further attribute in the tag would
        // keep it from being found, and the hand would stay unturned in the reference.
        auto at_tag = svg.find(tag);
        EXPECT_NE(at_tag, std::string::npos) << tag;
        if (at_tag == std::string::npos) continue;
        svg.replace(at_tag, tag.size(),
                    fmt::format("<g id=\"{}\" transform=\"rotate({} {} {})\">", ids[i], angles[i], center.x, center.y));
    }
    return svg;
}

// Compares two ways to the same picture: the clock puts separately drawn layers and hands together
// on the GPU, while the reference is the whole drawing rasterised at once with the hands turned in
// its text.
TEST_F(SvgClockTest, TheBuiltInFaceShowsItsHandsWhereTheDrawingPutsThem) {
    const ClockTime time{10, 10, 30, 0};
    set_time_of_day(10, 10, 30);
    auto clock = prepare(std::string(core::BUILTIN_CLOCK_SVG), 400, 400);
    ASSERT_TRUE(clock);
    // Without this the layers would still be the enlarged preview, too soft to compare with a
    // full-size reference.
    ASSERT_TRUE(settle(*clock, time));  // the full-size layers are in
    clock->render(time);
    gpu::Image frame = presented(*clock);
    const rs::PixelSize fitted = clock->layer_size();
    ASSERT_EQ(fitted, (rs::PixelSize{360, 360}));

    auto reference = core::svg::rasterize_svg(turned_hands(*clock, time), fitted.width, fitted.height);
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const auto bg = clock->background_color();
    // The margin that centres the face: (400 - 360) / 2 = 20.
    const std::uint32_t ox = 20, oy = 20;
    std::size_t compared = 0, differing = 0;
    for (std::uint32_t y = 0; y < fitted.height; ++y) {
        for (std::uint32_t x = 0; x < fitted.width; ++x) {
            // The badge is drawn by the renderer and is not in the face's text, so the reference
            // lacks it. The strip is 10 rows of 119 pixels.
            if (oy + y >= 370 && x > 120 && x < 240) continue;  // the badge's strip at the bottom
            const std::uint8_t* r = reference->pixel(x, y);
            // The reference over the clear colour.
            const double a = r[3] / 255.0;
            // The reference is premultiplied, so the background is simply added with the weight 1
            // - a. Its components run from 0 to 1 and are scaled to 255 first.
            Rgba want{static_cast<int>(std::lround(r[0] + bg.r * 255 * (1 - a))),
                      static_cast<int>(std::lround(r[1] + bg.g * 255 * (1 - a))),
                      static_cast<int>(std::lround(r[2] + bg.b * 255 * (1 - a))), 255};
            ++compared;
            if (!near(at(frame, ox + x, oy + y), want, 40)) ++differing;
        }
    }
    // Edges of turned pictures are resampled: a thin rim of pixels may differ, nothing more.
    EXPECT_LT(differing, compared / 100) << differing << " of " << compared << " pixels differ";

    // Along each hand, pixels of the hand's colour stand where the turned drawing has them.
    const std::uint32_t cx = 200, cy = 200;
    for (float deg : {305.0f, 61.0f}) {
        float rad = deg * 3.14159265f / 180.0f;
        // Clockwise from the top with y pointing down: sine for x, minus cosine for y. For 305
        // degrees at radius 60 the point is (150, 165).
        auto x = static_cast<std::uint32_t>(cx + 60 * std::sin(rad));
        auto y = static_cast<std::uint32_t>(cy - 60 * std::cos(rad));
        const std::uint8_t* r = reference->pixel(x - ox, y - oy);
        EXPECT_TRUE(near(at(frame, x, y), {r[0], r[1], r[2], 255}, 40)) << deg << ": " << at(frame, x, y);
    }
}

TEST_F(SvgClockTest, ARestyleFadesTheOldLookOut) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face("fade=\"1000\""), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));

    // Debug records are let through for the renderer alone; the rest stays at info.
    log::Capture capture("info,tessavane_core::renderer::svg::renderer=debug");
    const ClockTime after{10, 10, 30, 0};
    // The new style is drawn by a job, so frames are rendered until its result arrives and starts
    // the crossfade.
    ASSERT_TRUE(render_until(*clock, after, [&] { return clock->crossfade().has_value(); }));
    auto records = messages(capture, RENDERER);
    // The restyle job's own records (its element renderers) are indented.
    std::erase_if(records, [](const std::string& m) { return m.starts_with("  "); });
    ASSERT_EQ(records.size(), 3u) << fmt::format("{}", fmt::join(records, " | "));
    EXPECT_EQ(records[0], "The style of the clock changed, drawing it again");
    EXPECT_EQ(records[1], "The old style fades out in 1s");
    EXPECT_TRUE(records[2].starts_with("New style drawn in ")) << records[2];
    EXPECT_FALSE(clock->background_pending());
    // A running crossfade asks for a new frame every 16 ms.
    EXPECT_EQ(clock->next_deadline(), clock->last_render() + 16ms);

    gpu::Image start = presented(*clock);
    EXPECT_TRUE(near(at(start, DIAL_X, DIAL_Y), RED, 2)) << "the old look at the start: " << at(start, DIAL_X, DIAL_Y);
    // Half of the 1000 ms fade, so red and blue each count 0.5 and read 128.
    time_->advance(500ms);
    clock->render(after);
    gpu::Image mid = presented(*clock);
    EXPECT_TRUE(near(at(mid, DIAL_X, DIAL_Y), {128, 0, 128, 255}, 4)) << "mid-fade: " << at(mid, DIAL_X, DIAL_Y);
    time_->advance(500ms);
    clock->render(after);  // the crossfade's time is up: dropped at the start of the frame
    EXPECT_FALSE(clock->crossfade().has_value());
    EXPECT_TRUE(near(at(presented(*clock), DIAL_X, DIAL_Y), BLUE, 2));
    EXPECT_FALSE(clock->restyle_pending()) << "the drawing for the same time is unchanged";
    // The fade is over and the hand moves in whole seconds, so the clock has no deadline of its
    // own left.
    EXPECT_EQ(clock->next_deadline(), std::nullopt);
}

// At second 30 the size expression goes from 90 to 50 percent, so the layers shrink from 180 to
// 100 pixels. A fade is configured, but it is left out when old and new layers differ in size.
TEST_F(SvgClockTest, ARestyleThatChangesTheLayerSizeHasNoCrossfade) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face("fade=\"1000\"", "size=\"if($second &lt; 30, 90, 50)\""), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    log::Capture capture("debug");
    // Waits for the job itself, since no crossfade will appear to mark its end.
    ASSERT_TRUE(render_until(*clock, {10, 10, 30, 0}, [&] { return !clock->restyle_pending(); }));
    EXPECT_FALSE(clock->crossfade().has_value());
    EXPECT_EQ(clock->layer_size(), (rs::PixelSize{100, 100}));
    EXPECT_TRUE(messages(capture, RENDERER, "The old style fades out").empty());
    EXPECT_EQ(messages(capture, RENDERER, "New style drawn in ").size(), 1u);
}

TEST_F(SvgClockTest, TheFullSizeBackgroundReplacesOnlyTheLayerTextures) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    std::vector<const void*> elements;
    // Keeps the addresses of the element renderers, to tell whether the same objects are still
    // there afterwards.
    for (const auto& e : clock->layers().elements) elements.push_back(e.get());
    auto preview_texture = clock->layers().layers[0]->texture;

    log::Capture capture("debug");
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    EXPECT_TRUE(has_message(messages(capture, RENDERER), "Rendering full size background 180x180..."));
    EXPECT_EQ(messages(capture, RENDERER, "Full size background ready ").size(), 1u);
    ASSERT_TRUE(clock->layers().layers[0].has_value());
    EXPECT_NE(clock->layers().layers[0]->texture, preview_texture);
    // From the preview's 60 pixels to the full 180, while the layer size stays 180: it describes
    // the size on screen and not that of the texture.
    EXPECT_EQ(clock->layers().layers[0]->texture->width(), 180u);
    std::vector<const void*> after;
    for (const auto& e : clock->layers().elements) after.push_back(e.get());
    EXPECT_EQ(after, elements);
    EXPECT_EQ(clock->layer_size(), (rs::PixelSize{180, 180}));
}

TEST_F(SvgClockTest, FailuresOfJobsAndDrawingsAreWarningsAndTheLookStays) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    rs::SvgClockJobs jobs = rs::SvgClockJobs::standard();
    // Both replacements send their failure within the call, so the outcome does not depend on a
    // thread.
    jobs.background = [](core::Sender<rs::LayerJobResult> sender, rs::LayerTexts, rs::PixelSize, std::stop_token) {
        sender.send(rs::LayerJobResult{rs::LayerJobResult::Failed{"injected background failure"}});
    };
    jobs.restyle = [](core::Sender<rs::RestyleResult> sender, rs::ClockDrawing, rs::SharedGpu, rs::PixelSize,
                      std::stop_token) { sender.send(std::unexpected(std::string("injected restyle failure"))); };
    // Must come before the first frame, because rendering is what starts the full-size background
    // job.
    clock->set_jobs(jobs);

    log::Capture capture("warn");
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    // Second 30 changes the tint from red to blue, which starts the restyle that fails.
    ASSERT_TRUE(settle(*clock, {10, 10, 30, 0}));
    // A broken face text makes the next recolouring fail.
    clock->face().svg_text = "<svg";
    // Going back to second 29 is attempted although the shown look is still red: the values tried
    // last decide, not the look on screen. The text no longer parses, so the recolouring fails
    // before a job is needed.
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));  // the same values: not tried again
    auto warnings = messages(capture, RENDERER);
    // One warning per failure. The repeated frame at second 29 must not add a fourth.
    ASSERT_EQ(warnings.size(), 3u) << fmt::format("{}", fmt::join(warnings, " | "));
    EXPECT_EQ(warnings[0], "Full size background failed: injected background failure");
    EXPECT_EQ(warnings[1], "The clock keeps its look: injected restyle failure");
    EXPECT_TRUE(warnings[2].starts_with("The clock keeps its look: Failed to parse SVG: ")) << warnings[2];
    // The look is the first one: the preview's layers, red.
    EXPECT_EQ(clock->layers().layers[0]->texture->width(), 60u);
    // Still red although second 30 has passed, because the blue style never arrived.
    EXPECT_TRUE(near(at(presented(*clock), DIAL_X, DIAL_Y), RED, 2));
}

TEST_F(SvgClockTest, AnAcquireFailureReconfiguresAndSkipsTheFrame) {
    set_time_of_day(10, 10, 0);
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    // The hand spans y 12 to 50 in the drawing. Scaled by 1.8 and moved by 10 that is about 32 to
    // 100 in the window, so (100, 40) lies on it.
    const auto up = at(presented(*clock), 100, 40);  // the hand points up at second 0
    ASSERT_TRUE(near(up, {255, 255, 255, 255}, 2)) << up;
    for (auto kind : {gpu::SurfaceErrorKind::Timeout, gpu::SurfaceErrorKind::Outdated, gpu::SurfaceErrorKind::Lost,
                      gpu::SurfaceErrorKind::OutOfMemory, gpu::SurfaceErrorKind::Other}) {
        // Affects a single acquire: the first render below is skipped, and the second must work
        // again without outside help.
        clock->surface()->fail_next_acquire(kind);
        clock->render({10, 10, 15, 0});  // skipped: the hand still points up
        EXPECT_TRUE(near(at(presented(*clock), 100, 40), {255, 255, 255, 255}, 2)) << gpu::surface_error_name(kind);
        clock->render({10, 10, 15, 0});  // drawn: the hand points right
        gpu::Image image = presented(*clock);
        EXPECT_TRUE(near(at(image, 160, 100), {255, 255, 255, 255}, 2)) << gpu::surface_error_name(kind);
        // For a pixel that must not be white, the wide tolerance makes the check stricter.
        EXPECT_FALSE(near(at(image, 100, 40), {255, 255, 255, 255}, 60)) << gpu::surface_error_name(kind);
        // Brings the hand back up, which is where the next kind of error expects it.
        clock->render({10, 10, 0, 0});
    }
}

TEST_F(SvgClockTest, DeadlinesFollowAnimationsAndBrightnessMakesTheDimPassOnce) {
    set_time_of_day(10, 10, 29);
    auto idle = prepare(tint_face(), 100, 100);
    ASSERT_TRUE(idle);
    ASSERT_TRUE(settle(*idle, {10, 10, 29, 0}));
    // With `$second * 6` the picture changes on whole seconds only, so nothing asks for a frame in
    // between.
    EXPECT_EQ(idle->next_deadline(), std::nullopt);

    // The milliseconds make the hand glide, adding 6 degrees spread over 1000 ms, and so the clock
    // wants a frame every 16 ms.
    auto smooth = prepare(tint_face("", "", "$second * 6 + $millisecond * 0.006"), 100, 100);
    ASSERT_TRUE(smooth);
    smooth->render({10, 10, 29, 0});
    EXPECT_EQ(smooth->next_deadline(), smooth->last_render() + 16ms);

    EXPECT_FALSE(idle->has_dim_pass());
    idle->set_brightness(1.0f);
    // Neither 1 nor NaN darkens anything, so the dim pass is not created for them.
    idle->set_brightness(std::nanf(""));
    EXPECT_FALSE(idle->has_dim_pass());
    idle->set_brightness(0.5f);
    EXPECT_TRUE(idle->has_dim_pass());
    idle->render({10, 10, 29, 0});
    EXPECT_TRUE(near(at(presented(*idle), 25, 75), {128, 0, 0, 255}, 2)) << at(presented(*idle), 25, 75);
    idle->set_brightness(1.0f);
    // Once made, the pass is kept at full brightness; the next frame merely shows the undimmed
    // red.
    EXPECT_TRUE(idle->has_dim_pass());
    idle->render({10, 10, 29, 0});
    EXPECT_TRUE(near(at(presented(*idle), 25, 75), RED, 2));
}

// ---- resize -------------------------------------------------------------------------------------

TEST_F(SvgClockTest, ResizesThatChangeNothingWriteAtMostADebugRecord) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    // The first frame starts the full-size job, which has to be running for the last check to mean
    // something.
    clock->render({10, 10, 29, 0});
    ASSERT_TRUE(clock->background_pending());
    log::Capture capture;
    // A window with a zero side cannot be drawn to. Such sizes are dropped without a record or a
    // pending resize.
    clock->resize(0, 600);
    clock->resize(600, 0);
    EXPECT_TRUE(capture.records().empty());
    clock->resize(200, 200);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Debug);
    EXPECT_EQ(records[0].message, "Resize to unchanged size 200x200 - skipped");
    EXPECT_EQ(clock->pending_resize(), std::nullopt);
    EXPECT_TRUE(clock->background_pending()) << "the jobs go on";
}

TEST_F(SvgClockTest, AResizeRedrawsThePreviewAndLogsItsPhases) {
    auto clock = prepare(std::string(STATIC_FACE), 250, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 0, 0, 0}));
    log::Capture capture("debug");
    resize(*clock, 1000, 800);
    EXPECT_TRUE(capture.records().empty()) << "applied with the next frame";
    EXPECT_TRUE(clock->next_deadline().has_value());
    // The deadline is already due, so the waiting resize is applied with an immediate frame
    // instead of the next regular one.
    EXPECT_LE(*clock->next_deadline(), time_->monotonic_now());
    clock->render({10, 0, 0, 0});
    ASSERT_TRUE(clock->layers().layers[0].has_value());
    // 1000 x 800 holds a face of 900 x 720, and the preview is a third of that: 300 x 240.
    EXPECT_EQ(clock->layers().layers[0]->texture->width(), 300u);
    EXPECT_EQ(clock->layers().layers[0]->texture->height(), 240u);
    EXPECT_EQ(clock->layer_size(), (rs::PixelSize{900, 720}));
    EXPECT_EQ(clock->surface_config().width, 1000u);
    auto timing = messages(capture, TIMING, "Resize: ");
    ASSERT_EQ(timing.size(), 3u);
    EXPECT_TRUE(timing[0].starts_with("Resize: background preview took ")) << timing[0];
    EXPECT_TRUE(timing[1].starts_with("Resize: element renderers took ")) << timing[1];
    EXPECT_TRUE(timing[2].starts_with("Resize: total ")) << timing[2];
    auto renderer = messages(capture, RENDERER);
    // A resize draws the style again through the restyle job, even for a face without elements.
    EXPECT_TRUE(has_message(renderer, "The style of the clock changed, drawing it again"));
    EXPECT_TRUE(has_message(renderer, "Rendering full size background 900x720..."));
    EXPECT_TRUE(near(at(presented(*clock), 500, 400), {0x30, 0x50, 0xa0, 255}, 2));

    // A square face in a window of 2 x 2: target 2 x 2, preview 1 x 1.
    auto square = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(square);
    resize(*square, 2, 2);
    square->render({10, 0, 0, 0});
    // A third of 2 pixels is less than one; the preview must keep at least 1 pixel a side, or its
    // pixmap could not be created.
    EXPECT_EQ(square->layers().layers[0]->texture->width(), 1u);
    EXPECT_EQ(square->layers().layers[0]->texture->height(), 1u);
    EXPECT_EQ(square->layer_size(), (rs::PixelSize{2, 2}));
    EXPECT_TRUE(has_message(messages(capture, RENDERER), "Rendering full size background 2x2..."));
}

// The old frame was made for a surface of 200 x 200 and does not fit one of 300 x 300, so the fade
// ends with the resize and the new style then appears at once.
TEST_F(SvgClockTest, AResizeDuringACrossfadeDropsIt) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face("fade=\"1000\""), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    ASSERT_TRUE(render_until(*clock, {10, 10, 30, 0}, [&] { return clock->crossfade().has_value(); }));
    resize(*clock, 300, 300);
    clock->render({10, 10, 30, 0});
    EXPECT_FALSE(clock->crossfade().has_value());
    EXPECT_TRUE(clock->restyle_pending()) << "the next frame draws the style again";
    ASSERT_TRUE(settle(*clock, {10, 10, 30, 0}));
    EXPECT_FALSE(clock->crossfade().has_value()) << "a new drawing after a resize has no fade";
}

// An element whose preparation fails. Updating and drawing do nothing, so the clock can keep it in
// its list and go on rendering.
class FailingRenderer final : public rs::element::ElementRenderer {
public:
    std::expected<void, std::string> prepare(const rs::element::PrepareContext&) override {
        return std::unexpected(std::string("injected prepare failure"));
    }
    void update(gpu::Queue&, ClockTime) override {}
    void draw(gpu::RenderPass&, ClockTime) override {}
};

TEST_F(SvgClockTest, AnElementThatFailsToPrepareOnResizeIsWarnedAboutAlone) {
    set_time_of_day(10, 10, 0);
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    auto& elements = clock->layers().elements;
    // Placed at the front, so that the elements behind it show whether the loop goes on after a
    // failure.
    elements.insert(elements.begin(), std::make_unique<FailingRenderer>());
    log::Capture capture("info");
    resize(*clock, 300, 300);
    clock->render({10, 10, 0, 0});
    auto warnings = messages(capture, RENDERER, "Failed to re-prepare renderer on resize: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Failed to re-prepare renderer on resize: injected prepare failure");
    EXPECT_EQ(messages(capture, TIMING, "Resize: ").size(), 3u);
    // The hand was prepared for the new size: it points up from the centre of the 270 px face.
    EXPECT_TRUE(near(at(presented(*clock), 150, 60), {255, 255, 255, 255}, 2)) << at(presented(*clock), 150, 60);
}

TEST_F(SvgClockTest, AResizeStormIsAppliedOnceAtTheLastSize) {
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    log::Capture capture("info");
    // The sizes run from 201 x 299 to 300 x 200 with no frame in between. A resize replaces the
    // one still waiting, so the single frame below applies just the last.
    for (std::uint32_t i = 1; i <= 100; ++i) resize(*clock, 200 + i, 300 - i);
    clock->render({10, 10, 0, 0});
    EXPECT_EQ(messages(capture, TIMING, "Resize: total ").size(), 1u);
    EXPECT_EQ(clock->surface_config().width, 300u);
    EXPECT_EQ(clock->surface_config().height, 200u);
    EXPECT_EQ(presented(*clock).width, 300u);
}

// Here a frame follows every resize, so each size is applied and outdates the jobs of the one
// before. A job stops only between layers or elements, so newer work may have to wait for it
// instead of piling up beside it.
TEST_F(SvgClockTest, AResizeStormWithFramesLeavesAtMostOneAbandonedJobPerKind) {
    auto clock = prepare(std::string(core::BUILTIN_CLOCK_SVG), 400, 400);
    ASSERT_TRUE(clock);
    clock->render({10, 10, 0, 0});
    std::size_t most_background = 0, most_restyle = 0;
    for (std::uint32_t i = 1; i <= 100; ++i) {
        resize(*clock, 400 + i, 400);
        clock->render({10, 10, 0, 0});
        most_background = std::max(most_background, clock->background_lane().running());
        most_restyle = std::max(most_restyle, clock->restyle_lane().running());
    }
    // Two at most: the current job and one abandoned job that has not stopped yet.
    EXPECT_LE(most_background, 2u);
    EXPECT_LE(most_restyle, 2u);
    // Soon the older abandoned jobs have stopped at their next layer or element.
    ASSERT_TRUE(render_until(*clock, {10, 10, 0, 0}, [&] {
        return clock->background_lane().abandoned_running() <= 1 && clock->restyle_lane().abandoned_running() <= 1 &&
               !clock->background_lane().has_waiting() && !clock->restyle_lane().has_waiting();
    }));
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    // The last window is 500 x 400; its shorter side gives 400 x 0.9 = 360.
    EXPECT_EQ(clock->layer_size(), (rs::PixelSize{360, 360}));
}

// ---- bad input ----------------------------------------------------------------------------------

TEST_F(SvgClockTest, TheLongestFadeKeepsTheOldLookWithoutOverflow) {
    set_time_of_day(10, 10, 29);
    auto clock = prepare(tint_face("fade=\"18446744073709551615\""), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 29, 0}));
    ASSERT_TRUE(render_until(*clock, {10, 10, 30, 0}, [&] { return clock->crossfade().has_value(); }));
    // A hundred years are about 3.2e18 ns, which still fits into 64 bits. Of a fade of 1.8e19 ms
    // they are less than a millionth, so the old red look has not visibly faded.
    time_->advance(std::chrono::hours(24 * 365 * 100));
    clock->render({10, 10, 30, 0});
    ASSERT_TRUE(clock->crossfade().has_value());
    EXPECT_TRUE(near(at(presented(*clock), DIAL_X, DIAL_Y), RED, 2));
    EXPECT_EQ(clock->next_deadline(), clock->last_render() + 16ms);
}

TEST_F(SvgClockTest, ExtremeSizesAreFittedOrSkippedAndTheClockRecovers) {
    auto clock = prepare(tint_face(), 200, 200);
    ASSERT_TRUE(clock);
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    log::Capture capture("warn");
    resize(*clock, 65535, 65535);
    clock->render({10, 10, 0, 0});
    // The configuration is cut to the device's limit of 8192 even though the window reports 65535.
    EXPECT_EQ(clock->surface_config().width, 8192u);
    EXPECT_EQ(clock->surface_config().height, 8192u);
    EXPECT_LE(clock->layer_size().width, 8192u);
    // The offscreen window keeps its over-limit extent, which no swap chain can take.
    EXPECT_FALSE(messages(capture, RENDERER, "Failed to configure surface: ").empty());
    // A frame after the failed configuration must come back without ending the test.
    clock->render({10, 10, 0, 0});

    resize(*clock, 1, 1);
    clock->render({10, 10, 0, 0});
    EXPECT_EQ(clock->surface_config().width, 1u);
    // The result is left unchecked: at 1 x 1 it is enough that the clock gets through its jobs.
    settle(*clock, {10, 10, 0, 0});

    resize(*clock, 200, 200);
    ASSERT_TRUE(settle(*clock, {10, 10, 0, 0}));
    clock->render({10, 10, 0, 0});
    // Back at an ordinary size the clock shows its red dial again, so neither extreme left it
    // stuck.
    EXPECT_TRUE(near(at(presented(*clock), DIAL_X, DIAL_Y), RED, 2));
}

TEST_F(SvgClockTest, AWindowBeyondTheTextureLimitAtSetUpGivesAClearText) {
    // The configuration is fitted within 8192 pixels a side, but an offscreen target (like an X11
    // window) keeps its own extent, which no swap chain can take.
    auto pending = create(tint_face(), 10000, 100);
    // Here create() itself reports the failure, because the surface is configured before any
    // drawing starts.
    ASSERT_FALSE(pending.has_value());
    // A GPU was found and works, so the kind is not NoGpu.
    EXPECT_EQ(pending.error().kind, core::RendererErrorKind::Other);
    EXPECT_EQ(pending.error().message,
              "Failed to configure surface: the surface size 10000x100 exceeds the device's limit of 8192 pixels a side");
}

// Both sides shrink by the same factor, taken from the longer one: 16384 x 1000 is halved to 8192
// x 500. Sizes up to and including the limit stay as they are.
TEST(FitToDevice, KeepsTheAspectWithinTheLimit) {
    EXPECT_EQ(rs::fit_to_device({1920, 1080}, 8192), (rs::PixelSize{1920, 1080}));
    EXPECT_EQ(rs::fit_to_device({8192, 8192}, 8192), (rs::PixelSize{8192, 8192}));
    EXPECT_EQ(rs::fit_to_device({65535, 65535}, 8192), (rs::PixelSize{8192, 8192}));
    EXPECT_EQ(rs::fit_to_device({16384, 1000}, 8192), (rs::PixelSize{8192, 500}));
    // Scaled down, the short side would be far below one pixel; it is held at 1 so that the
    // picture does not disappear.
    EXPECT_EQ(rs::fit_to_device({4294967295u, 1}, 8192), (rs::PixelSize{8192, 1}));
    // A side that is already 0 stays 0, so a window without a size can still be recognised.
    EXPECT_EQ(rs::fit_to_device({0, 600}, 8192), (rs::PixelSize{0, 600}));
}

}  // namespace
}  // namespace tessavane::test
