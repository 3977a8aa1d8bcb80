/*
 * Turns a list of option specs and the stored settings into a settings dialog, and what the user
 * enters back into a settings map. The layout is first computed as a plain plan of controls and
 * rows, without a window; building then creates the controls in plan order, so that a control's
 * index in the plan also serves as its id in the window. Inputs are passed around as one slot per
 * option, indexed like the option list. OK validates them and stores a result before the event
 * loop ends, while cancelling or closing ends the loop with no result.
 */
#include "windows/src/config_dialog.hpp"

#include <fmt/format.h>

#include "core/src/text.hpp"

namespace tessavane::host {
namespace dialog = platform::dialog;
using core::SettingValue;

namespace {

// The id is the control's index in the plan. Controls are only ever appended, so ids handed out
// earlier stay valid; inserting or reordering would break them.
ControlId add_control(DialogPlan& plan, ControlKind kind, std::string text, Rect rect) {
    plan.controls.push_back(PlannedControl{kind, std::move(text), rect});
    return static_cast<ControlId>(plan.controls.size() - 1);
}

std::vector<ComboItem> time_format_items() {
    std::vector<ComboItem> items;
    for (const auto format : {core::TimeFormat::Auto, core::TimeFormat::Hours12, core::TimeFormat::Hours24}) {
        items.push_back(ComboItem{std::string(core::time_format_label(format)), SettingValue::time_format(format)});
    }
    return items;
}

// For the label "Speed" with a range of 1 to 60 this gives "Speed (1 to 60):". Validation later
// reuses the text as the caption of its error message.
std::string number_label(std::string_view label, const core::NumberOption& number) {
    return fmt::format("{} ({} to {}):", label, number.min, number.max);
}

core::Color to_color(dialog::Rgb c) { return {c.r, c.g, c.b}; }

}  // namespace

// The label is what the list shows; the value is what is compared with the stored setting and
// written to the map.
std::vector<ComboItem> choice_items(const core::ChoiceOption& option) {
    std::vector<ComboItem> items;
    for (const auto& choice : option.choices) {
        items.push_back(ComboItem{std::string(choice.label), SettingValue::choice(std::string(choice.value))});
    }
    return items;
}

// The caller advances y by 49 for such a row: the list starts 19 below the label and is 23 high,
// which leaves a gap of 7.
PlannedRow build_combo_row(DialogPlan& plan, std::size_t option, std::string_view label, int y,
                           std::vector<ComboItem> items, const SettingValue& current) {
    PlannedRow row;
    row.kind = RowKind::Combo;
    row.option = option;
    row.controls.push_back(add_control(plan, ControlKind::Label, fmt::format("{}:", label), {24, y, 332, 15}));
    row.controls.push_back(add_control(plan, ControlKind::DropDown, "", {24, y + 19, 160, 23}));
    // The first equal item wins. If the current value matches none, as with a stored choice the
    // option does not offer, the selection stays empty and the list starts with nothing chosen.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!row.selection && items[i].value == current) row.selection = static_cast<int>(i);
    }
    // The items are moved only now because the loop above still compares their values.
    row.items = std::move(items);
    return row;
}

