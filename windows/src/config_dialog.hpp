#pragma once
// The settings dialog: one row per option of the host's option table, built from the option's
// kind and pre-filled with the stored values, then OK and Cancel. OK validates every row and,
// when all are valid, gives the new settings map that the caller saves. Main thread only.
//
// The layout is data first (plan_settings_dialog): every control with its text and rectangle in
// logical pixels at 96 DPI, in creation order, which is also the Tab order. The dialog toolkit
// scales them to the system DPI.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/settings/map.hpp"
#include "core/src/settings/value.hpp"
#include "platform/dialog/dialog.hpp"

namespace tessavane::host {

using platform::dialog::ControlId;
using platform::dialog::ControlKind;
using platform::dialog::Rect;

// The dialog's font and texts.
inline constexpr std::string_view DIALOG_FONT_FAMILIES = "Segoe UI, Liberation Sans, DejaVu Sans, sans-serif";
inline constexpr int DIALOG_FONT_HEIGHT = 12;
inline constexpr std::string_view COLOR_ERROR = "Enter the color as #rrggbb, for example #202020.";
inline constexpr std::string_view NO_SETTINGS_TEXT = "This clock has no settings.";

// One item of a drop-down list: what it shows and the value it stands for.
struct ComboItem {
    std::string label;
    core::SettingValue value;
    friend bool operator==(const ComboItem&, const ComboItem&) = default;
};

enum class RowKind { CheckBox, Color, Combo, Number };

struct PlannedControl {
    ControlKind kind = ControlKind::Label;
    std::string text;
    Rect rect;
    friend bool operator==(const PlannedControl&, const PlannedControl&) = default;
};

// One option's row: its controls (indices into DialogPlan::controls, in the order label, input,
// then the "Choose..." and "Default" buttons of a colour row; a check box row has just the box)
// and what they are pre-filled with.
struct PlannedRow {
    RowKind kind = RowKind::CheckBox;
    std::size_t option = 0;          // index in the option table
    std::vector<ControlId> controls;
    bool checked = false;            // check box
    std::string input_text;          // colour and number inputs
    std::vector<ComboItem> items;    // drop-down list
    std::optional<int> selection;    // drop-down list
};

struct DialogPlan {
    std::string title;
    Rect window;                      // logical; the window is centred by this size
    std::vector<PlannedControl> controls;  // creation order = Tab order
    std::vector<PlannedRow> rows;          // option table order
    std::optional<ControlId> no_settings_label;
    ControlId version_label = -1;
    ControlId copyright_label = -1;
    ControlId ok = -1;
    ControlId cancel = -1;
    int client_width = 0;
    int client_height = 0;
    ControlId initial_focus = -1;
};

// The whole layout with its pre-fill, from the option table and the stored settings (read with
// the typed getters: a stored value of another variant counts as absent).
DialogPlan plan_settings_dialog(std::string_view product_name, std::string_view product_version,
                                std::string_view copyright_line, std::span<const core::OptionSpec> options,
                                const core::SettingsMap& stored);

// The items of a Choice option: each choice's label with the value Choice of its value.
std::vector<ComboItem> choice_items(const core::ChoiceOption& option);

// Adds a combo row's label ("{label}:") and drop-down list at row top `y` to the plan; the item
// whose value equals `current` is selected, none when no item does.
PlannedRow build_combo_row(DialogPlan& plan, std::size_t option, std::string_view label, int y,
                           std::vector<ComboItem> items, const core::SettingValue& current);

// What the user entered, per option in table order: a check box's state, a text input's text, or
// the value of a drop-down list's selected item (none without selection).
using RowInput = std::variant<bool, std::string, std::optional<core::SettingValue>>;

// The first row that does not validate: the caption of its message box (the row's label text),
// the message, and the text input that gets the focus afterwards.
struct InputError {
    std::size_t row = 0;
    std::string caption;
    std::string message;
    ControlId focus = -1;
    friend bool operator==(const InputError&, const InputError&) = default;
};

// Validates the inputs in the dialog's order (check boxes, colour rows, drop-down lists, number
// rows) and gives the new map, or the first error.
std::expected<core::SettingsMap, InputError> validate_dialog_inputs(const DialogPlan& plan,
                                                                    std::span<const core::OptionSpec> options,
                                                                    std::span<const RowInput> inputs);

struct CheckBoxRow {
    ControlId check_box = -1;
    std::string name;
};

struct ColorRow {
    ControlId label = -1;
    ControlId input = -1;
    ControlId choose = -1;
    ControlId default_button = -1;
    std::string name;
    core::Color default_color;
};

struct ComboRow {
    ControlId label = -1;
    ControlId list = -1;
    std::vector<core::SettingValue> values;  // in item order
    std::string name;

    // The value of the selected item; none without selection.
    std::optional<core::SettingValue> selected_value(const platform::dialog::Window& window) const;
};

struct NumberRow {
    ControlId label = -1;
    ControlId input = -1;
    std::string name;
    std::int32_t min = 0;
    std::int32_t max = 0;
};

// The dialog's state, shared by the builder and the one event handler.
class ConfigDialog : public std::enable_shared_from_this<ConfigDialog> {
public:
    std::vector<CheckBoxRow> check_box_rows;
    std::vector<ColorRow> color_rows;
    std::vector<ComboRow> combo_rows;
    std::vector<NumberRow> number_rows;
    std::unique_ptr<platform::dialog::Window> window;
    DialogPlan plan;
    std::vector<core::OptionSpec> options;
    // The colour chooser's colour: black at first, then the colour last picked by any row. The
    // chooser itself (with the custom colours) lives in the window.
    platform::dialog::Rgb chooser_color{0, 0, 0};
    // The result: empty until OK succeeds.
    std::optional<core::SettingsMap> result;

    // The single handler of every event of the window and its controls.
    void handle_event(const platform::dialog::Event& event);
    // OK: validates; ends the loop with a result, or shows the first error and stays open.
    void accept();
    // What the controls hold now, per option.
    std::vector<RowInput> current_inputs() const;
};

// Adds the state of every check box to the map under its option's name (ticked = true).
void collect_checkbox_values(const ConfigDialog& dialog, core::SettingsMap& map);
void collect_checkbox_values(const DialogPlan& plan, std::span<const core::OptionSpec> options,
                             std::span<const RowInput> inputs, core::SettingsMap& map);

// Builds the dialog (visible, focus set, handler bound) without running its loop.
std::expected<std::shared_ptr<ConfigDialog>, std::string> build_settings_dialog(
    std::string_view product_name, std::string_view product_version, std::string_view copyright_line,
    std::span<const core::OptionSpec> options, const core::SettingsMap& stored);

// Runs the dialog's loop until OK, Cancel, Esc or closing, then releases the dialog: the new
// map on OK, none otherwise.
std::optional<core::SettingsMap> run_settings_dialog(std::shared_ptr<ConfigDialog> dialog);

// Both steps: the new map (OK), none (Cancel, Esc, closed), or the toolkit's error.
std::expected<std::optional<core::SettingsMap>, std::string> show_settings_dialog(
    std::string_view product_name, std::string_view product_version, std::string_view copyright_line,
    std::span<const core::OptionSpec> options, const core::SettingsMap& stored);

}  // namespace tessavane::host
