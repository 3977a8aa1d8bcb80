// Every reader of user text over arbitrary bytes: none may crash, throw or read past the input,
// and what they accept must keep its invariants.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/settings/map.hpp"
#include "core/src/text.hpp"
#include "platform/locale/locale.hpp"
#include "platform/log/log.hpp"
#include "tests/fuzz/check.hpp"
#include "windows/src/options.hpp"

using namespace tessavane::core;

using tessavane::test::check;

namespace {

constexpr OptionChoice MODES[] = {{"dim", "Dim"}, {"bright", "Bright"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string_view trimmed = trim(text);
    // The result must be a view into the input itself, even when it is empty; a view of some other
    // empty string would fail here.
    check(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    check(trim(trimmed) == trimmed);
    const std::string valid = to_valid_utf8(text);
    check(is_valid_utf8(valid));
    // Conversion leaves the text alone exactly when it was valid already; a valid text that
    // changes and a broken one that stays both fail.
    check(is_valid_utf8(text) == (valid == text));
    std::string reencoded;
    // Decoding must replace broken bytes just as to_valid_utf8 does, or the two results differ.
    for (const char32_t c : decode_utf8_all(text)) append_utf8(reencoded, c);
    check(reencoded == valid);
    escape_debug(text);

    // The shortest text of a number must read back as the same double. NaN is unequal to itself,
    // so accepting one would fail here.
    if (const auto number = parse_double(text)) check(parse_double(format_shortest(*number)) == *number);
    // Whatever reads as an integer must read as a double too, as the second result is dereferenced
    // unchecked. The integer is converted to double for the comparison, so 9007199254740993
    // matches although a double holds it as 9007199254740992.
    if (const auto number = parse_integer<std::int64_t>(text)) check(*number == *parse_double(text));
    if (const auto color = parse_color(text)) check(parse_color(format_color(*color)) == *color);
    if (const auto number = parse_whole_number(text)) check(parse_whole_number(std::to_string(*number)) == *number);
    if (const auto word = parse_word(text)) check(parse_word(*word) == *word);
    if (const auto format = parse_time_format(text)) check(parse_time_format(time_format_text(*format)) == *format);

    // One option of each kind. A kind may refuse the text, but a value it accepts must be of that
    // same kind.
    const OptionKind kinds[] = {BooleanOption{true}, ColorOption{}, TimeFormatOption{}, NumberOption{90, 50, 100},
                                ChoiceOption{"dim", MODES}};
    for (const OptionKind& kind : kinds) {
        if (const auto value = kind.parse_value(text)) {
            check(value->kind() == kind.kind());
            value->fmt_debug();
        }
    }
    SettingValue::choice(std::string(text)).fmt_debug();

    // The bytes cut at NULs as a command line, and as a time pattern.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Runs one step past the last byte so that the piece after the last NUL is added as well: "a",
    // NUL, NUL, "b" gives "a", "" and "b", and an empty input gives one empty argument.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            arguments.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    {
        tessavane::platform::log::Capture capture;
        const SettingsMap overrides = parse_option_arguments(arguments, tessavane::host::CLOCK_OPTIONS);
        // Whatever the arguments say, no name outside these four may get into the overrides.
        for (const auto& [name, value] : overrides) check(name == "backgroundcolor" || name == "seconds" ||
                                                          name == "glass" || name == "size");
    }
    // The same bytes serve as both arguments; the result is dropped, as the call just has to
    // return.
    tessavane::platform::locale::translate_time_pattern(text, text);
    return 0;
}
