#pragma once
// A small dialog toolkit over GTK 3, shaped like the native controls of a classic desktop dialog:
// a window with labels, single-line text inputs, check boxes, drop-down lists and push buttons at
// exact rectangles, one event handler for the window and all its controls, a modal message loop
// with dialog keyboard handling, an error message box and a colour chooser.
//
// Coordinates are logical pixels at 96 DPI; the toolkit scales every one by the system DPI
// (Xft.dpi / 96), each value rounded to the nearest pixel, halves away from zero.
//
// Keyboard handling of the modal loop: Tab and Shift+Tab move the focus through the tab stops
// (every control but labels) in the order of their creation, wrapping around; Enter is the OK
// command, except on a focused push button, which it clicks; Esc is the Cancel command.
//
// Main thread only: every call must come from the thread that called initialize().
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavane::platform::dialog {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class ControlKind { Label, TextInput, CheckBox, DropDown, Button };

// A control of a window: its index in creation order.
using ControlId = int;

enum class EventKind {
    Clicked,        // a push button was clicked (or Enter was pressed on it); `control` says which
    OkCommand,      // Enter from the dialog keyboard handling
    CancelCommand,  // Esc from the dialog keyboard handling
    Closed,         // the user closed the window
};

struct Event {
    EventKind kind = EventKind::Clicked;
    ControlId control = -1;
};

using EventHandler = std::function<void(const Event&)>;

// Connects to the display and sets the toolkit up. Repeated calls are harmless.
std::expected<void, std::string> initialize();

// The system DPI: Xft.dpi of the display, else 96.
int system_dpi();

// A logical length scaled to the system DPI.
int scale(int logical);
int scale(int logical, int dpi);

// The default font of every control created afterwards: the first installed family of a
// comma-separated list, with a character height in logical pixels.
std::expected<void, std::string> set_default_font(std::string_view families, int character_height);

class Window {
public:
    // A hidden top-level window without owner: no minimise or maximise box, no sizing border.
    // `size` is the window's logical size; its top-left corner is placed so that a window of that
    // size sits in the middle of the whole rectangle of the monitor nearest to `position`.
    static std::expected<std::unique_ptr<Window>, std::string> create(std::string_view title,
                                                                      int x, int y, int width,
                                                                      int height);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::expected<ControlId, std::string> add_label(std::string_view text, Rect rect);
    std::expected<ControlId, std::string> add_text_input(std::string_view text, Rect rect);
    std::expected<ControlId, std::string> add_check_box(std::string_view text, Rect rect);
    std::expected<ControlId, std::string> add_drop_down(const std::vector<std::string>& items, Rect rect);
    std::expected<ControlId, std::string> add_button(std::string_view text, Rect rect);

    // Sets the client area's logical size; the top-left corner stays.
    void set_client_size(int width, int height);
    // Shows the window and its controls.
    void show();

    ControlKind kind(ControlId id) const;
    std::string text(ControlId id) const;
    void set_text(ControlId id, std::string_view text);
    bool checked(ControlId id) const;
    void set_checked(ControlId id, bool checked);
    // The selected item of a drop-down list; none without selection.
    std::optional<int> selection(ControlId id) const;
    void set_selection(ControlId id, std::optional<int> index);

    void focus(ControlId id);
    // The control that has the focus, or -1.
    ControlId focused() const;

    // The one handler of every event of the window and its controls.
    void bind(EventHandler handler);
    void unbind();

    // Runs the message loop until end_loop() is called (a call before the run ends it at once).
    void run_loop();
    void end_loop();

    // A modal message box owned by this window: error icon, caption, message, one OK button.
    void message_box(std::string_view caption, std::string_view message);

    // The colour chooser, modal, owned by this window, opening at `initial`. The chooser lives as
    // long as the window, so the custom colours the user defines stay while it lives. Returns the
    // chosen colour, or none when the user cancels.
    std::optional<Rgb> choose_color(Rgb initial);

    // For tests and diagnostics: a control's rectangle as allocated, in device pixels relative to
    // the client area; the window's X11 id; the logical rectangle a control was created with.
    Rect allocated_rect(ControlId id) const;
    Rect requested_rect(ControlId id) const;
    unsigned long native_id() const;
    std::size_t control_count() const;
    // Runs pending toolkit work (layout, drawing) without blocking.
    static void pump();

    struct Impl;

private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessavane::platform::dialog
