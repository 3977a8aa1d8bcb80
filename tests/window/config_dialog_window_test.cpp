// The settings dialog in a real GTK window under Xvfb: the allocated rectangles at 96 and 144 DPI,
// the initial focus, and `sorvel /c` driven with xdotool (Enter, Esc, closing, Tab and typing,
// "Default", the colour chooser, the error message boxes).
#include <gtest/gtest.h>

#include "support/config_home.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog/dialog.hpp"
#include "windows/src/config_dialog.hpp"
#include "windows/src/options.hpp"
#include "windows/src/settings_store.hpp"

// After our headers: Xlib defines macros (Status, None, ...) that would clash with them.
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessavane::host;
using tessavane::core::Color;
using tessavane::core::SettingsMap;
using tessavane::core::SettingValue;
namespace dialog = tessavane::platform::dialog;

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void set_dpi(int dpi) {
    ASSERT_EQ(std::system(("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -merge").c_str()), 0);
}

// Runs `body` in a child process (each child connects to the display afresh and reads the DPI
// then); the child's failures fail the test.
template <typename F>
void in_child(F body) {
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

Rect scaled(Rect r, int dpi) {
    return {dialog::scale(r.x, dpi), dialog::scale(r.y, dpi), dialog::scale(r.width, dpi), dialog::scale(r.height, dpi)};
}

// Pumps the toolkit until every control has its size, or two seconds have passed.
void settle(const dialog::Window& w) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        dialog::Window::pump();
        bool done = w.native_id() != 0;
        for (std::size_t i = 0; done && i < w.control_count(); ++i) {
            done = w.allocated_rect(static_cast<ControlId>(i)).width > 1;
        }
        if (done) break;
        std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 20; ++i) {
        dialog::Window::pump();
        std::this_thread::sleep_for(5ms);
    }
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry x_geometry(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    Geometry g;
    if (display == nullptr) return g;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, id, &attributes);
    Window child = 0;
    XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    XCloseDisplay(display);
    return g;
}

void check_layout(std::span<const tessavane::core::OptionSpec> options, int dpi, int client_height) {
    set_dpi(dpi);
    in_child([&] {
        auto built = build_settings_dialog(PRODUCT_NAME, PRODUCT_VERSION, COPYRIGHT_LINE, options, SettingsMap{});
        ASSERT_TRUE(built) << built.error();
        auto& d = **built;
        ASSERT_EQ(dialog::system_dpi(), dpi);
        settle(*d.window);
        ASSERT_EQ(d.window->control_count(), d.plan.controls.size());
        for (std::size_t i = 0; i < d.plan.controls.size(); ++i) {
            const auto id = static_cast<ControlId>(i);
            EXPECT_EQ(d.window->allocated_rect(id), scaled(d.plan.controls[i].rect, dpi))
                << d.plan.controls[i].text << " at " << dpi << " DPI";
            EXPECT_EQ(d.window->kind(id), d.plan.controls[i].kind);
            if (d.plan.controls[i].kind != ControlKind::DropDown) {
                EXPECT_EQ(d.window->text(id), d.plan.controls[i].text);
            }
        }
        const Geometry g = x_geometry(d.window->native_id());
        EXPECT_EQ(g.width, dialog::scale(380, dpi));
        EXPECT_EQ(g.height, dialog::scale(client_height, dpi));
        // Centred as a 380 x 300 window on the 1280 x 1024 screen.
        EXPECT_EQ(g.x, (1280 - dialog::scale(380, dpi)) / 2);
        EXPECT_EQ(g.y, (1024 - dialog::scale(300, dpi)) / 2);
        EXPECT_EQ(d.window->focused(), d.plan.initial_focus);
    });
}

// Holds a connection to the display for the whole run: without one, the X server resets when its
// last client leaves and forgets the resources that set_dpi stored.
class KeepDisplay : public ::testing::Environment {
public:
    void SetUp() override { display_ = XOpenDisplay(nullptr); }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
};
const auto* const keep_display = ::testing::AddGlobalTestEnvironment(new KeepDisplay);

TEST(ConfigDialogWindow, RectanglesAt96Dpi) { check_layout(CLOCK_OPTIONS, 96, 248); }
TEST(ConfigDialogWindow, RectanglesAt144Dpi) { check_layout(CLOCK_OPTIONS, 144, 248); }
TEST(ConfigDialogWindow, NoSettingsAt96Dpi) { check_layout({}, 96, 124); }
TEST(ConfigDialogWindow, NoSettingsAt144Dpi) { check_layout({}, 144, 124); }

