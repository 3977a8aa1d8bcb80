/*
 * Builds GTK dialogs from rectangles given in logical 96-dpi units and reports what the user does
 * as events. initialize has to succeed first, because set_default_font and Window::create refuse
 * to work without it. Each control added to a window gets its index in one list as its id, and the
 * other methods look controls up by that id. GTK signals reach static callbacks holding a pointer
 * to the window's Impl, which turns them into events for the bound handler. run_loop dispatches
 * those signals until end_loop is called, while message boxes and the colour chooser run a nested
 * loop of their own.
 */
#include "platform/dialog/dialog.hpp"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace tessavane::platform::dialog {
namespace {

// Set once the display has been opened and never cleared, so a failed initialize can be tried
// again.
bool initialized = false;
std::string font_css;  // the default font rule, set by set_default_font

// Styles of our windows: GTK's minimum sizes, margins and paddings removed so that every control
// takes exactly its rectangle; small paddings put back where text would touch a frame.
std::string window_css(int dpi) {
    // Style lengths follow the same rounding as the control rectangles: at 144 dpi, 3 becomes 4.5
    // and then 5, and 13 becomes 19.5 and then 20.
    const auto s = [dpi](int v) { return scale(v, dpi); };
    // Doubled braces are literal CSS braces to fmt; the numbered fields let one scaled value serve
    // several rules.
    return fmt::format(
        ".tessavane-dialog * {{ min-width: 0; min-height: 0; margin: 0; padding: 0; }}\n"
        ".tessavane-dialog entry {{ padding: 0 {0}px; }}\n"
        ".tessavane-dialog button {{ padding: 0 {0}px; }}\n"
        ".tessavane-dialog combobox button {{ padding: 0 {0}px; }}\n"
        ".tessavane-dialog check {{ min-width: {1}px; min-height: {1}px; margin: 0 {2}px 0 0; }}\n"
        ".tessavane-dialog combobox arrow {{ min-width: {3}px; min-height: {3}px; }}\n"
        ".tessavane-dialog checkbutton {{ padding: 0; }}\n"
        "{4}\n",
        s(3), s(13), s(4), s(16), font_css);
}

// One provider serves the screen for the life of the process. Each further call reloads its text,
// which replaces the earlier rules, so a new font or dpi also reaches windows that are already
// open.
void install_css() {
    static GtkCssProvider* provider = nullptr;
    if (provider == nullptr) {
        provider = gtk_css_provider_new();
        // The provider applies to the whole screen, so it is the class selectors in the rules that
        // keep other GTK windows unaffected.
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, window_css(system_dpi()).c_str(), -1, nullptr);
}

// Makes a CSS string of a family name. Quotes and backslashes are escaped so that they cannot end
// the string early: A"B becomes "A\"B".
std::string quoted_css_family(std::string_view family) {
    std::string out = "\"";
    for (char c : family) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// The widget belongs to its GtkFixed parent, not to this record. The rectangle stays unscaled and
// is the reference from which on_fixed_allocate works out the device position each time.
struct Control {
    GtkWidget* widget = nullptr;
    ControlKind kind = ControlKind::Label;
    Rect rect;  // logical
};

// The signal callbacks hold this object's address, so it must not move and must outlive the
// widgets. The unique_ptr in Window keeps the address stable, and ~Window destroys the widgets
// before the pointer is released.
struct Window::Impl {
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    // Created by the first choose_color, then hidden and reused; null until then.
    GtkWidget* color_chooser = nullptr;
    GtkWidget* pending_focus = nullptr;  // the focus set before the window was shown
    // A control's id is its index here. Entries are only appended, so an id stays valid as long as
    // the window.
    std::vector<Control> controls;
    EventHandler handler;
    bool quit = false;
    // Read once in Window::create, so that all rectangles of a window use one factor even if the
    // desktop's setting changes later.
    int dpi = 96;

    void emit(Event e) {
        if (handler) {
            // A copy: the handler may unbind itself while it runs.
            EventHandler h = handler;
            h(e);
        }
    }

    // Matches only the control's own widget. An inner child, such as the button inside a drop-down
    // list, gives -1, which is why focus_id climbs through the parents.
    ControlId id_of(GtkWidget* w) const {
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].widget == w) return static_cast<ControlId>(i);
        }
        return -1;
    }

    ControlId focus_id() const {
        GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
        // The focus may sit inside a control (the button of a drop-down list).
        while (f != nullptr && f != fixed) {
            const ControlId id = id_of(f);
            if (id >= 0) return id;
            f = gtk_widget_get_parent(f);
        }
        return -1;
    }

    // Tab order is the order in which controls were added. Labels and insensitive controls are
    // left out, and the focus wraps around at both ends.
    void move_focus(bool forward) {
        std::vector<ControlId> stops;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].kind != ControlKind::Label && gtk_widget_get_sensitive(controls[i].widget)) {
                stops.push_back(static_cast<ControlId>(i));
            }
        }
        if (stops.empty()) return;
        const ControlId current = focus_id();
        // An index of stops.size() means that the focus is on none of the stops; moving forward
        // then starts at the first and moving backward at the last.
        std::size_t at = stops.size();
        for (std::size_t i = 0; i < stops.size(); ++i) {
            if (stops[i] == current) at = i;
        }
        std::size_t next = 0;
        if (at == stops.size()) {
            next = forward ? 0 : stops.size() - 1;
        } else {
            // The size is added before subtracting so that the unsigned index cannot drop below
            // zero: with 3 stops, going back from 0 gives (0 + 3 - 1) % 3 = 2.
            next = forward ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
        }
        gtk_widget_grab_focus(controls[stops[next]].widget);
    }

    // The add_ methods all end here, also with a null widget, so the creation error is reported in
    // one place. On success the new control's index is returned.
    std::expected<ControlId, std::string> add(GtkWidget* w, ControlKind kind, Rect rect) {
        if (w == nullptr) return std::unexpected(std::string("The toolkit could not create a control"));
        gtk_widget_set_size_request(w, scale(rect.width, dpi), scale(rect.height, dpi));
        // The container takes over the new widget's floating reference, so destroying the window
        // also frees the control.
        gtk_fixed_put(GTK_FIXED(fixed), w, scale(rect.x, dpi), scale(rect.y, dpi));
        gtk_widget_set_can_focus(w, kind != ControlKind::Label);
        controls.push_back(Control{w, kind, rect});
        return static_cast<ControlId>(controls.size() - 1);
    }
};