DialogPlan plan_settings_dialog(std::string_view product_name, std::string_view product_version,
                                std::string_view copyright_line, std::span<const core::OptionSpec> options,
                                const core::SettingsMap& stored) {
    DialogPlan plan;
    plan.title = fmt::format("{} Settings", product_name);
    // The height of 300 is provisional: the client size worked out at the end of the plan is
    // applied once the controls exist.
    plan.window = {300, 300, 380, 300};
    // y is the top of the next row. A check box takes 24 (17 high plus a gap of 7), the other
    // kinds 49.
    int y = 24;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const core::OptionSpec& option = options[i];
        const std::string_view name = option.name;
        if (const auto* boolean = option.kind.get_if<core::BooleanOption>()) {
            PlannedRow row;
            row.kind = RowKind::CheckBox;
            row.option = i;
            row.controls.push_back(add_control(plan, ControlKind::CheckBox, std::string(option.label), {24, y, 332, 17}));
            row.checked = stored.get_boolean(name).value_or(boolean->default_);
            plan.rows.push_back(std::move(row));
            y += 24;
        } else if (const auto* color = option.kind.get_if<core::ColorOption>()) {
            PlannedRow row;
            row.kind = RowKind::Color;
            row.option = i;
            // The order label, input, "Choose...", "Default" is fixed: later code reaches these
            // controls as indices 0 to 3 of the row.
            row.controls.push_back(
                add_control(plan, ControlKind::Label, fmt::format("{}:", option.label), {24, y, 332, 15}));
            row.controls.push_back(add_control(plan, ControlKind::TextInput, "", {24, y + 19, 100, 23}));
            row.controls.push_back(add_control(plan, ControlKind::Button, "Choose...", {131, y + 19, 75, 23}));
            row.controls.push_back(add_control(plan, ControlKind::Button, "Default", {213, y + 19, 75, 23}));
            row.input_text = core::format_color(stored.get_color(name).value_or(color->default_));
            // The input was planned with empty text, so the formatted colour is copied into it
            // here; the window is filled from the control, not from the row.
            plan.controls[static_cast<std::size_t>(row.controls[1])].text = row.input_text;
            plan.rows.push_back(std::move(row));
            y += 49;
        } else if (const auto* time = option.kind.get_if<core::TimeFormatOption>()) {
            const auto current = SettingValue::time_format(stored.get_time_format(name).value_or(time->default_));
            plan.rows.push_back(build_combo_row(plan, i, option.label, y, time_format_items(), current));
            y += 49;
        } else if (const auto* choice = option.kind.get_if<core::ChoiceOption>()) {
            const auto text = stored.get_choice(name).value_or(choice->default_);
            plan.rows.push_back(
                build_combo_row(plan, i, option.label, y, choice_items(*choice), SettingValue::choice(std::string(text))));
            y += 49;
        } else if (const auto* number = option.kind.get_if<core::NumberOption>()) {
            PlannedRow row;
            row.kind = RowKind::Number;
            row.option = i;
            row.controls.push_back(
                add_control(plan, ControlKind::Label, number_label(option.label, *number), {24, y, 332, 15}));
            row.input_text = std::to_string(stored.get_number(name).value_or(number->default_));
            row.controls.push_back(add_control(plan, ControlKind::TextInput, row.input_text, {24, y + 19, 100, 23}));
            plan.rows.push_back(std::move(row));
            y += 49;
        }
    }
    if (options.empty()) {
        plan.no_settings_label = add_control(plan, ControlKind::Label, std::string(NO_SETTINGS_TEXT), {24, 24, 332, 15});
        // 46 is the label's top 24 plus its height 15 and the usual gap of 7.
        y = 46;
    }
    const int a = y;
    plan.version_label = add_control(plan, ControlKind::Label, fmt::format("Version {}", product_version),
                                     {24, a + 24, 168, 15});
    plan.copyright_label = add_control(plan, ControlKind::Label, std::string(copyright_line), {24, a + 39, 168, 15});
    plan.ok = add_control(plan, ControlKind::Button, "OK", {199, a + 24, 75, 23});
    plan.cancel = add_control(plan, ControlKind::Button, "Cancel", {281, a + 24, 75, 23});
    plan.client_width = 380;
    plan.client_height = a + 78;

    // The first check box, else the first colour row's "Choose...", else the first drop-down list,
    // else the first number input, else OK.
    const auto first = [&](RowKind kind, std::size_t control) -> std::optional<ControlId> {
        // The second argument is an index into the row's controls, so it must fit the kind: 2 is
        // "Choose..." in a colour row, 1 the list or the input in the others.
        for (const auto& row : plan.rows) {
            if (row.kind == kind) return row.controls[control];
        }
        return std::nullopt;
    };
    plan.initial_focus = first(RowKind::CheckBox, 0)
                             .or_else([&] { return first(RowKind::Color, 2); })
                             .or_else([&] { return first(RowKind::Combo, 1); })
                             .or_else([&] { return first(RowKind::Number, 1); })
                             .value_or(plan.ok);
    return plan;
}

