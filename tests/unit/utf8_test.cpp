// The platform's UTF-8 module: decoding with replacement, validity and repair, encoding, and the
// fault each ill-formed sequence is read as.
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tessavane::platform::text;

namespace {

struct DecodeCase {
    std::string bytes;
    std::u32string code_points;
};

TEST(Utf8, DecodesWellFormedAndReplacesIllFormedSequences) {
    const DecodeCase cases[] = {
        {"", U""},
        {"abc", U"abc"},
        {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
        {"\xC2\xA0", U"\u00A0"},
        {"\xE2\x80\xA8", U"\u2028"},
        {"\xF0\x9F\x95\x90", U"\U0001F550"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        // Stray continuation bytes, each replaced on its own.
        {"\x80\xBF", U"\uFFFD\uFFFD"},
        // Overlong forms.
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        // Surrogate U+D800 and a value above U+10FFFF.
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Truncated sequences: the maximal prefix is one replacement, the next byte reads again.
        {"\xE2\x80", U"\uFFFD"},
        {"\xE2\x80x", U"\uFFFDx"},
        {"\xF0\x9F\x95", U"\uFFFD"},
        {"\xFF\xFEz", U"\uFFFD\uFFFDz"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decode_utf8_all(c.bytes), c.code_points) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, ValidityAndRepair) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xEF\xBF\xBD"));  // a genuine U+FFFD is valid
    EXPECT_FALSE(is_valid_utf8("h\xC3llo"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_EQ(to_valid_utf8("a\xC3" "b\xF0\x9F\x95\x90"), "a\xEF\xBF\xBD" "b\xF0\x9F\x95\x90");
}

TEST(Utf8, EncodesEveryLengthAndReplacesInvalidCodePoints) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'A', "A"},
        {0x00E9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F550, "\xF0\x9F\x95\x90"},
        {0xD800, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [code_point, bytes] : cases) {
        std::string out;
        append_utf8(out, code_point);
        EXPECT_EQ(out, bytes) << static_cast<std::uint32_t>(code_point);
    }
}

struct ReadCase {
    std::string bytes;
    Utf8Fault fault;
    std::size_t length;
};

TEST(Utf8, ReadsTheFaultAndTheMaximalIllFormedPrefix) {
    const ReadCase cases[] = {
        {"A", Utf8Fault::None, 1},
        {"\xC3\xA9", Utf8Fault::None, 2},
        {"\xEF\xBF\xBD", Utf8Fault::None, 3},
        {"\xF4\x8F\xBF\xBF", Utf8Fault::None, 4},
        {"\x80", Utf8Fault::BadByte, 1},
        {"\xC0\xAF", Utf8Fault::BadByte, 1},
        {"\xF5\x80\x80\x80", Utf8Fault::BadByte, 1},
        {"\xE2\x41\x41", Utf8Fault::BadByte, 1},
        // A missing continuation byte counts before the overlong form it would start.
        {"\xE0\x80\x41", Utf8Fault::BadByte, 1},
        {"\xE0\x80\xAF", Utf8Fault::Overlong, 1},
        {"\xF0\x8F\xBF\xBF", Utf8Fault::Overlong, 1},
        {"\xF4\x90\x80\x80", Utf8Fault::Overlong, 1},
        {"\xED\xA0\x80", Utf8Fault::Surrogate, 1},
        // Cut short by the end of the text, whatever the bytes that are there.
        {"\xE2\x80", Utf8Fault::Truncated, 2},
        {"\xF0\x9F\x95", Utf8Fault::Truncated, 3},
        {"\xE2\x41", Utf8Fault::Truncated, 1},
        {"\xED\xA0", Utf8Fault::Truncated, 1},
    };
    for (const ReadCase& c : cases) {
        const Utf8Sequence sequence = read_utf8(c.bytes, 0);
        EXPECT_EQ(sequence.fault, c.fault) << testing::PrintToString(c.bytes);
        EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.bytes);
        if (c.fault != Utf8Fault::None) {
            EXPECT_EQ(sequence.code_point, REPLACEMENT_CHARACTER);
        }
    }
    EXPECT_EQ(read_utf8("x\xF0\x9F\x95\x90", 1).code_point, U'\U0001F550');
}

}  // namespace
