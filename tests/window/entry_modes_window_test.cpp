// The sorvel binary in its modes under Xvfb at 1920 x 1080 on lavapipe: the saver full screen with
// the cursor hidden and the hands at the time read here; the preview inside a window made here,
// ended by destroying it; an invalid handle in an ordinary 800 x 600 window; file views, the
// known drawings that end or stall the SVG renderer among them; the dialog; the overrides.
// Screenshots are written beside the test binary as entry_*.png.
// Xvfb screen: 1920x1080x24
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/abnormal_endings.hpp"
#include "support/config_home.hpp"
#include "support/program.hpp"
#include "support/clock_hands.hpp"
#include "support/screenshot.hpp"

#include <X11/Xlib.h>  // last: its macros clash with names above
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessavane::test::Program;
using tessavane::test::ProgramOptions;
using tessavane::test::ProgramResult;
using tessavane::test::angle_distance;
using tessavane::test::describe;
using tessavane::test::hand_share;

namespace {

constexpr unsigned SCREEN_W = 1920, SCREEN_H = 1080;
const std::string FIRST_FRAME = "] First frame rendered ";

// The messages of the records at a level and target, in order.
std::vector<std::string> messages(const std::string& log, const std::string& level, const std::string& target) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line;
    std::string padded = level;
    padded.resize(5, ' ');
    const std::string head = " " + padded + " " + target + "] ";
    while (std::getline(lines, line)) {
        const auto at = line.find(head);
        if (line.starts_with("[") && at != std::string::npos) found.push_back(line.substr(at + head.size()));
    }
    return found;
}

bool has(const std::vector<std::string>& list, const std::string& message) {
    return std::find(list.begin(), list.end(), message) != list.end();
}

// The levels of every record in the log.
std::vector<std::string> levels(const std::string& log) {
    static const std::string names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    std::vector<std::string> found;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("[") || line.size() < 32) continue;
        found.push_back(line.substr(26, 5));
    }
    for (auto& level : found) {
        if (std::find(std::begin(names), std::end(names), level) == std::end(names)) level = "?" + level;
    }
    return found;
}

// ---- X11 ----------------------------------------------------------------------------------

class Display {
public:
    Display() : display_(XOpenDisplay(nullptr)) {}
    ~Display() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    ::Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A mapped top-level window of this size, for the preview to go into.
    Window make_parent(unsigned width, unsigned height) {
        const Window w = XCreateSimpleWindow(display_, root(), 100, 100, width, height, 0, 0, 0x202020);
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }

    std::vector<Window> children(Window w) const {
        Window root_return = 0, parent_return = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, w, &root_return, &parent_return, &list, &count) != 0) {
            out.assign(list, list + count);
            if (list != nullptr) XFree(list);
        }
        return out;
    }

    struct Geometry {
        unsigned width = 0, height = 0;
        bool mapped = false;
    };
    Geometry geometry(Window w) const {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display_, w, &a) == 0) return {};
        return {static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), a.map_state == IsViewable};
    }

    std::string title(Window w) const {
        char* name = nullptr;
        std::string out;
        if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
            out = name;
            XFree(name);
        }
        return out;
    }

    // Every window below the root (depth first) with this title.
    std::vector<Window> find_by_title(const std::string& wanted) const {
        std::vector<Window> found, stack{root()};
        while (!stack.empty()) {
            const Window w = stack.back();
            stack.pop_back();
            if (w != root() && title(w) == wanted) found.push_back(w);
            for (Window c : children(w)) stack.push_back(c);
        }
        return found;
    }

    // Whether the cursor shown now has any pixel that is not fully transparent.
    bool cursor_has_opaque_pixel() const {
        XFixesCursorImage* image = XFixesGetCursorImage(display_);
        if (image == nullptr) return true;
        bool opaque = false;
        for (unsigned long i = 0; i < static_cast<unsigned long>(image->width) * image->height; ++i) {
            if (((image->pixels[i] >> 24) & 0xFF) != 0) opaque = true;
        }
        XFree(image);
        return opaque;
    }

private:
    ::Display* display_;
};

// ---- pixels -------------------------------------------------------------------------------

// The face's width on the middle row: from the first to the last pixel that is not the background
// colour (#012E0E, give or take).
unsigned face_width(const tessavane::test::Screenshot& s) {
    const std::uint32_t y = s.height / 2;
    int first = -1, last = -1;
    for (std::uint32_t x = 0; x < s.width; ++x) {
        const auto p = s.at(x, y);
        const bool background = std::abs(p[0] - 0x01) <= 6 && std::abs(p[1] - 0x2E) <= 6 && std::abs(p[2] - 0x0E) <= 6;
        if (!background) {
            if (first < 0) first = static_cast<int>(x);
            last = static_cast<int>(x);
        }
    }
    return first < 0 ? 0 : static_cast<unsigned>(last - first + 1);
}