// An unticked box is written as false, not left out, so the map holds a value for every check box
// that has an input. Entries already in the map under other names are kept.
void collect_checkbox_values(const DialogPlan& plan, std::span<const core::OptionSpec> options,
                             std::span<const RowInput> inputs, core::SettingsMap& map) {
    for (const auto& row : plan.rows) {
        if (row.kind != RowKind::CheckBox || row.option >= inputs.size()) continue;
        if (const bool* ticked = std::get_if<bool>(&inputs[row.option])) {
            map.set(options[row.option].name, SettingValue::boolean(*ticked));
        }
    }
}

// Reads the ticks from the live window without validating the other rows. The window must still
// exist, so this cannot be used once the dialog has been run to its end.
void collect_checkbox_values(const ConfigDialog& dialog, core::SettingsMap& map) {
    collect_checkbox_values(dialog.plan, dialog.options, dialog.current_inputs(), map);
}

// Works kind by kind: check boxes, colours, lists, then numbers. The first error ends it and the
// partly filled map is discarded. A bad colour is therefore reported before a bad number even when
// the number stands higher in the dialog.
std::expected<core::SettingsMap, InputError> validate_dialog_inputs(const DialogPlan& plan,
                                                                    std::span<const core::OptionSpec> options,
                                                                    std::span<const RowInput> inputs) {
    core::SettingsMap map;
    collect_checkbox_values(plan, options, inputs, map);
    // A missing input, or one of another type, reads as empty text. The view points into the
    // inputs, so it must not outlive them.
    const auto text_of = [&](const PlannedRow& row) -> std::string_view {
        const auto* text = row.option < inputs.size() ? std::get_if<std::string>(&inputs[row.option]) : nullptr;
        return text != nullptr ? std::string_view(*text) : std::string_view();
    };
    // The index is that of the row in the plan, not of the option. Both kinds that can fail have
    // their label at 0 and their text input at 1, which become the caption and the control to
    // focus.
    const auto error = [&](std::size_t index, const PlannedRow& row, std::string message) {
        return std::unexpected(InputError{index, plan.controls[static_cast<std::size_t>(row.controls[0])].text,
                                          std::move(message), row.controls[1]});
    };
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const PlannedRow& row = plan.rows[i];
        if (row.kind != RowKind::Color) continue;
        const std::string_view text = core::trim(text_of(row));
        // An empty colour is no error: the option is left out of the map, and an option without a
        // stored value shows its default the next time a plan is made.
        if (text.empty()) continue;
        const auto color = core::parse_color(text);
        if (!color) return error(i, row, std::string(COLOR_ERROR));
        const auto* kind = options[row.option].kind.get_if<core::ColorOption>();
        // The default colour is left out in the same way. Lists and numbers differ here: they are
        // written even when they equal their default.
        if (kind != nullptr && *color == kind->default_) continue;
        map.set(options[row.option].name, SettingValue::color(*color));
    }
    for (const auto& row : plan.rows) {
        if (row.kind != RowKind::Combo || row.option >= inputs.size()) continue;
        const auto* value = std::get_if<std::optional<SettingValue>>(&inputs[row.option]);
        // A list with nothing selected adds no entry.
        if (value != nullptr && value->has_value()) map.set(options[row.option].name, **value);
    }
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const PlannedRow& row = plan.rows[i];
        if (row.kind != RowKind::Number) continue;
        const auto* kind = options[row.option].kind.get_if<core::NumberOption>();
        if (kind == nullptr) continue;
        const auto number = core::parse_whole_number(text_of(row));
        // Both ends are allowed: with a range of 1 to 60, 60 passes and 61 gives "Enter a whole
        // number from 1 to 60."
        if (!number || *number < kind->min || *number > kind->max) {
            return error(i, row, fmt::format("Enter a whole number from {} to {}.", kind->min, kind->max));
        }
        map.set(options[row.option].name, SettingValue::number(*number));
    }
    return map;
}

// The values stand in the same order as the labels given to the list, so the selected index picks
// the value directly. No selection, a negative index or one past the end gives none.
std::optional<SettingValue> ComboRow::selected_value(const dialog::Window& window) const {
    const auto index = window.selection(list);
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= values.size()) return std::nullopt;
    return values[static_cast<std::size_t>(*index)];
}