namespace {

// Runs ahead of GTK's own key handling. Returning TRUE ends the key press here, so a focused text
// input does not see it; FALSE passes it on to GTK.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    // The mask drops Caps Lock, Num Lock and similar state bits, which would otherwise make a
    // plain Enter or Escape look modified.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    switch (event->keyval) {
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            if ((mods & ~GDK_SHIFT_MASK) != 0) return FALSE;
            // X11 usually reports Shift+Tab as ISO_Left_Tab, so that key value means backward by
            // itself, as does Shift with the other Tab keys.
            impl->move_focus(event->keyval != GDK_KEY_ISO_Left_Tab && (mods & GDK_SHIFT_MASK) == 0);
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter: {
            if (mods != 0) return FALSE;
            const ControlId f = impl->focus_id();
            // Enter presses the focused button; with the focus on another control, or nowhere, it
            // means OK.
            if (f >= 0 && impl->controls[static_cast<std::size_t>(f)].kind == ControlKind::Button) {
                impl->emit(Event{EventKind::Clicked, f});
            } else {
                impl->emit(Event{EventKind::OkCommand, -1});
            }
            return TRUE;
        }
        case GDK_KEY_Escape:
            if (mods != 0) return FALSE;
            impl->emit(Event{EventKind::CancelCommand, -1});
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window::Impl*>(data)->emit(Event{EventKind::Closed, -1});
    return TRUE;  // the owner destroys the window when it is done with it
}

// Covers the mouse and GTK's own activation, such as the space bar. Enter does not come this way,
// since on_key_press emits its Clicked event directly.
void on_clicked(GtkButton* button, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    impl->emit(Event{EventKind::Clicked, impl->id_of(GTK_WIDGET(button))});
}

// GtkFixed gives a child at least its minimum size; put every control back on its exact rectangle.
void on_fixed_allocate(GtkWidget* fixed, GdkRectangle* allocation, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    (void)fixed;
    for (const auto& c : impl->controls) {
        // Child allocations share the container's coordinate system, so its origin is added. At
        // 144 dpi, a logical x of 10 and width of 75 become an offset of 15 and a width of 113
        // (112.5 rounded).
        GtkAllocation a{allocation->x + scale(c.rect.x, impl->dpi), allocation->y + scale(c.rect.y, impl->dpi),
                        scale(c.rect.width, impl->dpi), scale(c.rect.height, impl->dpi)};
        gtk_widget_size_allocate(c.widget, &a);
    }
}

}  // namespace