// Drop-down lists in a real window: pre-filled from the stored value or the default, no selection
// when the default is no item, the first list holds the focus, and OK gives the selected values.
constexpr tessavane::core::OptionChoice MOODS[] = {{"dim", "Dim light"}, {"bright", "Bright light"}};
constexpr tessavane::core::OptionSpec COMBO_OPTIONS[] = {
    {tessavane::core::TimeFormatOption{tessavane::core::TimeFormat::Hours24}, "clock", "Clock"},
    {tessavane::core::ChoiceOption{"dim", MOODS}, "mood", "Mood"},
    {tessavane::core::ChoiceOption{"none", MOODS}, "other", "Other"},
};

TEST(ConfigDialogWindow, DropDownListsGiveTheirSelectedValues) {
    using tessavane::core::TimeFormat;
    set_dpi(96);
    in_child([&] {
        SettingsMap stored;
        stored.set("clock", SettingValue::time_format(TimeFormat::Hours12));
        auto built = build_settings_dialog("P", "1", "c", COMBO_OPTIONS, stored);
        ASSERT_TRUE(built) << built.error();
        auto& d = **built;
        settle(*d.window);
        ASSERT_EQ(d.combo_rows.size(), 3u);
        const dialog::Window& w = *d.window;
        EXPECT_EQ(d.combo_rows[0].selected_value(w), SettingValue::time_format(TimeFormat::Hours12));
        EXPECT_EQ(w.text(d.combo_rows[0].list), "12-hour");
        EXPECT_EQ(d.combo_rows[1].selected_value(w), SettingValue::choice("dim"));
        EXPECT_EQ(w.text(d.combo_rows[1].list), "Dim light");
        EXPECT_EQ(d.combo_rows[2].selected_value(w), std::nullopt);
        EXPECT_EQ(w.text(d.combo_rows[2].list), "");
        EXPECT_EQ(w.focused(), d.combo_rows[0].list);

        d.window->set_selection(d.combo_rows[0].list, 0);
        d.window->set_selection(d.combo_rows[2].list, 1);
        EXPECT_EQ(w.text(d.combo_rows[0].list), "As in the system");
        d.accept();
        ASSERT_TRUE(d.result);
        SettingsMap expected;
        expected.set("clock", SettingValue::time_format(TimeFormat::Auto));
        expected.set("mood", SettingValue::choice("dim"));
        expected.set("other", SettingValue::choice("bright"));
        EXPECT_EQ(*d.result, expected);
    });
}

// ---- sorvel /c under xdotool -----------------------------------------------------------------

