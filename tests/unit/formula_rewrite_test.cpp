#include <gtest/gtest.h>

#include "core/src/metadata/formula/rewrite.hpp"

namespace tessavane::core::formula {
namespace {

struct RewriteCase {
    const char* source;
    const char* rewritten;
};

class RewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, RewritesToEvaluatorText) {
    EXPECT_EQ(rewrite_formula(GetParam().source), GetParam().rewritten) << "source: " << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(
    Formulas, RewriteTest,
    testing::Values(
        // Variables: $ followed by the longest run of letters, digits, '_' and ':'.
        RewriteCase{"$hour * 30 + $minute * 0.5", "__hour * 30 + __minute * 0.5"},
        RewriteCase{"$", "__"},
        RewriteCase{"$ + 1", "__ + 1"},
        RewriteCase{"$a:b_2-1", "__a:b_2-1"},
        RewriteCase{"$hour12", "__hour12"},
        RewriteCase{"$$x", "____x"},
        RewriteCase{"$and", "__and"},
        // Operator words get a blank on each side; the source's own blanks stay.
        RewriteCase{"$seconds and not $glass", "__seconds  and   not  __glass"},
        RewriteCase{"a or b", "a  or  b"},
        RewriteCase{"1 lt 2 le 3 gt 4 ge 5", "1  lt  2  le  3  gt  4  ge  5"},
        RewriteCase{"$x or1", "__x or1"},
        RewriteCase{"1or 2", "1 or  2"},
        RewriteCase{"x_or", "x_or"},
        RewriteCase{"_or", "_ or "},
        RewriteCase{"OR And order android", "OR And order android"},
        RewriteCase{"not:x", "not:x"},
        RewriteCase{"(not$a)", "( not __a)"},
        // Colour literals: exactly six letters or digits that are hexadecimal.
        RewriteCase{"mix(#FF0000, $color, 0.5)", "mix(\"#ff0000\", __color, 0.5)"},
        RewriteCase{"#AbCdEf", "\"#abcdef\""},
        RewriteCase{"#fff", "#fff"},
        RewriteCase{"#ff880080", "#ff880080"},
        RewriteCase{"#gggggg", "#gggggg"},
        RewriteCase{"#ff0000_x", "\"#ff0000\"_x"},
        RewriteCase{"#", "#"},
        RewriteCase{"##ff0000", "#\"#ff0000\""},
        // Text literals are copied untouched, escapes included.
        RewriteCase{"\"a and #ff0000 $x\"", "\"a and #ff0000 $x\""},
        RewriteCase{"\"say \\\"or\\\" $x\" + $y", "\"say \\\"or\\\" $x\" + __y"},
        RewriteCase{"\"a\\\\\" or $b", "\"a\\\\\"  or  __b"},
        RewriteCase{"\"open $x", "\"open $x"},
        // Comments are rewritten like anything else; a quote inside one opens a literal.
        RewriteCase{"/* $x and */ 1", "/* __x  and  */ 1"},
        RewriteCase{"1 // \" $x", "1 // \" $x"},
        // Non-ASCII characters pass through.
        RewriteCase{"\"Größe\" + ünd and $ä", "\"Größe\" + ünd  and  __ä"},
        RewriteCase{"", ""}));

TEST(ReadIdentifier, TakesTheLongestWordFromThePosition) {
    const struct {
        const char* source;
        std::size_t pos;
        const char* word;
    } cases[] = {
        {"$hour*2", 1, "hour"},
        {"math::sqrt(2)", 0, "math::sqrt"},
        {"a_1:b c", 0, "a_1:b"},
        {"$ x", 1, ""},
        {"$", 1, ""},
        {"x-y", 2, "y"},
        {"$ä", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_identifier(c.source, c.pos), c.word) << c.source << " at " << c.pos;
    }
}

}  // namespace
}  // namespace tessavane::core::formula
