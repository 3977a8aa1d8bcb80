// The settings dialog as data: the layout of every control, the pre-fill, and OK's validation.
#include "windows/src/config_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/src/options.hpp"

using namespace tessavane::host;
using tessavane::core::Color;
using tessavane::core::OptionSpec;
using tessavane::core::SettingsMap;
using tessavane::core::SettingValue;
using tessavane::core::TimeFormat;
using K = tessavane::platform::dialog::ControlKind;

namespace {

// Plans the dialog from the clock's own option table and product constants, so a change to either
// shows up in the tests that call it. Without an argument the stored map is empty, and the rows
// fall back to the option defaults.
DialogPlan clock_plan(const SettingsMap& stored = {}) {
    return plan_settings_dialog(PRODUCT_NAME, PRODUCT_VERSION, COPYRIGHT_LINE, CLOCK_OPTIONS, stored);
}

TEST(ConfigDialogLayout, ClockOptions) {
    const DialogPlan plan = clock_plan();
    // Order matters as much as geometry, because a control's id is its index in this list. Rows
    // start at 24, the content is 332 wide (380 less two margins of 24), and 7 separates
    // neighbours: the color input ends at 43 + 23 = 66, so the next row starts at 73. A check box
    // of 17 moves the next row down by 24. The version is written out literally, so a new
    // PRODUCT_VERSION needs this line changed too.
    const std::vector<PlannedControl> expected = {
        {K::Label, "Background color:", {24, 24, 332, 15}},
        {K::TextInput, "#012e0e", {24, 43, 100, 23}},
        {K::Button, "Choose...", {131, 43, 75, 23}},
        {K::Button, "Default", {213, 43, 75, 23}},
        {K::CheckBox, "Seconds", {24, 73, 332, 17}},
        {K::CheckBox, "Glass", {24, 97, 332, 17}},
        {K::Label, "Size, % (50 to 100):", {24, 121, 332, 15}},
        {K::TextInput, "90", {24, 140, 100, 23}},
        {K::Label, "Version 2.9.0-4", {24, 194, 168, 15}},
        {K::Label, std::string(COPYRIGHT_LINE), {24, 209, 168, 15}},
        {K::Button, "OK", {199, 194, 75, 23}},
        {K::Button, "Cancel", {281, 194, 75, 23}},
    };
    EXPECT_EQ(plan.controls, expected);
    EXPECT_EQ(plan.title, "Sorvel Settings");
    EXPECT_EQ(plan.window, (Rect{300, 300, 380, 300}));
    EXPECT_EQ(plan.client_width, 380);
    // The size row's input ends at 163, which puts the end of the rows at 170 with the gap. The
    // footer starts 24 lower, at 194, and the client area ends 78 below the rows: 170 + 78 = 248.
    EXPECT_EQ(plan.client_height, 248);
    EXPECT_FALSE(plan.no_settings_label);
    // Ids are positions in the control list, here the last two. An option row added above the
    // footer shifts both of them.
    EXPECT_EQ(plan.ok, 10);
    EXPECT_EQ(plan.cancel, 11);
    EXPECT_EQ(plan.initial_focus, 4);  // the first check box
    ASSERT_EQ(plan.rows.size(), 4u);
    EXPECT_EQ(plan.rows[0].kind, RowKind::Color);
    // A color row owns four controls: label, text input, Choose and Default. A check box row owns
    // one, since the box carries its own caption, and a number row owns its label and input.
    EXPECT_EQ(plan.rows[0].controls, (std::vector<ControlId>{0, 1, 2, 3}));
    EXPECT_EQ(plan.rows[1].controls, (std::vector<ControlId>{4}));
    EXPECT_EQ(plan.rows[3].controls, (std::vector<ControlId>{6, 7}));
    // Nothing stored: the defaults.
    EXPECT_EQ(plan.rows[0].input_text, "#012e0e");
    EXPECT_TRUE(plan.rows[1].checked);
    EXPECT_TRUE(plan.rows[2].checked);
    EXPECT_EQ(plan.rows[3].input_text, "90");
}

TEST(ConfigDialogLayout, NoOptions) {
    const DialogPlan plan = plan_settings_dialog("Sorvel", "1.0", "(c) A & B", {}, {});
    const std::vector<PlannedControl> expected = {
        {K::Label, "This clock has no settings.", {24, 24, 332, 15}},
        {K::Label, "Version 1.0", {24, 70, 168, 15}},
        {K::Label, "(c) A & B", {24, 85, 168, 15}},
        {K::Button, "OK", {199, 70, 75, 23}},
        {K::Button, "Cancel", {281, 70, 75, 23}},
    };
    EXPECT_EQ(plan.controls, expected);
    EXPECT_EQ(plan.no_settings_label, 0);
    EXPECT_EQ(plan.client_height, 124);
    EXPECT_EQ(plan.initial_focus, plan.ok);
}

constexpr tessavane::core::OptionChoice MOODS[] = {{"dim", "Dim light"}, {"bright", "Bright light"}};
// One number option and three that become drop-down lists. The last one has the default "none",
// which is not among MOODS, to cover a list that opens with nothing selected.
constexpr OptionSpec COMBO_OPTIONS[] = {
    {tessavane::core::NumberOption{0, -10, 10}, "offset", "Offset"},
    {tessavane::core::TimeFormatOption{TimeFormat::Hours24}, "clock", "Clock"},
    {tessavane::core::ChoiceOption{"dim", MOODS}, "mood", "Mood"},
    {tessavane::core::ChoiceOption{"none", MOODS}, "other", "Other"},
};

// The stored entries are set in another order than the rows, so they have to be matched by option
// name. The offset of -4 also shows that a negative number is written with its sign and a negative
// lower limit appears in the label.
TEST(ConfigDialogLayout, ComboRowsAndFocusOrder) {
    SettingsMap stored;
    stored.set("clock", SettingValue::time_format(TimeFormat::Hours12));
    stored.set("mood", SettingValue::number(3));  // another variant: as if absent
    stored.set("offset", SettingValue::number(-4));
    const DialogPlan plan = plan_settings_dialog("P", "1", "c", COMBO_OPTIONS, stored);
    const std::vector<PlannedControl> expected = {
        {K::Label, "Offset (-10 to 10):", {24, 24, 332, 15}},
        {K::TextInput, "-4", {24, 43, 100, 23}},
        {K::Label, "Clock:", {24, 73, 332, 15}},
        {K::DropDown, "", {24, 92, 160, 23}},
        {K::Label, "Mood:", {24, 122, 332, 15}},
        {K::DropDown, "", {24, 141, 160, 23}},
        {K::Label, "Other:", {24, 171, 332, 15}},
        {K::DropDown, "", {24, 190, 160, 23}},
        {K::Label, "Version 1", {24, 244, 168, 15}},
        {K::Label, "c", {24, 259, 168, 15}},
        {K::Button, "OK", {199, 244, 75, 23}},
        {K::Button, "Cancel", {281, 244, 75, 23}},
    };
    EXPECT_EQ(plan.controls, expected);
    // Each of the four rows takes 49: a label step of 19, a control of 23 and a gap of 7. Starting
    // at 24, the rows end at 24 + 4 * 49 = 220.
    EXPECT_EQ(plan.client_height, 220 + 78);
    EXPECT_EQ(plan.initial_focus, 3);  // the first drop-down list before the number input
    const std::vector<ComboItem> times = {{"As in the system", SettingValue::time_format(TimeFormat::Auto)},
                                          {"12-hour", SettingValue::time_format(TimeFormat::Hours12)},
                                          {"24-hour", SettingValue::time_format(TimeFormat::Hours24)}};
    EXPECT_EQ(plan.rows[1].items, times);
    // The selection is an index into the items, not a value: the stored 12-hour format is item 1,
    // although the option's default is the 24-hour one.
    EXPECT_EQ(plan.rows[1].selection, 1);
    EXPECT_EQ(plan.rows[2].items, choice_items(*COMBO_OPTIONS[2].kind.get_if<tessavane::core::ChoiceOption>()));
    EXPECT_EQ(plan.rows[2].items[1], (ComboItem{"Bright light", SettingValue::choice("bright")}));
    EXPECT_EQ(plan.rows[2].selection, 0);  // the default "dim"
    EXPECT_EQ(plan.rows[3].selection, std::nullopt);  // the default is no item
}

// The number row comes first here, so its input is control 1 and Choose is control 4. The focus
// still goes to Choose, which shows that the kind of control decides before its position does.
// With a number row alone, the text input after the label gets the focus.
TEST(ConfigDialogLayout, FocusFallsToChooseWithoutCheckBoxes) {
    const OptionSpec options[] = {CLOCK_OPTIONS[3], CLOCK_OPTIONS[0]};
    const DialogPlan plan = plan_settings_dialog("P", "1", "c", options, {});
    EXPECT_EQ(plan.controls[static_cast<std::size_t>(plan.initial_focus)].text, "Choose...");
    const OptionSpec numbers[] = {CLOCK_OPTIONS[3]};
    const DialogPlan only = plan_settings_dialog("P", "1", "c", numbers, {});
    EXPECT_EQ(only.initial_focus, 1);
}

TEST(ConfigDialogLayout, StoredValuesPreFill) {
    SettingsMap stored;
    stored.set("backgroundcolor", SettingValue::color(Color{255, 0, 16}));
    stored.set("seconds", SettingValue::boolean(false));
    stored.set("glass", SettingValue::number(0));  // another variant: the default
    stored.set("size", SettingValue::number(55));
    const DialogPlan plan = clock_plan(stored);
    // Channels are written as two lower-case hex digits each, so 16 becomes "10". The row and its
    // text input control must carry the same text, hence the second check.
    EXPECT_EQ(plan.rows[0].input_text, "#ff0010");
    EXPECT_EQ(plan.controls[1].text, "#ff0010");
    EXPECT_FALSE(plan.rows[1].checked);
    EXPECT_TRUE(plan.rows[2].checked);
    EXPECT_EQ(plan.rows[3].input_text, "55");
}

// OK over the clock's rows: inputs (colour text, seconds, glass, size text) and the outcome.
TEST(ConfigDialogAccept, ClockInputs) {
    const DialogPlan plan = clock_plan();
    // One press of OK. Either map is set and the two texts stay empty, or map is empty and the
    // texts say which row failed and why.
    struct Case {
        std::string color;
        bool seconds;
        bool glass;
        std::string size;
        std::optional<std::vector<std::pair<std::string, SettingValue>>> map;  // none: an error
        std::string caption;
        std::string message;
    };
    using Entries = std::vector<std::pair<std::string, SettingValue>>;
    const std::string color_error = "Enter the color as #rrggbb, for example #202020.";
    const std::string size_error = "Enter a whole number from 50 to 100.";
    // A color equal to the default, or a blank one, leaves no backgroundcolor entry, while the
    // check boxes and the size are stored even at their defaults. Input is lenient about case, a
    // missing # and spaces around a number, but not about five digits or a decimal point. In the
    // row with "red" and "200" both fields are wrong and only the color is reported, as rows are
    // checked from the top.
    const std::vector<Case> cases = {
        {"#012e0e", true, true, "90",
         Entries{{"glass", SettingValue::boolean(true)}, {"seconds", SettingValue::boolean(true)},
                 {"size", SettingValue::number(90)}},
         "", ""},
        {"#FF0000", false, true, "90",
         Entries{{"backgroundcolor", SettingValue::color(Color{255, 0, 0})}, {"glass", SettingValue::boolean(true)},
                 {"seconds", SettingValue::boolean(false)}, {"size", SettingValue::number(90)}},
         "", ""},
        {"012e0e", true, false, " 75 ",
         Entries{{"glass", SettingValue::boolean(false)}, {"seconds", SettingValue::boolean(true)},
                 {"size", SettingValue::number(75)}},
         "", ""},
        {"  ", true, true, "+50",
         Entries{{"glass", SettingValue::boolean(true)}, {"seconds", SettingValue::boolean(true)},
                 {"size", SettingValue::number(50)}},
         "", ""},
        {"red", true, true, "200", std::nullopt, "Background color:", color_error},
        {"#12e0e", true, true, "90", std::nullopt, "Background color:", color_error},
        {"#ff0000", true, true, "200", std::nullopt, "Size, % (50 to 100):", size_error},
        {"#ff0000", true, true, "49", std::nullopt, "Size, % (50 to 100):", size_error},
        {"#ff0000", true, true, "101", std::nullopt, "Size, % (50 to 100):", size_error},
        {"#ff0000", true, true, "75.0", std::nullopt, "Size, % (50 to 100):", size_error},
        {"#ff0000", true, true, "", std::nullopt, "Size, % (50 to 100):", size_error},
        {"#ff0000", true, true, "99999999999", std::nullopt, "Size, % (50 to 100):", size_error},
    };
    for (const auto& c : cases) {
        // Inputs are matched to the rows by position, so this order must follow CLOCK_OPTIONS.
        const std::vector<RowInput> inputs = {c.color, c.seconds, c.glass, c.size};
        const auto result = validate_dialog_inputs(plan, CLOCK_OPTIONS, inputs);
        if (c.map) {
            ASSERT_TRUE(result) << c.color << " " << c.size;
            SettingsMap expected;
            // Comparing whole maps also catches an entry too many, such as a default color that
            // should have been left out.
            for (const auto& [name, value] : *c.map) expected.set(name, value);
            EXPECT_EQ(*result, expected) << c.color << " " << c.size;
        } else {
            ASSERT_FALSE(result) << c.color << " " << c.size;
            EXPECT_EQ(result.error().caption, c.caption);
            EXPECT_EQ(result.error().message, c.message);
            // The focus goes to the failing row's text input.
            EXPECT_EQ(result.error().focus, c.caption == "Background color:" ? 1 : 7);
        }
    }
}

// A drop-down list with nothing selected is no error: OK succeeds and its option is left out of
// the map. The offset of -10 is the lower limit itself, which is allowed.
TEST(ConfigDialogAccept, ComboValuesAndNoSelection) {
    const DialogPlan plan = plan_settings_dialog("P", "1", "c", COMBO_OPTIONS, {});
    const std::vector<RowInput> inputs = {std::string("-10"), std::optional(SettingValue::time_format(TimeFormat::Auto)),
                                          std::optional<SettingValue>(), std::optional(SettingValue::choice("bright"))};
    const auto result = validate_dialog_inputs(plan, COMBO_OPTIONS, inputs);
    ASSERT_TRUE(result);
    // There is no "mood" entry, because that list had no selection. The clock's Auto is stored
    // like any other choice.
    SettingsMap expected;
    expected.set("offset", SettingValue::number(-10));
    expected.set("clock", SettingValue::time_format(TimeFormat::Auto));
    expected.set("other", SettingValue::choice("bright"));
    EXPECT_EQ(*result, expected);
}

}  // namespace
