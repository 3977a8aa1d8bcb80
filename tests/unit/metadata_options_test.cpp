// Declared options and the option context with the user's settings.
#include "core/src/metadata/option_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/metadata/builtin_clock.hpp"
#include "platform/log/log.hpp"

namespace {

using namespace tessavane::core;
using namespace tessavane::core::metadata;
namespace xml = tessavane::core::svg::xml;
namespace log = tessavane::platform::log;

// Takes well-formed XML. The check is an EXPECT because the ASSERT macros return without a value
// and so cannot stand in a function that returns a document.
xml::Document read(const std::string& text) {
    auto document = xml::Document::parse(text);
    EXPECT_TRUE(document.has_value()) << text;
    return std::move(*document);
}

// Wraps children in a minimal drawing with one tessavane element. The text is pasted in as markup,
// so quotes and the like inside attribute values must already be written as XML entities.
std::string face(const std::string& children) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"><metadata><tessavane>" + children +
           "</tessavane></metadata></svg>";
}

// The first option element of a face made of this one element.
std::expected<ClockOption, std::string> read_option(const std::string& element) {
    xml::Document document = read(face(element));
    // Node ids are taken as running from 0 to node_count() - 1, so a plain count visits the whole
    // document without walking the tree.
    for (std::size_t i = 0; i < document.node_count(); ++i) {
        xml::Node node = document.node(static_cast<xml::NodeId>(i));
        if (node.is_element("option")) return parse_option_element(node);
    }
    // The failure is recorded here; the empty error below merely satisfies the return type.
    ADD_FAILURE() << "no option in " << element;
    return std::unexpected(std::string());
}