// Does nothing after an earlier success. The scaling variables have to be set before GTK opens the
// display, because GDK reads them at that point.
std::expected<void, std::string> initialize() {
    if (initialized) return {};
    // GTK draws at device pixels and leaves the scaling to us.
    g_setenv("GDK_SCALE", "1", TRUE);
    g_setenv("GDK_DPI_SCALE", "1", TRUE);
    // Unlike gtk_init, this reports a missing display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(
            fmt::format("Cannot open the display {}", display != nullptr ? display : "(DISPLAY is not set)"));
    }
    initialized = true;
    return {};
}

// Reads the Xft.dpi resource on every call. 96 is the answer without a default display, on a
// display that is not X11, and for a value that is missing, not a number or outside 24 to 960.
int system_dpi() {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        // The string belongs to Xlib and must not be freed.
        const char* value = XGetDefault(gdk_x11_display_get_xdisplay(display), "Xft", "dpi");
        if (value != nullptr) {
            char* end = nullptr;
            const double dpi = std::strtod(value, &end);
            // An unmoved end pointer means no number was found. The finite and range checks come
            // before the conversion, so lround gets a value that fits an int: 120.6 gives 121.
            if (end != value && std::isfinite(dpi) && dpi >= 24 && dpi <= 960) {
                return static_cast<int>(std::lround(dpi));
            }
        }
    }
    return 96;
}

// Calculates in double, which avoids integer overflow in the product, and rounds halves away from
// zero: 23 at 120 dpi is 28.75, so 29.
int scale(int logical, int dpi) {
    return static_cast<int>(std::lround(static_cast<double>(logical) * dpi / 96.0));
}

// Asks for the dpi anew, whereas code working on an existing window passes that window's stored
// dpi.
int scale(int logical) { return scale(logical, system_dpi()); }

// Loads the font once as a test and only then replaces the CSS rule, so a failure leaves the
// previous font in force.
std::expected<void, std::string> set_default_font(std::string_view families, int character_height) {
    if (!initialized) return std::unexpected(std::string("The dialog toolkit is not initialised"));
    // Check that the list resolves to an installed face.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // The context is ours to release; the default font map belongs to Pango and is left alone.
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_new();
    const std::string family_list(families);
    pango_font_description_set_family(desc, family_list.c_str());
    // Pango counts in 1/PANGO_SCALE units. An absolute size means device pixels, matching the px
    // size in the CSS below.
    pango_font_description_set_absolute_size(desc, scale(character_height) * PANGO_SCALE);
    PangoFont* font = pango_context_load_font(context, desc);
    pango_font_description_free(desc);
    g_object_unref(context);
    if (font == nullptr) return std::unexpected(fmt::format("Cannot create the font {}", families));
    g_object_unref(font);

    std::string css_families;
    std::string_view rest = families;
    // Splits the list at commas, trims spaces and drops empty names: Foo Bar, , sans-serif becomes
    // "Foo Bar", sans-serif.
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        if (!one.empty()) {
            if (!css_families.empty()) css_families += ", ";
            // The generic family must stay unquoted, since CSS takes a quoted name for that of an
            // actual font.
            css_families += one == "sans-serif" ? std::string(one) : quoted_css_family(one);
        }
        // After the last name there is no comma. npos + 1 wraps to 0, so without this exit nothing
        // would be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    font_css = fmt::format(".tessavane-dialog, .tessavane-dialog *, .tessavane-message * {{ font-family: {}; font-size: {}px; "
                           "font-weight: normal; }}",
                           css_families, scale(character_height));
    install_css();
    return {};
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The chooser goes before the window it belongs to. The final pump lets GTK finish the teardown
// while impl_ still exists; it dispatches everything pending in the default context, so callbacks
// of other windows can run here too.
Window::~Window() {
    if (impl_->color_chooser != nullptr) gtk_widget_destroy(impl_->color_chooser);
    if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
    pump();
}

