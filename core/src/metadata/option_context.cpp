/*
 * Turns the `option` elements of a face into typed values and lays the user's settings over them.
 * Work goes in two passes: collect_clock_options reads the elements into a list or one joined
 * error report, and build_option_context takes such a list with the user's map and settles one
 * entry per name. The choice between user and declared value sits in decide, which compares kinds
 * and not ranges. The declarations drive the second pass, so a user setting without one never
 * enters the context.
 */
#include "core/src/metadata/option_context.hpp"

#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core::metadata {

namespace {

constexpr std::string_view TARGET = "tessavane_core::metadata::parser";
namespace xml = svg::xml;

// Take uses the user's value; the other three keep the declared one and differ in what is logged.
enum class Decision { Keep, Take, Warn, AutoWarn };

// For example, a 24-hour time format over a declared number 12 is taken, while the same format
// over a declared word is ignored with a warning; a user's word replaces even a declared color.
Decision decide(const SettingValue& declared, const SettingValue& user) {
    using Kind = SettingValue::Kind;
    switch (user.kind()) {
        case Kind::Choice:
            return Decision::Take;
        case Kind::TimeFormat:
            if (user.time_format_value() == TimeFormat::Auto) return Decision::AutoWarn;
            return declared.kind() == Kind::Number ? Decision::Take : Decision::Warn;
        case Kind::Boolean:
        case Kind::Color:
        case Kind::Number:
            return declared.kind() == user.kind() ? Decision::Take : Decision::Warn;
    }
    // Reached when no case names the user's kind; the declared value then stays, without a log
    // line.
    return Decision::Keep;
}

}  // namespace

std::expected<ClockOption, std::string> parse_option_element(xml::Node option) {
    const xml::Attribute* name = option.attribute("name");
    if (name == nullptr) return std::unexpected(std::string("<option> has no name"));
    const xml::Attribute* value = option.attribute("value");
    if (value == nullptr) {
        return std::unexpected("<option name=\"" + std::string(name->value()) + "\"> has no value");
    }
    std::string_view text = trim(value->value());
    ClockOption result{std::string(name->value()), SettingValue::boolean(false)};
    // The two fixed words are tested before the word reading, so that they become booleans and not
    // choices.
    if (text == "false") return result;
    if (text == "true") {
        result.value = SettingValue::boolean(true);
        return result;
    }
    // A text that starts with # but is no color is not refused here; it goes on to the number and
    // word readings.
    if (text.starts_with('#')) {
        if (auto color = parse_color(text)) {
            result.value = SettingValue::color(*color);
            return result;
        }
    }
    if (auto number = parse_whole_number(text)) {
        result.value = SettingValue::number(*number);
        return result;
    }
    if (auto word = parse_word(text)) {
        result.value = SettingValue::choice(std::move(*word));
        return result;
    }
    return std::unexpected("<option name=\"" + std::string(name->value()) + "\">: value " + escape_debug(value->value()) +
                           " must be true, false, #rrggbb, a whole number or a word");
}

std::expected<std::vector<ClockOption>, std::string> collect_clock_options(const xml::Document& document) {
    std::vector<ClockOption> options;
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < document.node_count(); ++i) {
        xml::Node node = document.node(static_cast<xml::NodeId>(i));
        if (!node.is_element("tessavane")) continue;
        for (xml::Node child : node.children()) {
            if (!child.is_element("option")) continue;
            auto option = parse_option_element(child);
            if (option) {
                options.push_back(std::move(*option));
            } else {
                errors.push_back(std::move(option.error()));
            }
        }
    }
    // One faulty option discards the good ones as well: the result is the full list or a report,
    // never both.
    if (!errors.empty()) {
        std::string report = "Errors in the clock metadata:\n";
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i > 0) report += '\n';
            report += errors[i];
        }
        return std::unexpected(std::move(report));
    }
    return options;
}

std::pair<std::string, SettingValue> apply_user_setting(const ClockOption& option, const SettingsMap& user) {
    auto setting = user.get(option.name);
    if (!setting) return {option.name, option.value};
    switch (decide(option.value, *setting)) {
        case Decision::Take:
            return {option.name, std::move(*setting)};
        case Decision::Warn:
            platform::log::warn(TARGET, "Setting {} = {} ignored: the clock declares it as {}", option.name,
                                setting->fmt_debug(), option.value.fmt_debug());
            break;
        case Decision::AutoWarn:
            platform::log::warn(TARGET,
                                "Setting {} = auto ignored: the settings give the time format of the system in "
                                "its place",
                                option.name);
            break;
        case Decision::Keep:
            break;
    }
    return {option.name, option.value};
}

SettingsMap build_option_context(std::span<const ClockOption> options, const SettingsMap& user) {
    SettingsMap context;
    for (const ClockOption& option : options) {
        auto [name, value] = apply_user_setting(option, user);
        context.set(name, std::move(value));
    }
    return context;
}

}  // namespace tessavane::core::metadata
