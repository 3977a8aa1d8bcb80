/*
 * Checks two steps that can follow each other: reading a rectangle with a given id from an SVG
 * text, and writing a rectangle into the root's start tag as viewBox, width and height.
 * find_bounds_rect returns a BoundsRect or an error that names the id, and apply_bounds takes a
 * BoundsRect and returns a whole new text. Both report an unreadable text with the same opening
 * words. The numbers written are in the shortest decimal form, which has a test of its own, and no
 * state is shared between the calls.
 */
#include "core/src/svg/bounds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace tessavane::core::svg;

namespace {

std::string face(std::string_view body) {
    // The root has no size and no transform, so the body alone decides the result.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(body) + "</svg>";
}

}  // namespace

// A transform is refused for being present, whatever it does: translate(0), scale(1) and even an
// empty attribute count, on the rectangle itself or on a group around it. Quotes and backslashes
// in the id are escaped in the message.
TEST(BoundsRect, FindAndRead) {
    struct Case {
        std::string body;
        std::string_view id;
        // The type held here tells the outcome: a rectangle for success, a string for the exact
        // error text.
        std::variant<BoundsRect, std::string> expected;
    };
    // A missing x or y counts as 0, while a missing width or height is an error. Spaces around a
    // number, a leading + and an exponent are accepted, so ' 30 ' is 30 and 4e1 is 40. Units,
    // percent signs and hexadecimal are not. Out-of-range values fall into two groups: 1e39 is too
    // large for a float and is refused as a number, while 1e-50 becomes 0 and fails the later
    // check of the sizes.
    const Case cases[] = {
        {"<rect id='b' x='1.5' y='-2' width='300' height='400'/>", "b", BoundsRect{1.5f, -2, 300, 400}},
        {"<rect id='b' width=' 30 ' height='4e1'/>", "b", BoundsRect{0, 0, 30, 40}},
        {"<rect id='b' x='+.5' y='5.' width='1E2' height='7'/>", "b", BoundsRect{0.5f, 5, 100, 7}},
        {"<g><rect id='b' width='1' height='1'/></g>", "b", BoundsRect{0, 0, 1, 1}},
        {"<rect id='b' width='10'/>", "b", "bounds \"b\" needs height as a plain number"},
        {"<rect id='b' width='10px' height='1'/>", "b", "bounds \"b\" needs width as a plain number"},
        {"<rect id='b' x='5%' width='1' height='1'/>", "b", "bounds \"b\" needs x as a plain number"},
        {"<rect id='b' x='' width='1' height='1'/>", "b", "bounds \"b\" needs x as a plain number"},
        {"<rect id='b' x='1 2' width='1' height='1'/>", "b", "bounds \"b\" needs x as a plain number"},
        {"<rect id='b' x='0x10' width='1' height='1'/>", "b", "bounds \"b\" needs x as a plain number"},
        // NaN and infinity read as numbers but never make a rectangle.
        {"<rect id='b' x='nan' width='1' height='1'/>", "b", "bounds \"b\" needs x as a plain number"},
        {"<rect id='b' y='-Infinity' width='1' height='1'/>", "b", "bounds \"b\" needs y as a plain number"},
        {"<rect id='b' width='inf' height='1'/>", "b", "bounds \"b\" needs width as a plain number"},
        {"<rect id='b' width='1' height='1e39'/>", "b", "bounds \"b\" needs height as a plain number"},
        {"<rect id='b' width='1' height='NaN'/>", "b", "bounds \"b\" needs height as a plain number"},
        // Sizes are checked after all four numbers have read.
        {"<rect id='b' width='0' height='x'/>", "b", "bounds \"b\" needs height as a plain number"},
        {"<rect id='b' width='0' height='1'/>", "b", "bounds \"b\" must have a width and a height"},
        {"<rect id='b' width='1' height='-1'/>", "b", "bounds \"b\" must have a width and a height"},
        {"<rect id='b' width='1' height='1e-50'/>", "b", "bounds \"b\" must have a width and a height"},
        {"<g transform='translate(0)'><rect id='b' width='1' height='1'/></g>", "b", "bounds \"b\" must not be transformed"},
        {"<rect id='b' transform='scale(1)' width='1' height='1'/>", "b", "bounds \"b\" must not be transformed"},
        {"<g id='b'/>", "b", "bounds \"b\" must be a <rect>"},
        {"<path id='b'/>", "b", "bounds \"b\" must be a <rect>"},
        {"<circle id='b'/>", "b", "bounds \"b\" must be a <rect>"},
        {"<rect id='c' width='1' height='1'/>", "b", "bounds \"b\": there is no element with this id"},
        {"<rect id='a\"b\\c' width='1' height='1' transform=''/>", "a\"b\\c", "bounds \"a\\\"b\\\\c\" must not be transformed"},
        // The metadata's own elements repeat ids; they are never taken for the rectangle.
        {"<tessavane><rect id='b' width='9' height='9'/></tessavane><metadata><g id='b'/></metadata>"
         "<rect id='b' width='2' height='3'/>",
         "b", BoundsRect{0, 0, 2, 3}},
    };
    for (const Case& c : cases) {
        auto result = find_bounds_rect(face(c.body), c.id);
        if (std::holds_alternative<BoundsRect>(c.expected)) {
            ASSERT_TRUE(result.has_value()) << c.body << ": " << result.error();
            // The expected numbers are all exact in binary, so no tolerance is needed.
            EXPECT_EQ(*result, std::get<BoundsRect>(c.expected)) << c.body;
        } else {
            ASSERT_FALSE(result.has_value()) << c.body;
            EXPECT_EQ(result.error(), std::get<std::string>(c.expected)) << c.body;
        }
    }
    auto bad = find_bounds_rect("<svg>", "b");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("Failed to parse SVG: ")) << bad.error();
}