std::string shot_base(const std::string& name) { return std::string(TEST_BINARY_DIR) + "/entry_" + name; }

void press_key() { std::system("xdotool key space"); }

class EntryModes : public testing::Test {
protected:
    // One connection for the whole suite: Xvfb resets when its last client leaves, and a
    // connection made during the reset fails.
    static void SetUpTestSuite() { display_ = new Display; }
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(display_->get(), nullptr) << "no X display";
        config_home_ = tessavane::test::make_config_home("entry-modes");
        ASSERT_FALSE(config_home_.empty());
    }
    void TearDown() override { fs::remove_all(config_home_); }

    ProgramOptions options(std::vector<std::string> arguments) const {
        ProgramOptions o;
        o.arguments = std::move(arguments);
        o.environment = {{"TESSAVANE_LOG", "info"}, {"XDG_CONFIG_HOME", config_home_.string()}};
        return o;
    }

    // Runs a full-screen mode until its first clock frame, screenshots the root window, ends it with
    // a key and gives the screenshot and the result.
    std::pair<tessavane::test::Screenshot, ProgramResult> run_full_screen(std::vector<std::string> arguments,
                                                                           const std::string& name) {
        Program program(options(std::move(arguments)));
        EXPECT_TRUE(program.wait_for_output(FIRST_FRAME, 30s)) << program.output();
        // The full-size layers replace the first ones a little later.
        program.wait_for_output("Full size background ready", 10s);
        std::this_thread::sleep_for(300ms);
        auto shot = tessavane::test::screenshot(display_->root(), SCREEN_W, SCREEN_H, shot_base(name));
        press_key();
        return {std::move(shot), program.wait()};
    }

    static inline Display* display_ = nullptr;
    fs::path config_home_;
};

TEST_F(EntryModes, TheSaverFillsTheScreenHidesTheCursorAndShowsTheHandsAtTheTime) {
    // The server's own cursor before the saver: XFixes sees opaque pixels, so the check can fail.
    ASSERT_TRUE(display_->cursor_has_opaque_pixel());
    Program program(options({"/S:1234"}));
    ASSERT_TRUE(program.wait_for_output(FIRST_FRAME, 30s)) << program.output();
    program.wait_for_output("Full size background ready", 10s);
    std::this_thread::sleep_for(300ms);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    auto shot = tessavane::test::screenshot(display_->root(), SCREEN_W, SCREEN_H, shot_base("saver"));
    EXPECT_FALSE(display_->cursor_has_opaque_pixel());
    const auto windows = display_->find_by_title("Tessavane");
    ASSERT_EQ(windows.size(), 1u);
    const auto geometry = display_->geometry(windows[0]);
    EXPECT_EQ(geometry.width, SCREEN_W);
    EXPECT_EQ(geometry.height, SCREEN_H);
    EXPECT_TRUE(geometry.mapped);
    press_key();
    const auto result = program.wait();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(has(messages(result.standard_error, "INFO", "tessavane_core::app"), "Exiting: key pressed"));

    ASSERT_EQ(shot.width, SCREEN_W);
    // The face is 90 % of the screen's height, centred; the hands turn about its centre.
    const double cx = SCREEN_W / 2.0, cy = SCREEN_H / 2.0, radius = SCREEN_H * 0.9 / 2;
    const double minute = local.tm_min * 6 + local.tm_sec * 0.1;
    const double hour = (local.tm_hour % 12) * 30 + local.tm_min * 0.5;
    EXPECT_GT(hand_share(shot, cx, cy, minute, radius * 0.30, radius * 0.65), 0.8) << "minute hand at " << minute;
    EXPECT_GT(hand_share(shot, cx, cy, hour, radius * 0.25, radius * 0.45), 0.8) << "hour hand at " << hour;
    // Where no hand is, the dial shows: the look-up above can fail.
    double empty = 0;
    for (double a = 0; a < 360; a += 15) {
        if (angle_distance(a, minute) > 40 && angle_distance(a, hour) > 40 && angle_distance(a, 180) > 40) {
            empty = a;
            break;
        }
    }
    EXPECT_LT(hand_share(shot, cx, cy, empty, radius * 0.30, radius * 0.65), 0.2) << "no hand at " << empty;
}