// Width and height are logical, x and y device pixels. The window stays hidden until show, which
// leaves time to add controls and set the focus.
std::expected<std::unique_ptr<Window>, std::string> Window::create(std::string_view title, int x, int y,
                                                                   int width, int height) {
    if (!initialized) return std::unexpected(std::string("The dialog toolkit is not initialised"));
    install_css();
    auto impl = std::make_unique<Impl>();
    impl->dpi = system_dpi();
    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (impl->window == nullptr) return std::unexpected(std::string("The toolkit could not create the window"));
    const std::string t(title);
    gtk_window_set_title(GTK_WINDOW(impl->window), t.c_str());
    gtk_window_set_resizable(GTK_WINDOW(impl->window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(impl->window), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(impl->window), "tessavane-dialog");

    impl->fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(impl->window), impl->fixed);

    const int w = scale(width, impl->dpi);
    const int h = scale(height, impl->dpi);
    gtk_widget_set_size_request(impl->fixed, w, h);

    // Centre a window of the given size on the monitor nearest to the given position.
    GdkDisplay* display = gdk_display_get_default();
    // The requested position only selects the monitor, by the point where the window's centre
    // would lie. The window is then centred there: 600 pixels wide on a 1920-pixel monitor at 0
    // gives x = 660. Without a monitor the requested position stands.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x + w / 2, y + h / 2);
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        x = area.x + (area.width - w) / 2;
        y = area.y + (area.height - h) / 2;
    }
    gtk_window_move(GTK_WINDOW(impl->window), x, y);

    Impl* raw = impl.get();
    g_signal_connect(impl->window, "key-press-event", G_CALLBACK(on_key_press), raw);
    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete), raw);
    // The correction has to follow GtkFixed's own allocation, which would otherwise overwrite the
    // exact rectangles.
    g_signal_connect_after(impl->fixed, "size-allocate", G_CALLBACK(on_fixed_allocate), raw);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

std::expected<ControlId, std::string> Window::add_label(std::string_view text, Rect rect) {
    // A string_view need not end in a null character, which GTK's text functions require, hence
    // the copy.
    const std::string t(text);
    GtkWidget* w = gtk_label_new(t.c_str());  // plain text: an ampersand shows as it is
    if (w != nullptr) {
        gtk_label_set_xalign(GTK_LABEL(w), 0.0F);
        gtk_label_set_yalign(GTK_LABEL(w), 0.0F);
        gtk_label_set_ellipsize(GTK_LABEL(w), PANGO_ELLIPSIZE_NONE);
        gtk_label_set_single_line_mode(GTK_LABEL(w), TRUE);
    }
    return impl_->add(w, ControlKind::Label, rect);
}

std::expected<ControlId, std::string> Window::add_text_input(std::string_view text, Rect rect) {
    GtkWidget* w = gtk_entry_new();
    if (w != nullptr) {
        // Zero characters removes the entry's default minimum width, so that a narrow rectangle
        // can be honoured.
        gtk_entry_set_width_chars(GTK_ENTRY(w), 0);
        const std::string t(text);
        gtk_entry_set_text(GTK_ENTRY(w), t.c_str());
    }
    return impl_->add(w, ControlKind::TextInput, rect);
}

std::expected<ControlId, std::string> Window::add_check_box(std::string_view text, Rect rect) {
    const std::string t(text);
    GtkWidget* w = gtk_check_button_new_with_label(t.c_str());
    if (w != nullptr) {
        // The text keeps its natural width, so the focus ring hugs it.
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(w))) gtk_widget_set_halign(label, GTK_ALIGN_START);
    }
    return impl_->add(w, ControlKind::CheckBox, rect);
}

std::expected<ControlId, std::string> Window::add_drop_down(const std::vector<std::string>& items, Rect rect) {
    GtkWidget* w = gtk_combo_box_text_new();
    if (w != nullptr) {
        for (const auto& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), item.c_str());
        // Nothing is selected at first. Later selection indexes follow the order of the items,
        // counted from 0.
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), -1);
    }
    return impl_->add(w, ControlKind::DropDown, rect);
}

std::expected<ControlId, std::string> Window::add_button(std::string_view text, Rect rect) {
    const std::string t(text);
    GtkWidget* w = gtk_button_new_with_label(t.c_str());
    // A click leaves the focus where it was, so that Enter afterwards is still OK.
    if (w != nullptr) gtk_widget_set_focus_on_click(w, FALSE);
    auto id = impl_->add(w, ControlKind::Button, rect);
    // Connected only after add succeeded, because the widget is null when it failed.
    if (id) g_signal_connect(w, "clicked", G_CALLBACK(on_clicked), impl_.get());
    return id;
}