std::vector<RowInput> ConfigDialog::current_inputs() const {
    // Every slot starts as false and is then replaced through its row's option index, so the
    // result lines up with the options whatever their kinds.
    std::vector<RowInput> inputs(options.size(), RowInput(false));
    // One counter per kind walks that kind's own vector, which must be in plan order. For the rows
    // check box, number, check box, the reads are check_box_rows[0], number_rows[0] and
    // check_box_rows[1].
    std::size_t check = 0, color = 0, combo = 0, number = 0;
    for (const auto& row : plan.rows) {
        switch (row.kind) {
            case RowKind::CheckBox: inputs[row.option] = window->checked(check_box_rows[check++].check_box); break;
            case RowKind::Color: inputs[row.option] = window->text(color_rows[color++].input); break;
            case RowKind::Combo: inputs[row.option] = combo_rows[combo++].selected_value(*window); break;
            case RowKind::Number: inputs[row.option] = window->text(number_rows[number++].input); break;
        }
    }
    return inputs;
}

void ConfigDialog::accept() {
    const auto inputs = current_inputs();
    auto validated = validate_dialog_inputs(plan, options, inputs);
    if (!validated) {
        // On an error the loop keeps running and no result is set, so the user can correct the
        // input the focus moves to and press OK again.
        window->message_box(validated.error().caption, validated.error().message);
        window->focus(validated.error().focus);
        return;
    }
    // The result must be in place before the loop ends, since it is collected as soon as the loop
    // returns.
    result = std::move(*validated);
    window->end_loop();
}

// OK and Cancel can arrive as commands of their own or as clicks on the buttons; both ways lead to
// the same action.
void ConfigDialog::handle_event(const dialog::Event& event) {
    switch (event.kind) {
        case dialog::EventKind::OkCommand: accept(); return;
        case dialog::EventKind::CancelCommand:
        // No result is stored on this path, which is how the caller tells a cancelled dialog from
        // an accepted one.
        case dialog::EventKind::Closed: window->end_loop(); return;
        case dialog::EventKind::Clicked: break;
    }
    if (event.control == plan.ok) {
        accept();
        return;
    }
    if (event.control == plan.cancel) {
        window->end_loop();
        return;
    }
    for (const auto& row : color_rows) {
        if (event.control == row.choose) {
            // The chooser opens with the colour last picked in it, shared by all colour rows, not
            // with the text of this row. If no colour is picked, both the text and that colour
            // stay as they were.
            if (const auto picked = window->choose_color(chooser_color)) {
                chooser_color = *picked;
                window->set_text(row.input, core::format_color(to_color(*picked)));
            }
            return;
        }
        if (event.control == row.default_button) {
            // This only fills in the text; validation then finds it equal to the default and
            // leaves the option out.
            window->set_text(row.input, core::format_color(row.default_color));
            return;
        }
    }
}