TEST_F(EntryModes, ThePreviewGoesIntoTheGivenWindowAndEndsWithIt) {
    const Window parent = display_->make_parent(400, 300);
    // Blanks around the handle and a leading '+' are accepted.
    Program program(options({"-P", " +" + std::to_string(parent) + " ", "--size", "60"}));
    ASSERT_TRUE(program.wait_for_output(FIRST_FRAME, 30s)) << program.output();
    program.wait_for_output("Full size background ready", 10s);
    std::this_thread::sleep_for(300ms);
    const auto children = display_->children(parent);
    ASSERT_EQ(children.size(), 1u);
    const auto geometry = display_->geometry(children[0]);
    EXPECT_EQ(geometry.width, 400u);
    EXPECT_EQ(geometry.height, 300u);
    EXPECT_TRUE(geometry.mapped);
    auto shot = tessavane::test::screenshot(parent, 400, 300, shot_base("preview"));
    ASSERT_EQ(shot.width, 400u);
    // The clock inside, at 60 % of the height (the override after the handle): 180 pixels wide.
    const unsigned width = face_width(shot);
    EXPECT_NEAR(width, 180, 8);
    // The preview ignores input.
    press_key();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(program.wait_for_output("Exiting:", 100ms));
    XDestroyWindow(display_->get(), parent);
    XSync(display_->get(), False);
    const auto result = program.wait();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(has(messages(result.standard_error, "INFO", "tessavane_core::app"), "Window closed"));
    EXPECT_TRUE(messages(result.standard_error, "ERROR", "tessavane_windows").empty()) << result.standard_error;
}

TEST_F(EntryModes, AnInvalidHandleGivesTheRecordAndAnOrdinaryWindow) {
    const Window parent = display_->make_parent(200, 200);
    const Pixmap pixmap = XCreatePixmap(display_->get(), display_->root(), 16, 16, DefaultDepth(display_->get(), 0));
    XSync(display_->get(), False);
    const std::vector<std::string> handles = {
        "0", "abc", "-5", "",
        // Above 32 bits: cut to 32 bits it would name the parent made here.
        std::to_string((std::uint64_t{1} << 32) + parent),
        std::to_string(pixmap),
        // Not UTF-8: written with a replacement character.
        "4\xff"};
    for (const auto& handle : handles) {
        Program program(options({"/p", handle}));
        ASSERT_TRUE(program.wait_for_output(FIRST_FRAME, 30s)) << handle << "\n" << program.output();
        std::this_thread::sleep_for(200ms);
        const auto windows = display_->find_by_title("Tessavane");
        ASSERT_EQ(windows.size(), 1u) << handle;
        const auto geometry = display_->geometry(windows[0]);
        EXPECT_EQ(geometry.width, 800u) << handle;
        EXPECT_EQ(geometry.height, 600u) << handle;
        EXPECT_TRUE(display_->children(parent).empty()) << handle;
        kill(program.pid(), SIGTERM);
        const auto result = program.wait();
        const std::string written = handle == "4\xff" ? "4\xef\xbf\xbd" : handle;
        EXPECT_TRUE(has(messages(result.standard_error, "ERROR", "tessavane_windows"),
                        "Invalid preview window handle: " + written))
            << handle << "\n" << result.standard_error;
    }
    XFreePixmap(display_->get(), pixmap);
    XDestroyWindow(display_->get(), parent);
    XSync(display_->get(), False);
}

TEST_F(EntryModes, TheOverrideSizeIsHonouredAfterTheSaverSwitchAndAfterAFilePath) {
    const fs::path face = config_home_ / "clock.SVG";
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "assets/builtin-clock.svg", face);
    struct Case {
        std::vector<std::string> arguments;
        double share;
    };
    const Case cases[] = {{{"/s", "--size", "60"}, 0.6}, {{face.string(), "--size", "60"}, 0.6}, {{"/s"}, 0.9}};
    int index = 0;
    for (const auto& c : cases) {
        auto [shot, result] = run_full_screen(c.arguments, "size" + std::to_string(index++));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 0);
        ASSERT_EQ(shot.width, SCREEN_W);
        EXPECT_NEAR(face_width(shot), SCREEN_H * c.share, 12) << c.arguments[0];
    }
}