// Takes logical sizes. The window is not user-resizable and so follows the container's size
// request, which is why that changes as well. Controls keep their rectangles and the window is not
// centred again.
void Window::set_client_size(int width, int height) {
    gtk_widget_set_size_request(impl_->fixed, scale(width, impl_->dpi), scale(height, impl_->dpi));
    gtk_window_resize(GTK_WINDOW(impl_->window), scale(width, impl_->dpi), scale(height, impl_->dpi));
}

void Window::show() {
    // The controls first, so that a focus set before showing is kept and GTK does not move the
    // focus to the first text input when the window maps.
    gtk_widget_show_all(impl_->fixed);
    if (impl_->pending_focus != nullptr) gtk_window_set_focus(GTK_WINDOW(impl_->window), impl_->pending_focus);
    gtk_widget_show(impl_->window);
}

// at() throws std::out_of_range for an unknown id; -1 turns into a huge index and throws too. The
// other methods that take an id rely on the same check.
ControlKind Window::kind(ControlId id) const { return impl_->controls.at(static_cast<std::size_t>(id)).kind; }

std::string Window::text(ControlId id) const {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    const char* t = nullptr;
    switch (c.kind) {
        case ControlKind::TextInput: t = gtk_entry_get_text(GTK_ENTRY(c.widget)); break;
        case ControlKind::Label: t = gtk_label_get_text(GTK_LABEL(c.widget)); break;
        case ControlKind::CheckBox:
        case ControlKind::Button: t = gtk_button_get_label(GTK_BUTTON(c.widget)); break;
        case ControlKind::DropDown: {
            // This text is a fresh allocation that must be freed, unlike the strings of the other
            // kinds, which GTK keeps. It is null without a selection, which gives an empty result.
            gchar* s = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c.widget));
            std::string out = s != nullptr ? s : "";
            g_free(s);
            return out;
        }
    }
    return t != nullptr ? t : "";
}

// Drop-down lists ignore this call; their shown text is changed through set_selection.
void Window::set_text(ControlId id, std::string_view text) {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    const std::string t(text);
    switch (c.kind) {
        case ControlKind::TextInput: gtk_entry_set_text(GTK_ENTRY(c.widget), t.c_str()); break;
        case ControlKind::Label: gtk_label_set_text(GTK_LABEL(c.widget), t.c_str()); break;
        case ControlKind::CheckBox:
        case ControlKind::Button: gtk_button_set_label(GTK_BUTTON(c.widget), t.c_str()); break;
        case ControlKind::DropDown: break;
    }
}

bool Window::checked(ControlId id) const {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    return c.kind == ControlKind::CheckBox && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c.widget));
}

// Produces no event, since on_clicked is connected to buttons only. Other kinds of control are
// ignored.
void Window::set_checked(ControlId id, bool checked) {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    if (c.kind == ControlKind::CheckBox) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), checked);
}

// No value means either that nothing is selected or that the control is not a drop-down list.
std::optional<int> Window::selection(ControlId id) const {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    if (c.kind != ControlKind::DropDown) return std::nullopt;
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(c.widget));
    if (active < 0) return std::nullopt;
    return active;
}

void Window::set_selection(ControlId id, std::optional<int> index) {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    if (c.kind == ControlKind::DropDown) gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), index.value_or(-1));
}

// Before the window is visible the widget is only remembered, the last call winning, and show
// applies it.
void Window::focus(ControlId id) {
    GtkWidget* w = impl_->controls.at(static_cast<std::size_t>(id)).widget;
    if (gtk_widget_get_visible(impl_->window)) {
        gtk_widget_grab_focus(w);
    } else {
        impl_->pending_focus = w;
    }
}

ControlId Window::focused() const { return impl_->focus_id(); }

// A handler may rebind or unbind from within an event, because emit runs a copy of it.
void Window::bind(EventHandler handler) { impl_->handler = std::move(handler); }

void Window::unbind() { impl_->handler = nullptr; }

