/*
 * Reads a face's `tessavane` elements into a ClockMetadata, or into one text with the faults
 * found. Parser::run sets the order: options first, because formulas are compiled against their
 * values, then size and bounds from the first metadata element, then the children of all such
 * elements, and last the marker step and the ordering on a fault-free result. The read methods
 * fill shared lists of errors, actions and elements, so one bad child does not stop the next. The
 * free functions at the end read single attributes and hand their errors back to the Parser, which
 * makes report lines of them.
 */
#include "core/src/metadata/parser.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/src/metadata/formula/options.hpp"
#include "core/src/metadata/formula/text_support.hpp"
#include "core/src/metadata/markers.hpp"
#include "core/src/metadata/option_context.hpp"
#include "core/src/svg/bounds.hpp"
#include "core/src/text.hpp"
#include "platform/log/log.hpp"

namespace tessavane::core::metadata {

namespace {

constexpr std::string_view TARGET = "tessavane_core::metadata::parser";
namespace xml = svg::xml;

constexpr ClockTime MIDNIGHT{0, 0, 0, 0};
constexpr double DEFAULT_SIZE_PERCENT = 90;

using Failure = std::unexpected<std::string>;

// Splits at runs of Unicode white space, skipping empty items.
std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> items;
    std::size_t pos = 0;
    std::size_t start = 0;
    // decode_utf8 moves pos past the character, so at marks where that character began. In "a",
    // two spaces, "b", the first space ends the item "a" and sets start to 2; the second finds at
    // equal to start, adds nothing and moves start to 3; "b" is added after the loop.
    while (pos < text.size()) {
        std::size_t at = pos;
        char32_t c = decode_utf8(text, pos);
        if (is_white_space(c)) {
            if (at > start) items.emplace_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() > start) items.emplace_back(text.substr(start));
    return items;
}

std::optional<std::string> attribute_text(xml::Node element, std::string_view name) {
    if (const xml::Attribute* attribute = element.attribute(name)) return std::string(attribute->value());
    return std::nullopt;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// "<name id=\"...\">: " for a report line.
std::string line_prefix(xml::Node element) {
    std::string out = "<" + std::string(element.local_name());
    if (const xml::Attribute* id = element.attribute("id")) {
        out += " id=\"";
        out += id->value();
        out += '"';
    }
    out += ">: ";
    return out;
}

// front() is valid because parse_id_list returns no empty list on success. `several` is the
// caller's wording for the refusal of two or more ids; an id written twice counts as two, since
// repeats are kept.
std::expected<std::string, std::string> one_id(xml::Node element, std::string_view several) {
    auto ids = parse_id_list(element);
    if (!ids) return Failure(std::move(ids.error()));
    if (ids->size() > 1) return Failure(std::string(several));
    return std::move(ids->front());
}

// Serves one run: run moves result_ out, and errors_ is not cleared. It holds references to the
// document and the settings, so both must outlive it.
class Parser {
public:
    Parser(const xml::Document& document, const SettingsMap& settings) : document_(document), settings_(settings) {}

    std::expected<ClockMetadata, std::string> run();

private:
    void read_size(xml::Node first);
    void read_bounds(xml::Node first);
    void read_children();
    std::expected<void, std::string> read_action(xml::Node child);
    std::expected<void, std::string> read_moving(xml::Node child);
    std::expected<void, std::string> read_digital_clock(xml::Node child);
    std::expected<void, std::string> read_part(xml::Node part, const std::string& hour_formula,
                                               const std::string& twelve_test,
                                               const std::optional<FadeDuration>& clock_fade);

    // Reads options_, so it must not be called before run has filled them from the context;
    // evaluation later takes only a time.
    std::expected<ValueExpression, std::string> compile(std::string_view source) const {
        return ValueExpression::compile(source, options_);
    }

    // A formula compiled and run once at midnight: the check that every timed formula of the
    // metadata passes before its value is judged.
    struct TrialRun {
        ValueExpression expr;
        FormulaValue value;
    };
    std::expected<TrialRun, std::string> compile_and_try(std::string_view source) const {
        auto expr = compile(source);
        if (!expr) return Failure(std::move(expr.error()));
        // A formula may compile and still fail when run. The trial brings that failure into the
        // report, whereas evaluation for drawing drops the failure text.
        auto value = expr->evaluate(MIDNIGHT);
        if (!value) return Failure(std::move(value.error()));
        return TrialRun{std::move(*expr), std::move(*value)};
    }
    // The same for the `value` attribute that actions and moving elements need.
    std::expected<TrialRun, std::string> try_value_attribute(xml::Node child) const {
        const xml::Attribute* source = child.attribute("value");
        if (source == nullptr) return Failure(std::string("it needs value"));
        return compile_and_try(source->value());
    }

    const xml::Document& document_;
    const SettingsMap& settings_;
    // Holds the names the face declares and no others; an undeclared user setting has to be read
    // from settings_.
    SettingsMap context_;
    FormulaOptions options_;
    // One entry per faulty size, bounds or child, in reading order; a single entry makes run fail.
    std::vector<std::string> errors_;
    ClockMetadata result_;
};

std::expected<ClockMetadata, std::string> Parser::run() {
    // Faulty options end the parse at once: without the full context the formulas could not be
    // judged, so this report lists no other faults.
    auto options = collect_clock_options(document_);
    if (!options) return Failure(std::move(options.error()));
    context_ = build_option_context(*options, settings_);
    options_ = formula_option_values(context_);

    xml::Node first = find_metadata_element(document_);
    if (first) read_size(first);

    // The context is asked first; a declared option there already carries the user's value if its
    // kind fits. The second lookup goes to the raw settings, so a user's color counts even when
    // the face declares no such option.
    if (auto color = context_.get_color("backgroundcolor")) {
        result_.background_color = *color;
    } else if (auto user = settings_.get_color("backgroundcolor")) {
        result_.background_color = *user;
    }

    if (first) read_bounds(first);
    read_children();

    // Checked before the steps below, because after a fault result_ may lack elements or bounds.
    if (!errors_.empty()) return Failure("Errors in the clock metadata:\n" + join(errors_, "\n"));

    std::string_view svg = document_.text();
    if (needs_marker_step(result_.elements)) {
        if (result_.bounds) {
            // apply_bounds gives a new text that document_ no longer describes, so the marker step
            // gets a null tree with it.
            auto bounded = svg::apply_bounds(svg, *result_.bounds);
            if (!bounded) return Failure(std::move(bounded.error()));
            auto done = resolve_markers(result_.elements, *bounded, nullptr);
            if (!done) return Failure(std::move(done.error()));
        } else {
            // The text is unchanged: the tree read above serves the marker step too.
            auto done = resolve_markers(result_.elements, svg, &document_);
            if (!done) return Failure(std::move(done.error()));
        }
    } else if (result_.bounds) {
        // The rewritten text serves the marker step only, but its failure still ends the parse.
        auto bounded = svg::apply_bounds(svg, *result_.bounds);
        if (!bounded) return Failure(std::move(bounded.error()));
    }
    if (result_.elements.size() >= 2) order_elements(result_.elements, document_);
    return std::move(result_);
}

void Parser::read_size(xml::Node first) {
    const xml::Attribute* attribute = first.attribute("size");
    if (attribute == nullptr) return;
    // One trailing percent sign is cut before compiling, so "80%" and "80" are the same formula;
    // the uncut text is kept for the message.
    std::string_view source = trim(attribute->value());
    if (source.ends_with('%')) source.remove_suffix(1);
    auto fail = [&](std::string message) { errors_.push_back("size: " + std::move(message)); };
    auto trial = compile_and_try(source);
    if (!trial) return fail(std::move(trial.error()));
    auto number = trial->value.is_number();
    if (!number) {
        return fail("size '" + std::string(attribute->value()) + "' must give a number of percent, it gives " +
                    std::string(trial->value.kind_text()));
    }
    // Both branches log and go on: the formula is stored as it is, and size_at limits its value at
    // the time asked for. A size of 5 at midnight is logged here and comes out of size_at as 0.1.
    if (std::isnan(*number)) {
        // Drawn at the default size (the drawing for a time takes NaN so), not at a limit.
        platform::log::warn(TARGET, "Size NaN% at midnight is taken as the default {}%",
                            format_shortest(DEFAULT_SIZE_PERCENT));
    } else if (*number < 10 || *number > 100) {
        platform::log::warn(TARGET, "Size {}% at midnight is taken as the nearest of {}% and {}%",
                            format_shortest(*number), 10, 100);
    }
    result_.size = std::move(trial->expr);
}

void Parser::read_bounds(xml::Node first) {
    const xml::Attribute* attribute = first.attribute("bounds");
    if (attribute == nullptr) return;
    std::string source(attribute->value());
    auto fail = [&](std::string message) { errors_.push_back("bounds: " + std::move(message)); };
    auto expr = compile(source);
    if (!expr) return fail(std::move(expr.error()));
    // Run without a time, unlike the trials at midnight: the bounds are one fixed rect, so a
    // formula that gives no value without a time is refused.
    auto value = expr->formula->evaluate(std::nullopt);
    if (!value) return fail("'" + source + "' must not follow the time");
    const std::string* id = value->if_text();
    if (id == nullptr) {
        return fail("'" + source + "' must give the id of a <rect>, it gives " + std::string(value->kind_text()));
    }
    auto rect = svg::find_bounds_rect(document_.text(), *id);
    if (!rect) return fail(std::move(rect.error()));
    result_.bounds = *rect;
}

void Parser::read_children() {
    // Goes through the whole document, not just the element that gave size and bounds, so a face
    // may spread its children over several `tessavane` elements.
    for (std::size_t i = 0; i < document_.node_count(); ++i) {
        xml::Node node = document_.node(static_cast<xml::NodeId>(i));
        if (!node.is_element("tessavane")) continue;
        for (xml::Node child : node.children()) {
            if (!child.is_element()) continue;
            std::string_view name = child.local_name();
            std::expected<void, std::string> done;
            // Already read by collect_clock_options, before the first formula was compiled.
            if (name == "option") {
                continue;
            } else if (name == "show" || name == "tint" || name == "fill") {
                done = read_action(child);
            } else if (name == "rotate" || name == "sprite") {
                done = read_moving(child);
            } else if (name == "digital-clock") {
                done = read_digital_clock(child);
            } else if (name == "text") {
                done = Failure(
                    "<text> is no longer supported: show a number with <sprite> and a set of frames, see "
                    "clock/create-clock-svg.adoc in the plan repository");
            } else if (name == "element") {
                done = Failure(
                    "the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, "
                    "see clock/create-clock-svg.adoc in the plan repository");
            } else {
                done = Failure(std::string("unknown tag"));
            }
            if (!done) errors_.push_back(line_prefix(child) + done.error());
        }
    }
}

// Checks id, from, value and fade in turn and returns at the first fault, so a child adds at most
// one report line and its action is stored only after passing them all.
std::expected<void, std::string> Parser::read_action(xml::Node child) {
    std::string_view name = child.local_name();
    auto ids = parse_id_list(child);
    if (!ids) return Failure(std::move(ids.error()));
    // For tint this is a stopgap: the branch below replaces it once from is read.
    ActionKind kind = name == "show" ? ActionKind::show() : ActionKind::fill();
    if (name == "tint") {
        std::optional<Color> from;
        if (const xml::Attribute* attribute = child.attribute("from")) from = parse_color(attribute->value());
        if (!from) return Failure(std::string("tint needs from, the color the parts are drawn in, as #rrggbb"));
        kind = ActionKind::tint(*from);
    }
    auto trial = try_value_attribute(child);
    if (!trial) return Failure(std::move(trial.error()));
    const FormulaValue& value = trial->value;
    // The kind is judged by the value at midnight alone. If the formula gives another kind at some
    // other time, evaluate returns none for that time when the result cannot be read as needed.
    bool fits = name == "show" ? value.as_boolean().has_value() : value.as_color().has_value();
    if (!fits) {
        return Failure(std::string("value must be ") + (name == "show" ? "true or false" : "a color") + ", it is " +
                       std::string(value.kind_text()));
    }
    auto fade = parse_fade_attribute(child);
    if (!fade) return Failure(std::move(fade.error()));
    result_.actions.push_back(StyleAction{std::move(*ids), std::move(trial->expr), *fade, kind});
    return {};
}

// After the shared checks rotate returns early and the rest is for sprite. A fade on rotate is
// refused rather than ignored, and a fade on sprite needs at, because the fade is stored in the
// placement, which exists only with at.
std::expected<void, std::string> Parser::read_moving(xml::Node child) {
    bool is_rotate = child.local_name() == "rotate";
    auto id = one_id(child, "it moves one group, id names several");
    if (!id) return Failure(std::move(id.error()));
    if (is_rotate && child.has_attribute("fade")) return Failure(std::string("<rotate> has no fade"));
    auto trial = try_value_attribute(child);
    if (!trial) return Failure(std::move(trial.error()));
    // as_boolean returns an optional, so this asks whether the value reads as a boolean, not
    // whether it is true: false passes.
    if (!trial->value.is_number() && !trial->value.as_boolean()) {
        return Failure("formula '" + trial->expr.source + "' gives " + std::string(trial->value.kind_text()) +
                       ", not a number");
    }
    ValueExpression& expr = trial->expr;
    if (is_rotate) {
        auto center = parse_center_attributes(child);
        if (!center) return Failure(std::move(center.error()));
        ElementTransform::Rotate rotate{std::move(expr), *center, attribute_text(child, "pivot")};
        result_.elements.push_back(ClockElement{std::move(*id), ElementTransform{std::move(rotate)}});
        return {};
    }
    auto glyphs = parse_glyphs_attribute(child);
    if (!glyphs) return Failure(std::move(glyphs.error()));
    std::optional<std::string> at = attribute_text(child, "at");
    if (child.has_attribute("fade") && !at) return Failure(std::string("fade needs at"));
    auto fade = parse_fade_attribute(child);
    if (!fade) return Failure(std::move(fade.error()));
    std::optional<GlyphPlacement> placement;
    // Copies glyphs, which the sprite below takes by move, so the placement has to be built first.
    if (at) placement = GlyphPlacement{*glyphs, std::move(*at), std::nullopt, *fade};
    ElementTransform::Sprite sprite{std::move(expr), std::move(*glyphs), std::move(placement)};
    result_.elements.push_back(ClockElement{std::move(*id), ElementTransform{std::move(sprite)}});
    return {};
}

// Settles 12 or 24 hours and the clock's own fade, then leaves one sprite per part to read_part.
// The parts share one report line, their faults joined with commas. Parts that passed may be in
// result_ by then, but run returns the error and not result_.
std::expected<void, std::string> Parser::read_digital_clock(xml::Node child) {
    std::string format = attribute_text(child, "format").value_or("24");
    auto format_trial = compile_and_try(format);
    if (!format_trial) return Failure(std::move(format_trial.error()));
    auto hours = format_trial->value.is_number();
    if (!hours || (*hours != 12 && *hours != 24)) return Failure("format '" + format + "' must give 12 or 24");

    // The parentheses keep the format together, so that an operator inside it cannot pair with the
    // comparison.
    std::string twelve_test = "(" + format + ") == 12";
    // The test compares kinds strictly: a format of 12.0 or "12" passes the check above yet is not
    // equal to the integer 12. Where the test disagrees with the format's value at midnight, the
    // test and the hour formula are built from the numeral itself, so they agree for every format
    // accepted here.
    bool wants_twelve = *hours == 12;
    auto test = compile(twelve_test);
    std::optional<bool> test_value;
    if (test) {
        if (auto v = test->evaluate(MIDNIGHT)) test_value = v->as_boolean();
    }
    // An empty test_value, left by a test that failed to compile or run, differs from both bools,
    // so it too brings in the numeral. With format 12.0 the test gives false while wants_twelve is
    // true, and it becomes "(12) == 12"; with 24.0 both are false and the test stays.
    if (test_value != wants_twelve) twelve_test = wants_twelve ? "(12) == 12" : "(24) == 12";
    std::string hour_formula = "if(" + twelve_test + ", $hour12, $hour)";

    auto clock_fade = parse_fade_attribute(child);
    if (!clock_fade) return Failure(std::move(clock_fade.error()));

    std::vector<std::string> part_errors;
    for (xml::Node part : child.children()) {
        if (!part.is_element()) continue;
        auto done = read_part(part, hour_formula, twelve_test, *clock_fade);
        if (!done) part_errors.push_back(line_prefix(part) + done.error());
    }
    if (!part_errors.empty()) return Failure(join(part_errors, ", "));
    return {};
}

// Picks the formula by the tag; a value attribute is not looked at. At 17 hours on a 24-hour clock
// the two hour formulas amount to 17 / 10 for the tens and 17 % 10, which is 7, for the units.
std::expected<void, std::string> Parser::read_part(xml::Node part, const std::string& hour_formula,
                                                   const std::string& twelve_test,
                                                   const std::optional<FadeDuration>& clock_fade) {
    std::string_view name = part.local_name();
    std::string formula;
    if (name == "hour1") {
        formula = hour_formula + " / 10";
    } else if (name == "hour2") {
        formula = hour_formula + " % 10";
    } else if (name == "minute1") {
        formula = "$minute / 10";
    } else if (name == "minute2") {
        formula = "$minute % 10";
    } else if (name == "second1") {
        formula = "$second / 10";
    } else if (name == "second2") {
        formula = "$second % 10";
    } else if (name == "ampm") {
        // Uses $hour and not $hour12, so it follows the half of the day: below 1 up to hour 11 (11
        // / 12), 1 or more from hour 12 (12 / 12).
        formula = "$hour / 12";
    } else {
        return Failure(std::string("unknown part"));
    }
    auto id = one_id(part, "it is one group, id names several");
    if (!id) return Failure(std::move(id.error()));
    std::optional<std::string> at = attribute_text(part, "at");
    // Looks at the part's own fade only. A fade inherited from the clock is no error without at;
    // there is then no placement to put it in.
    if (part.has_attribute("fade") && !at) return Failure(std::string("fade needs at"));
    auto glyphs = parse_glyphs_attribute(part);
    if (!glyphs) return Failure(std::move(glyphs.error()));
    auto own_fade = parse_fade_attribute(part);
    if (!own_fade) return Failure(std::move(own_fade.error()));
    // The test asks whether the part has a fade, not how long it is: a part with fade 0 under a
    // clock with fade 300 gets 0.
    std::optional<FadeDuration> fade = *own_fade ? *own_fade : clock_fade;
    auto expr = compile(formula);
    if (!expr) return Failure(std::move(expr.error()));

    std::optional<GlyphPlacement> placement;
    if (at) placement = GlyphPlacement{*glyphs, std::move(*at), std::nullopt, fade};
    // Copies the id, because for ampm the action below needs it as well.
    ClockElement element{*id, ElementTransform{ElementTransform::Sprite{std::move(*expr), std::move(*glyphs),
                                                                        std::move(placement)}}};
    // Pairs the sprite with a show action, so the group is visible only while the twelve-hour test
    // holds. The test is compiled before either push, so a failure leaves no sprite without its
    // action.
    if (name == "ampm") {
        auto test = compile(twelve_test);
        if (!test) return Failure(std::move(test.error()));
        result_.elements.push_back(std::move(element));
        result_.actions.push_back(StyleAction{{std::move(*id)}, std::move(*test), fade, ActionKind::show()});
        return {};
    }
    result_.elements.push_back(std::move(element));
    return {};
}

}  // namespace

std::optional<float> parse_f32(std::string_view text) {
    // The grammar is the formula values' number grammar; its reading also settles the special
    // words and the magnitudes beyond the double range.
    std::optional<double> wide = formula::detail::parse_decimal(text);
    if (!wide) return std::nullopt;
    if (!std::isfinite(*wide)) return static_cast<float>(*wide);
    // The float is rounded from the decimal text itself, not from the double (which would round
    // twice). from_chars takes no '+'.
    std::string_view body = text;
    // front() needs a character; the grammar above has already refused an empty text. The sign is
    // set aside and put back at the end, so the range handling works on magnitudes.
    const bool negative = body.front() == '-';
    if (body.front() == '+' || negative) body.remove_prefix(1);
    float value = 0;
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Beyond the float range there is no float value (converting would be undefined): an
        // infinity. Inside it, a denormal or zero.
        double magnitude = std::fabs(*wide);
        value = magnitude > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                              : static_cast<float>(magnitude);
    } else if (error != std::errc{} || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::expected<xml::Document, std::string> parse_svg_xml(std::string_view svg) {
    auto document = xml::Document::parse(svg);
    if (!document) return Failure("Failed to parse SVG: " + document.error().message);
    return std::move(*document);
}

xml::Node find_metadata_element(const xml::Document& document) {
    for (std::size_t i = 0; i < document.node_count(); ++i) {
        xml::Node node = document.node(static_cast<xml::NodeId>(i));
        if (node.is_element("tessavane")) return node;
    }
    return {};
}

// A success holds at least one id, since an attribute of white space alone gives the same error as
// a missing one.
std::expected<std::vector<std::string>, std::string> parse_id_list(xml::Node element) {
    std::vector<std::string> ids;
    if (const xml::Attribute* attribute = element.attribute("id")) ids = split_white_space(attribute->value());
    if (ids.empty()) return Failure(std::string("it needs id"));
    return ids;
}

// The outer layer carries the error, the inner one tells an absent fade from a given one, so a
// fade of "0" is a present fade of 0 and not none.
std::expected<std::optional<FadeDuration>, std::string> parse_fade_attribute(xml::Node element) {
    const xml::Attribute* attribute = element.attribute("fade");
    if (attribute == nullptr) return std::optional<FadeDuration>{};
    auto ms = parse_integer<std::uint64_t>(trim(attribute->value()));
    if (!ms) {
        return Failure("fade must be a whole number of milliseconds, got '" + std::string(attribute->value()) + "'");
    }
    return std::optional<FadeDuration>{FadeDuration::from_milliseconds(*ms)};
}

std::expected<std::string, std::string> parse_glyphs_attribute(xml::Node element) {
    if (auto glyphs = attribute_text(element, "glyphs")) return std::move(*glyphs);
    return Failure(std::string("glyphs, the prefix of the frames, is missing"));
}

std::expected<std::optional<PointF>, std::string> parse_center_attributes(xml::Node element) {
    // An absent attribute leaves its slot empty and is judged after the loop, so a bad number is
    // reported before a missing partner.
    std::optional<float> coordinate[2];
    const char* names[2] = {"center-x", "center-y"};
    for (int i = 0; i < 2; ++i) {
        const xml::Attribute* attribute = element.attribute(names[i]);
        if (attribute == nullptr) continue;
        coordinate[i] = parse_f32(trim(attribute->value()));
        // NaN or an infinity would make the hand vanish without a word: refused like any non-number.
        if (!coordinate[i] || !std::isfinite(*coordinate[i])) {
            return Failure(std::string(names[i]) + " must be a number, got '" + std::string(attribute->value()) + "'");
        }
    }
    if (coordinate[0] && coordinate[1]) return std::optional<PointF>{PointF{*coordinate[0], *coordinate[1]}};
    if (!coordinate[0] && !coordinate[1]) return std::optional<PointF>{};
    return Failure(std::string("center-x and center-y must be given together"));
}

std::expected<ClockMetadata, std::string> parse_clock_metadata(const xml::Document& document,
                                                               const SettingsMap& settings) {
    return Parser(document, settings).run();
}

std::expected<ClockMetadata, std::string> parse_clock_metadata(std::string_view svg, const SettingsMap& settings) {
    auto document = parse_svg_xml(svg);
    if (!document) return Failure(std::move(document.error()));
    return parse_clock_metadata(*document, settings);
}

}  // namespace tessavane::core::metadata