class SorvelSettings : public ::testing::Test {
protected:
    void SetUp() override {
        set_dpi(96);
        dir_ = tessavane::test::make_config_home("sorvel-settings");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    fs::path key_file() const {
        return dir_ / "tessavane" / "registry" / "Software" / "Tessavane" / "Sorvel" / "values.reg";
    }

    std::string stored_text() const {
        std::ifstream in(key_file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void start(const char* mode = "/c") {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            const std::string path = std::string(TEST_BINARY_DIR) + "/sorvel";
            execl(path.c_str(), path.c_str(), mode, nullptr);
            _exit(127);
        }
        window_ = wait_window("Sorvel Settings");
        ASSERT_FALSE(window_.empty());
        focus(window_);
    }

    // The id of the visible window of that name, waiting up to five seconds.
    std::string wait_window(const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            const std::string id = run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1");
            if (!id.empty()) return id;
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }

    bool window_gone(const std::string& name) {
        for (int i = 0; i < 100; ++i) {
            if (run("xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null | head -1").empty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void focus(const std::string& id) {
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + id).c_str()), 0);
        std::this_thread::sleep_for(100ms);
    }

    void key(const std::string& keys) {
        ASSERT_EQ(std::system(("xdotool key --delay 30 " + keys).c_str()), 0);
        std::this_thread::sleep_for(100ms);
    }

    void type(const std::string& text) {
        ASSERT_EQ(std::system(("xdotool type --delay 30 '" + text + "'").c_str()), 0);
        std::this_thread::sleep_for(100ms);
    }

    // Clicks at a point of a window, in its own coordinates.
    void click_in(const std::string& id, int x, int y) {
        const std::string cmd =
            "xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::this_thread::sleep_for(200ms);
    }

    // Clicks at the centre of a logical rectangle of the dialog (96 DPI).
    void click(Rect r) { click_in(window_, r.x + r.width / 2, r.y + r.height / 2); }

    struct Size {
        int width = 0, height = 0;
    };
    // The size of a window as xdotool gives it; nothing when it gives none.
    std::optional<Size> window_size(const std::string& id) {
        const std::string geometry =
            run("xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT' | cut -d= -f2 | tr '\\n' ' '");
        Size size;
        if (std::sscanf(geometry.c_str(), "%d %d", &size.width, &size.height) != 2) return std::nullopt;
        return size;
    }

    // Waits for the program to end; its exit code.
    int finish() {
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return -2;
    }

    void close_window() {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = std::stoul(window_);
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
        XFlush(display);
        XCloseDisplay(display);
    }

    SettingsMap stored() const { return load_settings(PRODUCT_NAME, CLOCK_OPTIONS); }

    void store(const SettingsMap& map) { ASSERT_TRUE(save_settings(PRODUCT_NAME, CLOCK_OPTIONS, map)); }

    const DialogPlan plan_ = plan_settings_dialog(PRODUCT_NAME, PRODUCT_VERSION, COPYRIGHT_LINE, CLOCK_OPTIONS, {});
    fs::path dir_;
    pid_t pid_ = -1;
    std::string window_;
};

TEST_F(SorvelSettings, EnterWithoutChangesStoresTheDefaultsButTheColour) {
    start();
    key("Return");
    ASSERT_EQ(finish(), 0);
    SettingsMap expected;
    expected.set("seconds", SettingValue::boolean(true));
    expected.set("glass", SettingValue::boolean(true));
    expected.set("size", SettingValue::number(90));
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(stored_text().find("backgroundcolor"), std::string::npos);
}

TEST_F(SorvelSettings, EscapeStoresNothing) {
    start();
    key("space");  // untick "Seconds": a change that must not be stored
    key("Escape");
    ASSERT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tessavane"));
}

// The switch is read in any letter case and without what follows a ':'.
TEST_F(SorvelSettings, EscapeAfterAFailedOkStoresNothing) {
    start("-C:4711");
    key("Tab Tab");  // the size input
    key("ctrl+a");
    type("49");
    key("Return");
    const std::string box = wait_window("Size, % \\(50 to 100\\):");
    ASSERT_FALSE(box.empty());
    focus(box);
    key("Return");
    ASSERT_TRUE(window_gone("Size, % \\(50 to 100\\):"));
    focus(window_);
    key("Escape");
    ASSERT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tessavane"));
}

TEST_F(SorvelSettings, ClosingTheWindowStoresNothing) {
    start();
    close_window();
    ASSERT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tessavane"));
}

TEST_F(SorvelSettings, CancelButtonStoresNothingAndEnterOnAButtonClicksIt) {
    start();
    key("Tab Tab Tab Tab");  // Glass, size input, OK, Cancel
    key("Return");
    ASSERT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "tessavane"));
}

TEST_F(SorvelSettings, TabToTheSizeInputTypeAndEnter) {
    start();
    key("Tab space Tab");  // Glass (untick it), then the size input
    key("ctrl+a");
    type(" 75 ");
    key("Return");
    ASSERT_EQ(finish(), 0);
    SettingsMap expected;
    expected.set("seconds", SettingValue::boolean(true));
    expected.set("glass", SettingValue::boolean(false));
    expected.set("size", SettingValue::number(75));
    EXPECT_EQ(stored(), expected);
}

TEST_F(SorvelSettings, DefaultPutsTheDefaultColourInTheInput) {
    SettingsMap before;
    before.set("backgroundcolor", SettingValue::color(Color{255, 0, 0}));
    store(before);
    start();
    click(plan_.controls[3].rect);  // "Default"
    focus(window_);
    key("Return");
    ASSERT_EQ(finish(), 0);
    // The default colour gives no entry: the stored colour is deleted.
    EXPECT_FALSE(stored().contains("backgroundcolor"));
    EXPECT_EQ(stored().get_number("size"), 90);
}

// Default must put exactly #012e0e in the input (an emptied input would be deleted on OK too):
// edit its last digit and the stored colour shows what the input held.
TEST_F(SorvelSettings, DefaultTextIsTheDefaultColour) {
    SettingsMap before;
    before.set("backgroundcolor", SettingValue::color(Color{255, 0, 0}));
    store(before);
    start();
    click(plan_.controls[3].rect);  // "Default"
    click(plan_.controls[1].rect);  // the colour input
    key("End BackSpace");
    type("f");
    key("Return");
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(stored().get_color("backgroundcolor"), (Color{1, 46, 15}));
}