void Window::run_loop() {
    while (!impl_->quit) g_main_context_iteration(nullptr, TRUE);
    // Cleared on leaving rather than on entry, so an end_loop made before the loop starts still
    // ends it at once, and the loop can be run again later.
    impl_->quit = false;
}

void Window::end_loop() {
    // The flag is set first; the wakeup then gets run_loop out of its blocking wait, which could
    // otherwise last until the next event.
    impl_->quit = true;
    g_main_context_wakeup(nullptr);
}

// Returns once the box is closed, in whatever way. GTK's nested loop keeps dispatching other
// events meanwhile.
void Window::message_box(std::string_view caption, std::string_view message) {
    const std::string title(caption);
    const std::string text(message);
    GtkWidget* box = gtk_dialog_new_with_buttons(
        title.c_str(), GTK_WINDOW(impl_->window),
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), "OK", GTK_RESPONSE_OK,
        nullptr);
    if (box == nullptr) return;
    // This class receives the font rule but not the zeroed sizes and paddings of tessavane-dialog,
    // so GTK lays the box out normally.
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "tessavane-message");
    gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);

    const int dpi = impl_->dpi;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, scale(12, dpi));
    gtk_container_set_border_width(GTK_CONTAINER(row), static_cast<guint>(scale(16, dpi)));
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), scale(32, dpi));
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(box))), row, TRUE, TRUE, 0);
    gtk_widget_show_all(row);
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    if (ok != nullptr) {
        gtk_widget_set_margin_end(ok, scale(12, dpi));
        gtk_widget_set_margin_bottom(ok, scale(12, dpi));
        gtk_widget_set_size_request(ok, scale(75, dpi), scale(23, dpi));
        gtk_widget_grab_focus(ok);
    }
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

// Blocks until the user answers; cancelling or closing the chooser gives no value.
std::optional<Rgb> Window::choose_color(Rgb initial) {
    if (impl_->color_chooser == nullptr) {
        impl_->color_chooser = gtk_color_chooser_dialog_new("Color", GTK_WINDOW(impl_->window));
        if (impl_->color_chooser == nullptr) return std::nullopt;
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(impl_->color_chooser), FALSE);
        gtk_window_set_modal(GTK_WINDOW(impl_->color_chooser), TRUE);
        gtk_window_set_position(GTK_WINDOW(impl_->color_chooser), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    GtkWidget* chooser = impl_->color_chooser;
    // Back to the palette each time, at the initial colour.
    g_object_set(chooser, "show-editor", FALSE, nullptr);
    const GdkRGBA start{initial.r / 255.0, initial.g / 255.0, initial.b / 255.0, 1.0};
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &start);
    const int response = gtk_dialog_run(GTK_DIALOG(chooser));
    gtk_widget_hide(chooser);
    if (response != GTK_RESPONSE_OK) return std::nullopt;
    GdkRGBA picked{};
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &picked);
    const auto channel = [](double v) {
        // The negated test also sends NaN to 0. Clamping first keeps the rounded value within a
        // byte: 0.5 gives 127.5, so 128.
        if (!(v > 0.0)) return std::uint8_t{0};
        if (v >= 1.0) return std::uint8_t{255};
        return static_cast<std::uint8_t>(std::lround(v * 255.0));
    };
    return Rgb{channel(picked.red), channel(picked.green), channel(picked.blue)};
}

// In device pixels relative to the container, as GTK last laid the control out; requested_rect
// gives the logical rectangle passed when it was added.
Rect Window::allocated_rect(ControlId id) const {
    const Control& c = impl_->controls.at(static_cast<std::size_t>(id));
    GtkAllocation a{};
    GtkAllocation f{};
    gtk_widget_get_allocation(c.widget, &a);
    gtk_widget_get_allocation(impl_->fixed, &f);
    return Rect{a.x - f.x, a.y - f.y, a.width, a.height};
}

Rect Window::requested_rect(ControlId id) const { return impl_->controls.at(static_cast<std::size_t>(id)).rect; }

// Gives 0 until GTK has created the underlying window, and on displays other than X11.
unsigned long Window::native_id() const {
    GdkWindow* w = gtk_widget_get_window(impl_->window);
    if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
    return gdk_x11_window_get_xid(w);
}

std::size_t Window::control_count() const { return impl_->controls.size(); }

// Handles what is ready without waiting, and returns once an iteration dispatches nothing.
void Window::pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace tessavane::platform::dialog