// The kind of a value follows from its text alone: true or false, # with six hex digits, a whole
// number that fits a signed 32-bit integer, or else a word of letters, digits and underscores.
TEST(OptionElement, ReadsEachKindOfValue) {
    struct Case {
        const char* element;
        ClockOption expected;
    };
    // 2147483648 is one above the largest signed 32-bit integer, so it is no number, but its
    // digits still form a word and it becomes a choice. #012E0E splits into the bytes 1, 46 and
    // 14. Space around a value is dropped (" false" with a tab reads as false), while a name keeps
    // its spaces and may even be empty.
    const Case cases[] = {
        {R"(<option name="glass" value="true"/>)", {"glass", SettingValue::boolean(true)}},
        {"<option name=\"glass\" value=\" false\t\"/>", {"glass", SettingValue::boolean(false)}},
        {R"(<option name="size" value="90"/>)", {"size", SettingValue::number(90)}},
        {R"(<option name="bg" value="#012E0E"/>)", {"bg", SettingValue::color(Color{1, 46, 14})}},
        {R"(<option name="look" value="dim_2"/>)", {"look", SettingValue::choice("dim_2")}},
        {R"(<option name="n" value="-5"/>)", {"n", SettingValue::number(-5)}},
        {R"(<option name="n" value="007"/>)", {"n", SettingValue::number(7)}},
        {R"(<option name="n" value="2147483648"/>)", {"n", SettingValue::choice("2147483648")}},
        {R"(<option name=" spaced " value="1"/>)", {" spaced ", SettingValue::number(1)}},
        {R"(<option name="" value="1"/>)", {"", SettingValue::number(1)}},
    };
    for (const Case& c : cases) {
        auto option = read_option(c.element);
        // Stops before the dereference below. The streamed error() is evaluated only when the
        // assertion fails, so it is not asked of a good option.
        ASSERT_TRUE(option.has_value()) << c.element << ": " << option.error();
        EXPECT_EQ(*option, c.expected) << c.element;
    }
}

TEST(OptionElement, RefusesWithTheMessageOfTheFirstFailingCheck) {
    // The checks run in the order name, value, form of the value. A prefixed xlink:name does not
    // count as name. -2147483649 is refused where 2147483648 was taken as a word, since a minus
    // sign cannot stand in a word. The message shows the value untrimmed, with quotes and
    // backslashes escaped.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<option value="1"/>)", "<option> has no name"},
        {R"(<option name="x"/>)", "<option name=\"x\"> has no value"},
        {R"(<option xlink:name="x" value="1" xmlns:xlink="http://www.w3.org/1999/xlink"/>)", "<option> has no name"},
        {R"(<option name="x" value="True"/>)",
         "<option name=\"x\">: value \"True\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value="1.5"/>)",
         "<option name=\"x\">: value \"1.5\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value="dark-mode"/>)",
         "<option name=\"x\">: value \"dark-mode\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value=""/>)",
         "<option name=\"x\">: value \"\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value="-2147483649"/>)",
         "<option name=\"x\">: value \"-2147483649\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value="#12345"/>)",
         "<option name=\"x\">: value \"#12345\" must be true, false, #rrggbb, a whole number or a word"},
        {R"(<option name="x" value=" a&quot;b\ "/>)",
         "<option name=\"x\">: value \" a\\\"b\\\\ \" must be true, false, #rrggbb, a whole number or a word"},
    };
    for (const auto& [element, message] : cases) {
        auto option = read_option(element);
        ASSERT_FALSE(option.has_value()) << element;
        EXPECT_EQ(option.error(), message) << element;
    }
}

TEST(CollectOptions, TakesOptionChildrenOfEveryMetadataElementOnly) {
    // Options count when they are direct children of a tessavane element, wherever that element
    // stands and whatever prefix it has: a, b and c qualify. The others sit beside a tessavane
    // element, directly in metadata, or deeper inside show or g, and are passed over without an
    // error.
    xml::Document document = read(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:t=\"urn:t\">"
        "<option name=\"outside\" value=\"1\"/>"
        "<metadata><option name=\"in_metadata\" value=\"1\"/>"
        "<tessavane><option name=\"a\" value=\"1\"/><show><option name=\"nested\" value=\"1\"/></show>"
        "<g><option name=\"deeper\" value=\"1\"/></g></tessavane></metadata>"
        "<t:tessavane><t:option name=\"b\" value=\"true\"/></t:tessavane>"
        "<g><tessavane><option name=\"c\" value=\"x\"/></tessavane></g></svg>");
    auto options = collect_clock_options(document);
    ASSERT_TRUE(options.has_value()) << options.error();
    // The result keeps document order, across the three tessavane elements as well.
    std::vector<ClockOption> expected = {
        {"a", SettingValue::number(1)}, {"b", SettingValue::boolean(true)}, {"c", SettingValue::choice("x")}};
    EXPECT_EQ(*options, expected);
}

TEST(CollectOptions, ReportsEveryOptionErrorInDocumentOrder) {
    // A bad option does not stop the collection. Two nameless options give two identical lines, so
    // messages are not merged, and the good option and the show between them add nothing.
    xml::Document document = read(face(R"(<option value="1"/><option name="ok" value="1"/><option value="2"/>)"
                                       R"(<show/><option name="bad" value="1.5"/>)"));
    auto options = collect_clock_options(document);
    ASSERT_FALSE(options.has_value());
    EXPECT_EQ(options.error(),
              "Errors in the clock metadata:\n"
              "<option> has no name\n"
              "<option> has no name\n"
              "<option name=\"bad\">: value \"1.5\" must be true, false, #rrggbb, a whole number or a word");
}

TEST(ApplyUserSetting, TakesFittingKindsAndWarnsForTheOthers) {
    // These are the columns of the take table; their order must match it.
    const SettingValue declared[] = {SettingValue::boolean(true), SettingValue::color(Color{1, 2, 3}),
                                     SettingValue::number(90), SettingValue::choice("dim")};
    // These are the rows of the take table, in the order its row comments give.
    const SettingValue user[] = {SettingValue::boolean(false), SettingValue::color(Color{4, 5, 6}),
                                 SettingValue::time_format(TimeFormat::Hours12), SettingValue::number(75),
                                 SettingValue::choice("bright")};
    // take[user][declared]
    const bool take[5][4] = {
        {true, false, false, false},   // Boolean
        {false, true, false, false},   // Color
        {false, false, true, false},   // TimeFormat 12/24
        {false, false, true, false},   // Number
        {true, true, true, true},      // Choice
    };
    for (int u = 0; u < 5; ++u) {
        for (int d = 0; d < 4; ++d) {
            SettingsMap settings;
            settings.set("opt", user[u]);
            log::Capture capture;
            // Option name and resulting value come back as a pair, ready to be stored in a
            // context.
            auto [name, value] = apply_user_setting(ClockOption{"opt", declared[d]}, settings);
            EXPECT_EQ(name, "opt");
            std::string where = user[u].fmt_debug() + " over " + declared[d].fmt_debug();
            if (take[u][d]) {
                // An accepted setting comes through as it is: Hours12 over Number(90) stays a time
                // format and is not turned into the number 12.
                EXPECT_EQ(value, user[u]) << where;
                EXPECT_TRUE(capture.records().empty()) << where;
            } else {
                // A refused setting leaves the declared value in place and writes one warning that
                // names both values.
                EXPECT_EQ(value, declared[d]) << where;
                std::vector<log::Record> expected = {
                    {log::Level::Warn, "tessavane_core::metadata::parser",
                     "Setting opt = " + user[u].fmt_debug() + " ignored: the clock declares it as " +
                         declared[d].fmt_debug()}};
                EXPECT_EQ(capture.records(), expected) << where;
            }
        }
    }
}

TEST(ApplyUserSetting, AutoTimeFormatAndAbsentSetting) {
    // Auto is refused even over a number, which would take 12 or 24. Over the boolean it gives
    // this same message and not the one about kinds, so auto is tested before the kinds are
    // compared.
    for (const SettingValue& declared : {SettingValue::boolean(true), SettingValue::number(24)}) {
        SettingsMap settings;
        settings.set("format", SettingValue::time_format(TimeFormat::Auto));
        log::Capture capture;
        auto entry = apply_user_setting(ClockOption{"format", declared}, settings);
        EXPECT_EQ(entry.second, declared);
        std::vector<log::Record> expected = {
            {log::Level::Warn, "tessavane_core::metadata::parser",
             "Setting format = auto ignored: the settings give the time format of the system in its place"}};
        EXPECT_EQ(capture.records(), expected);
    }
    log::Capture capture;
    SettingsMap settings;
    // A setting under another name must not touch the option; a missing setting is normal and
    // stays silent.
    settings.set("other", SettingValue::number(3));
    auto entry = apply_user_setting(ClockOption{"size", SettingValue::number(90)}, settings);
    EXPECT_EQ(entry.second, SettingValue::number(90));
    EXPECT_TRUE(capture.records().empty());
}

TEST(OptionContext, BuiltInFaceWithUserSettings) {
    xml::Document document = read(std::string(BUILTIN_CLOCK_SVG));
    auto options = collect_clock_options(document);
    ASSERT_TRUE(options.has_value()) << options.error();
    SettingsMap user;
    user.set("seconds", SettingValue::boolean(false));
    user.set("size", SettingValue::number(75));
    user.set("backgroundcolor", SettingValue::color(Color{0, 0, 0}));
    // The face declares no option of this name, so it must be absent from the context below, and
    // dropping it gives no warning.
    user.set("undeclared", SettingValue::number(1));
    log::Capture capture;
    SettingsMap context = build_option_context(*options, user);
    SettingsMap expected;
    expected.set("glass", SettingValue::boolean(true));
    expected.set("seconds", SettingValue::boolean(false));
    // The user sets neither color nor glass, so the values declared in the built-in face show
    // through.
    expected.set("color", SettingValue::color(Color{51, 204, 51}));
    expected.set("backgroundcolor", SettingValue::color(Color{0, 0, 0}));
    expected.set("size", SettingValue::number(75));
    EXPECT_EQ(context, expected);
    EXPECT_TRUE(capture.records().empty());
}

TEST(OptionContext, LastDeclarationWinsAndEveryDeclarationIsChecked) {
    // With a name declared twice, the later value replaces the earlier one, so 50 wins over 90.
    std::vector<ClockOption> options = {{"size", SettingValue::number(90)}, {"size", SettingValue::number(50)}};
    EXPECT_EQ(build_option_context(options, SettingsMap{}).get("size"), SettingValue::number(50));

    SettingsMap user;
    // A boolean fits neither number, so both declarations refuse it and warn in their own order,
    // and the last declared value is what remains.
    user.set("size", SettingValue::boolean(true));
    log::Capture capture;
    SettingsMap context = build_option_context(options, user);
    EXPECT_EQ(context.get("size"), SettingValue::number(50));
    // An ASSERT, since the lines below index into the list.
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].message,
              "Setting size = Boolean(true) ignored: the clock declares it as Number(90)");
    EXPECT_EQ(capture.records()[1].message,
              "Setting size = Boolean(true) ignored: the clock declares it as Number(50)");

    // 20 fits both declarations and replaces each, so the user's value also beats the last
    // declared one.
    user.set("size", SettingValue::number(20));
    EXPECT_EQ(build_option_context(options, user).get("size"), SettingValue::number(20));
}

}  // namespace