TEST_F(SorvelSettings, CancelledColourChooserLeavesTheInput) {
    SettingsMap before;
    before.set("backgroundcolor", SettingValue::color(Color{255, 0, 0}));
    store(before);
    start();
    click(plan_.controls[2].rect);  // "Choose..."
    const std::string chooser = wait_window("Color");
    ASSERT_FALSE(chooser.empty());
    focus(chooser);
    key("Escape");
    ASSERT_TRUE(window_gone("Color"));
    focus(window_);
    key("Return");
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(stored().get_color("backgroundcolor"), (Color{255, 0, 0}));
}

// The chooser's "Select" button sits at the bottom right of its window, a swatch of the palette at
// a fixed place from the top left (the GTK palette of this system).
TEST_F(SorvelSettings, ConfirmedColourChooserSetsTheInputAndOpensAtTheLastPick) {
    start();
    click(plan_.controls[2].rect);  // "Choose..."
    std::string chooser = wait_window("Color");
    ASSERT_FALSE(chooser.empty());
    const auto size = window_size(chooser);
    ASSERT_TRUE(size) << "no geometry of the chooser";
    click_in(chooser, 244, 114);                            // a red swatch
    click_in(chooser, size->width - 51, size->height - 25);  // "Select"
    ASSERT_TRUE(window_gone("Color"));

    click(plan_.controls[2].rect);  // "Choose..." again: it opens at the red just picked
    chooser = wait_window("Color");
    ASSERT_FALSE(chooser.empty());
    click_in(chooser, size->width - 51, size->height - 25);  // "Select" at once
    ASSERT_TRUE(window_gone("Color"));
    focus(window_);
    key("Return");
    ASSERT_EQ(finish(), 0);
    const auto color = stored().get_color("backgroundcolor");
    ASSERT_TRUE(color);
    EXPECT_GT(color->r, 150);
    EXPECT_LT(color->g, 100);
    EXPECT_LT(color->b, 100);
}

TEST_F(SorvelSettings, ChooserOpensAtBlackTheFirstTime) {
    start();
    click(plan_.controls[2].rect);
    const std::string chooser = wait_window("Color");
    ASSERT_FALSE(chooser.empty());
    const auto size = window_size(chooser);
    ASSERT_TRUE(size) << "no geometry of the chooser";
    click_in(chooser, size->width - 51, size->height - 25);  // "Select"
    ASSERT_TRUE(window_gone("Color"));
    focus(window_);
    key("Return");
    ASSERT_EQ(finish(), 0);
    EXPECT_EQ(stored().get_color("backgroundcolor"), (Color{0, 0, 0}));
}

TEST_F(SorvelSettings, ErrorsAreShownColourFirstThenTheNumberWithFocusOnTheSizeInput) {
    start();
    key("shift+Tab shift+Tab shift+Tab");  // from "Seconds" back over Default and Choose... to the colour input
    key("ctrl+a");
    type("red");
    key("Tab Tab Tab Tab Tab");  // Choose, Default, Seconds, Glass, size input
    key("ctrl+a");
    type("200");
    key("Return");
    const std::string colour_box = wait_window("Background color:");
    ASSERT_FALSE(colour_box.empty());
    focus(colour_box);
    key("Return");
    ASSERT_TRUE(window_gone("Background color:"));
    // Fix the colour; the focus was put back on the colour input.
    focus(window_);
    key("ctrl+a");
    type("#00ff00");
    key("Return");
    const std::string size_box = wait_window("Size, % \\(50 to 100\\):");
    ASSERT_FALSE(size_box.empty());
    focus(size_box);
    key("Return");
    ASSERT_TRUE(window_gone("Size, % \\(50 to 100\\):"));
    // The focus is on the size input now.
    focus(window_);
    key("ctrl+a");
    type("60");
    key("Return");
    ASSERT_EQ(finish(), 0);
    SettingsMap expected;
    expected.set("backgroundcolor", SettingValue::color(Color{0, 255, 0}));
    expected.set("seconds", SettingValue::boolean(true));
    expected.set("glass", SettingValue::boolean(true));
    expected.set("size", SettingValue::number(60));
    EXPECT_EQ(stored(), expected);
}

}  // namespace