TEST_F(EntryModes, FileViews) {
    const fs::path face = config_home_ / "clock.SVG";
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "assets/builtin-clock.svg", face);
    {  // An existing clock.SVG: not by its extension (letter case) but because it exists.
        auto [shot, result] = run_full_screen({face.string()}, "file");
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(has(messages(result.standard_error, "INFO", "tessavane_core::renderer::svg::renderer"),
                        "Loading SVG file: " + face.string()));
        EXPECT_NEAR(face_width(shot), SCREEN_H * 0.9, 12);
    }
    {  // A path that is not UTF-8 is a file name all the same; the records show it repaired.
        const fs::path odd = config_home_ / "face\xff.svg";
        fs::copy_file(face, odd);
        auto [shot, result] = run_full_screen({odd.string()}, "odd-name");
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(has(messages(result.standard_error, "INFO", "tessavane_core::renderer::svg::renderer"),
                        "Loading SVG file: " + (config_home_ / "face\xef\xbf\xbd.svg").string()))
            << result.standard_error;
        EXPECT_NEAR(face_width(shot), SCREEN_H * 0.9, 12);
    }
    struct Failing {
        std::string path;
        std::string record;  // "Renderer creation failed: {}"
    };
    const fs::path folder_svg = config_home_ / "folder.svg";
    fs::create_directory(folder_svg);
    // 100 MB: refused unread past the limit, by the check and by the view alike.
    const fs::path huge = config_home_ / "huge.svg";
    std::ofstream(huge) << "<svg xmlns=\"http://www.w3.org/2000/svg\">";
    fs::resize_file(huge, 100'000'000);
    const Failing failing[] = {
        {(config_home_ / "missing.svg").string(), "Failed to load SVG: No such file or directory"},
        {folder_svg.string(), "Failed to load SVG: Is a directory"},
        {huge.string(), "Failed to load SVG: the file is larger than 64 MiB"},
    };
    for (const auto& f : failing) {
        auto o = options({f.path});
        o.limit = 15s;
        auto result = tessavane::test::run_program(o);
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 0) << f.path;
        EXPECT_TRUE(has(messages(result.standard_error, "ERROR", "tessavane_core::app"),
                        "Renderer creation failed: " + f.record))
            << result.standard_error;
    }
    // Another extension, a file or a folder that exists: "Error: ..." and exit code 1.
    const fs::path png = config_home_ / "face.png";
    std::ofstream(png) << "not a face";
    for (const fs::path& path : {png, config_home_}) {
        auto result = tessavane::test::run_program(options({path.string()}));
        ASSERT_TRUE(result.exited) << describe(result);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.standard_error.find("Error: Unsupported file format: " + path.string() +
                                             ". Supported: .svg, .swf, .json\n"),
                  std::string::npos)
            << result.standard_error;
    }
}

TEST_F(EntryModes, DrawingsThatEndOrStallTheSvgRendererFailTheViewWithTheirCause) {
    const auto endings = tessavane::test::read_abnormal_endings();
    ASSERT_TRUE(endings);
    int checked = 0;
    for (const auto& [name, kind] : *endings) {
        auto o = options({(tessavane::test::RASTER_CORPUS / name).string()});
        o.limit = 15s;
        const auto result = tessavane::test::run_program(o);
        ASSERT_TRUE(result.exited) << name << ": " << describe(result);
        EXPECT_EQ(result.exit_code, 0) << name;
        const std::string cause = kind == "hang" ? "drawing it takes longer than 10 s" : "drawing it stops the SVG renderer";
        EXPECT_TRUE(has(messages(result.standard_error, "ERROR", "tessavane_core::app"), "Renderer creation failed: " + cause))
            << name << "\n" << result.standard_error;
        // Nothing of the renderer ran: the file was never loaded by the view.
        EXPECT_EQ(result.standard_error.find("Loading SVG file"), std::string::npos) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(EntryModes, WithoutTheFilterOnlyErrorRecordsAreWritten) {
    auto o = options({(config_home_ / "missing.svg").string()});
    o.environment["TESSAVANE_LOG"] = std::nullopt;
    const auto result = tessavane::test::run_program(o);
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    const auto all = levels(result.standard_error);
    ASSERT_FALSE(all.empty()) << result.standard_error;
    for (const auto& level : all) EXPECT_EQ(level, "ERROR") << result.standard_error;
}

TEST_F(EntryModes, AWordThatNamesNothingRunsTheSaver) {
    auto [shot, result] = run_full_screen({"no-such-thing"}, "word");
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(has(messages(result.standard_error, "INFO", "tessavane_core::app"), "Exiting: key pressed"));
    EXPECT_NEAR(face_width(shot), SCREEN_H * 0.9, 12);
}

TEST_F(EntryModes, TheDialogIgnoresTheOverrides) {
    // /c:4711 opens the dialog (the part after ':' ignored); OK saves what it shows, which is the
    // stored value or the default, never the override.
    Program program(options({"/c:4711", "--size", "60"}));
    std::optional<Window> dialog;
    for (int i = 0; i < 150 && !dialog; ++i) {
        std::this_thread::sleep_for(100ms);
        for (const Window w : display_->find_by_title("Sorvel Settings")) {
            if (display_->geometry(w).mapped) dialog = w;
        }
    }
    ASSERT_TRUE(dialog) << program.output();
    std::this_thread::sleep_for(300ms);
    // No window manager: the focus is given by hand.
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(*dialog) + " && xdotool key Return").c_str()), 0);
    const auto result = program.wait();
    ASSERT_TRUE(result.exited) << describe(result);
    EXPECT_EQ(result.exit_code, 0);
    std::string stored;
    for (const auto& entry : fs::recursive_directory_iterator(config_home_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        stored += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The default 90 is 0x5a; the override 60 would be 0x3c.
    EXPECT_NE(stored.find("\"size\"=dword:0000005a"), std::string::npos) << stored;
}

}  // namespace