TEST(BoundsRect, ApplyRewritesOnlyTheRootStartTag) {
    // This rect has width, height and viewBox attributes too. They must come through untouched,
    // which a plain search and replace over the text would not manage.
    const std::string tail =
        "\n <!-- keep -->\n <rect id=\"b\" width=\"1\" height=\"1\" viewBox=\"stay\"/>\n</svg>\n";
    // The declaration and the doctype put the root's start tag away from the beginning of the
    // text, so it has to be located.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg>\n";
    struct Case {
        std::string root_tag;
        BoundsRect rect;
        std::string expected_tag;
    };
    // The new attributes go directly behind the root's name, in the order viewBox, width, height,
    // and old ones of the same names are dropped wherever they stand. In the last row -0 is
    // written as 0 and 3e7 without an exponent.
    const Case cases[] = {
        // The built-in face's root: the three attributes go with the breaks in front of them.
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" xml:space=\"preserve\" width=\"68.9792mm\" "
         "height=\"68.9792mm\"\n version=\"1.1\"\n viewBox=\"0 0 6897.92 6897.92\"\n xmlns:xlink=\"http://www.w3.org/1999/xlink\">",
         {100, 200, 300, 400},
         "<svg viewBox=\"100 200 300 400\" width=\"300\" height=\"400\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xml:space=\"preserve\"\n version=\"1.1\"\n xmlns:xlink=\"http://www.w3.org/1999/xlink\">"},
        {"<svg>", {0.5f, 0, 1000, 20}, "<svg viewBox=\"0.5 0 1000 20\" width=\"1000\" height=\"20\">"},
        {"<svg\twidth='1'>", {-1.25f, -0.0f, 0.1f, 3e7f}, "<svg viewBox=\"-1.25 0 0.1 30000000\" width=\"0.1\" height=\"30000000\">"},
    };
    for (const Case& c : cases) {
        auto result = apply_bounds(head + c.root_tag + tail, c.rect);
        ASSERT_TRUE(result.has_value()) << result.error();
        // Head and tail are part of the comparison, so a changed byte anywhere in the text fails
        // the case.
        EXPECT_EQ(*result, head + c.expected_tag + tail);
    }
    // A prefixed root name is skipped whole; the namespace of the removed attributes is not looked at.
    auto prefixed = apply_bounds("<s:svg xmlns:s='urn:s' s:width='2'><s:g/></s:svg>", {1, 2, 3, 4});
    ASSERT_TRUE(prefixed.has_value());
    // s:width is removed for its local name alone, and the new attributes get no prefix although
    // the root has one.
    EXPECT_EQ(*prefixed, "<s:svg viewBox=\"1 2 3 4\" width=\"3\" height=\"4\" xmlns:s='urn:s'><s:g/></s:svg>");
    // A namespace declaration whose prefix is one of the names is no such attribute: it stays.
    auto declared = apply_bounds("<svg xmlns:width='urn:w' width:a='1' width='2'/>", {1, 2, 3, 4});
    ASSERT_TRUE(declared.has_value());
    // In width:a the local name is a, so it stays; only the plain width goes.
    EXPECT_EQ(*declared, "<svg viewBox=\"1 2 3 4\" width=\"3\" height=\"4\" xmlns:width='urn:w' width:a='1'/>");
    // An empty root: the attributes end up before "/>".
    auto empty = apply_bounds("<svg/>", {1, 2, 3, 4});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "<svg viewBox=\"1 2 3 4\" width=\"3\" height=\"4\"/>");
}

TEST(BoundsRect, ApplyRefusesWhatCannotBeWritten) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each rectangle breaks one rule: a value that is NaN or infinite, or a size that is not above
    // 0.
    const BoundsRect bad[] = {{nan, 0, 1, 1}, {0, inf, 1, 1}, {0, 0, inf, 1}, {0, 0, 1, nan}, {0, 0, 0, 1}, {0, 0, 1, -1}};
    for (const BoundsRect& r : bad) {
        auto result = apply_bounds("<svg/>", r);
        EXPECT_FALSE(result.has_value()) << r.x << " " << r.y << " " << r.width << " " << r.height;
    }
    // The rectangle is good here, so the error can only come from the text.
    auto unreadable = apply_bounds("<svg", {0, 0, 1, 1});
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().starts_with("Failed to parse SVG: "));
}

TEST(BoundsRect, ShortestFloatText) {
    // The text is the shortest one that reads back as the same float: 0.1f is really a little
    // above 0.1, yet "0.1" is enough to find it again. Small numbers are written out without an
    // exponent, and negative zero loses its sign.
    const std::pair<float, std::string_view> cases[] = {
        {300, "300"}, {0.5f, "0.5"}, {6897.92f, "6897.92"}, {-12.25f, "-12.25"}, {-0.0f, "0"}, {1e-7f, "0.0000001"},
        {0.1f, "0.1"}, {16777216, "16777216"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(format_shortest_float(value), text) << value;
}