std::expected<std::shared_ptr<ConfigDialog>, std::string> build_settings_dialog(
    std::string_view product_name, std::string_view product_version, std::string_view copyright_line,
    std::span<const core::OptionSpec> options, const core::SettingsMap& stored) {
    if (auto ready = dialog::initialize(); !ready) return std::unexpected(ready.error());
    if (auto font = dialog::set_default_font(DIALOG_FONT_FAMILIES, DIALOG_FONT_HEIGHT); !font) {
        return std::unexpected(font.error());
    }
    auto d = std::make_shared<ConfigDialog>();
    // The dialog keeps its own list of options because it reads them again when OK is pressed,
    // after this function has returned.
    d->options.assign(options.begin(), options.end());
    d->plan = plan_settings_dialog(product_name, product_version, copyright_line, options, stored);
    const DialogPlan& plan = d->plan;

    auto window = dialog::Window::create(plan.title, plan.window.x, plan.window.y, plan.window.width,
                                         plan.window.height);
    if (!window) return std::unexpected(window.error());
    d->window = std::move(*window);
    dialog::Window& w = *d->window;

    // Lists occur in the same order in the controls and in the rows, so the search for the next
    // list resumes where the last one stopped and never starts over.
    std::size_t row_index = 0;
    // The ids the window returns are checked for errors but not kept. Everything below uses the
    // plan's ids, so the window has to number its controls from 0 in the order they are added, and
    // each planned control must be created, with none in between.
    for (std::size_t i = 0; i < plan.controls.size(); ++i) {
        const PlannedControl& c = plan.controls[i];
        std::expected<ControlId, std::string> id;
        switch (c.kind) {
            case ControlKind::Label: id = w.add_label(c.text, c.rect); break;
            case ControlKind::TextInput: id = w.add_text_input(c.text, c.rect); break;
            case ControlKind::CheckBox: id = w.add_check_box(c.text, c.rect); break;
            case ControlKind::Button: id = w.add_button(c.text, c.rect); break;
            case ControlKind::DropDown: {
                // The items of the row this list belongs to.
                std::vector<std::string> labels;
                for (; row_index < plan.rows.size(); ++row_index) {
                    const auto& row = plan.rows[row_index];
                    if (row.kind == RowKind::Combo && row.controls[1] == static_cast<ControlId>(i)) {
                        for (const auto& item : row.items) labels.push_back(item.label);
                        break;
                    }
                }
                id = w.add_drop_down(labels, c.rect);
                break;
            }
        }
        if (!id) return std::unexpected(id.error());
    }

    // This second pass runs once all controls exist. It fills the vectors of each kind in plan
    // order, as reading the inputs requires, and sets the ticks and selections; texts were already
    // given when the controls were created.
    for (const auto& row : plan.rows) {
        const core::OptionSpec& option = options[row.option];
        const std::string name(option.name);
        switch (row.kind) {
            case RowKind::CheckBox:
                d->check_box_rows.push_back(CheckBoxRow{row.controls[0], name});
                w.set_checked(row.controls[0], row.checked);
                break;
            case RowKind::Color:
                // Colour and number rows take their defaults and limits from the option without a
                // null check: the plan was made from the same list, so the row's kind matches the
                // option's.
                d->color_rows.push_back(ColorRow{row.controls[0], row.controls[1], row.controls[2], row.controls[3], name,
                                                 option.kind.get_if<core::ColorOption>()->default_});
                break;
            case RowKind::Combo: {
                ComboRow combo{row.controls[0], row.controls[1], {}, name};
                for (const auto& item : row.items) combo.values.push_back(item.value);
                d->combo_rows.push_back(std::move(combo));
                w.set_selection(row.controls[1], row.selection);
                break;
            }
            case RowKind::Number: {
                const auto* number = option.kind.get_if<core::NumberOption>();
                d->number_rows.push_back(NumberRow{row.controls[0], row.controls[1], name, number->min, number->max});
                break;
            }
        }
    }

    w.set_client_size(plan.client_width, plan.client_height);
    // The dialog owns the window and the window holds this handler. A shared pointer in it would
    // close a cycle and keep both alive for good; with the weak one, an event after the dialog is
    // gone does nothing.
    std::weak_ptr<ConfigDialog> weak = d;
    w.bind([weak](const dialog::Event& event) {
        if (auto self = weak.lock()) self->handle_event(event);
    });
    w.focus(plan.initial_focus);
    w.show();
    return d;
}

// The handler is unbound before the result is moved out, and the window is released even if
// someone else still holds the dialog. A dialog can therefore be run only once.
std::optional<core::SettingsMap> run_settings_dialog(std::shared_ptr<ConfigDialog> dialog) {
    dialog->window->run_loop();
    dialog->window->unbind();
    std::optional<core::SettingsMap> result = std::move(dialog->result);
    dialog->window.reset();
    return result;
}

// There are three outcomes: an error when the dialog could not be built, an empty optional when it
// was cancelled or closed, and a map when OK passed validation.
std::expected<std::optional<core::SettingsMap>, std::string> show_settings_dialog(
    std::string_view product_name, std::string_view product_version, std::string_view copyright_line,
    std::span<const core::OptionSpec> options, const core::SettingsMap& stored) {
    auto dialog = build_settings_dialog(product_name, product_version, copyright_line, options, stored);
    if (!dialog) return std::unexpected(dialog.error());
    return run_settings_dialog(std::move(*dialog));
}

}  // namespace tessavane::host
