// Markers (viewBox mapping, pivots, glyph markers) and the order of the moving elements.
#include "core/src/metadata/markers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/src/metadata/parser.hpp"

namespace {

using namespace tessavane::core;
using namespace tessavane::core::metadata;

// Builds a whole clock text with the drawing ahead of the metadata. `root_attributes` is appended
// straight after a closing quote, so it must be empty or begin with a space, or the XML is
// malformed.
std::string svg(const std::string& root_attributes, const std::string& drawing, const std::string& metadata) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\"" + root_attributes + ">" + drawing +
           "<metadata><tessavane>" + metadata + "</tessavane></metadata></svg>";
}

// Passes no settings, so each result depends on the text alone.
std::expected<ClockMetadata, std::string> parse(const std::string& text) {
    return parse_clock_metadata(text, SettingsMap{});
}

// Shared by the marker tests. The box of `pin` is centred on (10 + 20/2, 20 + 40/2) = (20, 40),
// and `empty` has an id but no shape, so it has no box to take a centre from.
const std::string MARKERS =
    "<g id=\"hand\"><rect width=\"1\" height=\"1\"/></g>"
    "<rect id=\"pin\" x=\"10\" y=\"20\" width=\"20\" height=\"40\"/>"
    "<g id=\"empty\"/>";

TEST(Markers, CentresAreMappedFromViewBoxUnits) {
    struct Case {
        const char* root;
        PointF written;
        PointF expected;
    };
    // The scale is uniform and the spare room is split evenly. In the first row it is the smaller
    // of 100/200 and 50/200, so 0.25; the drawing is 50 wide with 25 on each side, and (100, 100)
    // lands at (100 * 0.25 + 25, 100 * 0.25) = (50, 25). The second row subtracts the origin. The
    // row with preserveAspectRatio="none" expects the same centred mapping: scale 1 and offset 50
    // give x = 150, not a stretched 200. Without a viewBox the numbers stay as written.
    const Case cases[] = {
        {R"( width="100" height="50" viewBox="0 0 200 200")", {100, 100}, {50, 25}},
        {R"( width="100" height="100" viewBox="10 10 100 100")", {10, 10}, {0, 0}},
        {R"( width="100" height="100" viewBox="10,10,100,100")", {60, 60}, {50, 50}},
        {R"( width="100" height="100" viewBox=" 0, 0 ,100 100 ")", {3, 4}, {3, 4}},
        {R"( width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="none")", {100, 100}, {150, 100}},
        {R"( width="100" height="100")", {12, 34}, {12, 34}},
    };
    for (const Case& c : cases) {
        std::string text = svg(c.root, MARKERS,
                               "<rotate id=\"hand\" value=\"0\" center-x=\"" + std::to_string(c.written.x) +
                                   "\" center-y=\"" + std::to_string(c.written.y) + "\"/>");
        auto parsed = parse(text);
        ASSERT_TRUE(parsed.has_value()) << c.root << ": " << parsed.error();
        const auto* rotate = parsed->elements.at(0).transform.rotate();
        ASSERT_TRUE(rotate->center.has_value()) << c.root;
        EXPECT_FLOAT_EQ(rotate->center->x, c.expected.x) << c.root;
        EXPECT_FLOAT_EQ(rotate->center->y, c.expected.y) << c.root;
    }
}

// The centre of `pin`, (20, 40) in viewBox units, is (10, 20) at half scale. Applying the viewBox
// to the measured box once more would give (5, 10).
TEST(Markers, PivotAndGlyphMarkersTakeTheCentreOfTheMarker) {
    // viewBox at half scale: the marker's box is already in drawing units.
    auto parsed = parse(svg(R"( width="100" height="100" viewBox="0 0 200 200")", MARKERS,
                            R"(<rotate id="hand" value="0" pivot="pin"/>)"
                            R"(<sprite id="hand" value="0" glyphs="d" at="pin"/>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto* rotate = parsed->elements.at(0).transform.rotate();
    ASSERT_TRUE(rotate->center.has_value());
    EXPECT_NEAR(rotate->center->x, 10.0f, 0.01f);
    EXPECT_NEAR(rotate->center->y, 20.0f, 0.01f);
    // The rotation is element 0 and the sprite element 1 because `hand` stands before `pin` in the
    // drawing, and the sprite, having no glyph groups here, is ordered by its marker.
    const auto* sprite = parsed->elements.at(1).transform.sprite();
    ASSERT_TRUE(sprite->glyphs->position.has_value());
    EXPECT_NEAR(sprite->glyphs->position->x, 10.0f, 0.01f);
    EXPECT_NEAR(sprite->glyphs->position->y, 20.0f, 0.01f);
}

// Giving both kinds of centre is an error even when each is valid; neither takes precedence. A
// marker without a shape is reported like an unknown one, and an empty pivot is a failed lookup of
// '', not an absent pivot. In the last case both elements fail and the sprite is reported,
// although only `hand` is in the drawing: failures come in metadata order, not in drawing order.
TEST(Markers, FailuresEndTheParseWithTheFirstOne) {
    const std::string root = R"( width="100" height="100" viewBox="0 0 100 100")";
    const std::pair<std::string, std::string> cases[] = {
        {R"(<rotate id="hand" value="0" center-x="1" center-y="2" pivot="pin"/>)",
         "Element 'hand' has both pivot and center-x/center-y, use one of them"},
        {R"(<rotate id="hand" value="0" pivot="nothing"/>)", "Pivot marker 'nothing' of element 'hand' not found"},
        {R"(<rotate id="hand" value="0" pivot="empty"/>)", "Pivot marker 'empty' of element 'hand' not found"},
        {R"(<rotate id="hand" value="0" pivot=""/>)", "Pivot marker '' of element 'hand' not found"},
        {R"(<sprite id="s" value="0" glyphs="d" at="nothing"/>)", "Marker 'nothing' of element 's' not found"},
        {R"(<sprite id="s" value="0" glyphs="d" at="nothing"/><rotate id="hand" value="0" pivot="nothing"/>)",
         "Marker 'nothing' of element 's' not found"},
    };
    for (const auto& [metadata, error] : cases) {
        auto parsed = parse(svg(root, MARKERS, metadata));
        // The check must be fatal, since error() may be read only when the result holds no value.
        ASSERT_FALSE(parsed.has_value()) << metadata;
        EXPECT_EQ(parsed.error(), error) << metadata;
    }
}

// One message covers a wrong count, text that is no number list, and four numbers that cannot be
// used. 1e39 is of the last kind: the largest float is about 3.4e38. An empty attribute is an
// error too, whereas leaving the viewBox out is allowed.
TEST(Markers, ViewBoxMustBeFourUsableNumbers) {
    // A viewBox with a width or height that is not finite and above 0 would send the centre to NaN.
    for (const char* box : {"0 0 100", "0 0 100 100 5", "zero", "0 0 0 100", "0 0 100 -1", "0 0 inf 100",
                            "0 0 100 nan", "nan 0 100 100", "0 0 1e39 100", "0;0;100;100", ""}) {
        std::string root = std::string(R"( width="100" height="100" viewBox=")") + box + "\"";
        auto parsed = parse(svg(root, MARKERS, R"(<rotate id="hand" value="0" center-x="1" center-y="2"/>)"));
        ASSERT_FALSE(parsed.has_value()) << box;
        // The message quotes the attribute exactly as written, so the expected text is built from
        // the same string.
        EXPECT_EQ(parsed.error(), std::string("viewBox must be four numbers, got '") + box + "'") << box;
    }
    // Without a centre, pivot or glyph marker the drawing is not read again: the viewBox is not checked.
    auto parsed = parse(svg(R"( width="100" height="100" viewBox="zero")", MARKERS,
                            R"(<rotate id="hand" value="0"/><sprite id="s" value="0" glyphs="d"/>)"));
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
}

TEST(ParseNumberList, SplitsAtWhiteSpaceAndCommas) {
    using V = std::vector<float>;
    const std::pair<const char*, std::optional<V>> cases[] = {
        {"0 0 100 100", V{0, 0, 100, 100}},
        {"0,0,100,100", V{0, 0, 100, 100}},
        {"0, 0 ,100 100", V{0, 0, 100, 100}},
        {"\t1e1\n-2.5,,", V{10, -2.5f}},
        {"1\u20032", V{1, 2}},
        {"", V{}},
        {"1 x 2", std::nullopt},
        {"1;2", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_number_list(text), expected) << text;
}

// Keeps the order in which the elements are held, so one comparison checks both which ids are
// there and their sequence.
std::vector<std::string> ids_of(const ClockMetadata& m) {
    std::vector<std::string> ids;
    for (const auto& e : m.elements) ids.push_back(e.id);
    return ids;
}

// What counts is the place of the thing moved: the group with the element's id, the glyph groups
// of a sprite, or its marker when no glyph group exists, as for `placed` at `spot`.
TEST(ElementOrder, FollowsTheDocumentPositionOfWhatEachElementMoves) {
    const std::string drawing =
        "<g id=\"first\"><rect width=\"1\" height=\"1\"/></g>"
        "<g id=\"digits_3\"/><g id=\"digits_1\"/>"
        "<circle id=\"spot\" cx=\"5\" cy=\"5\" r=\"1\"/>"
        "<g id=\"last\"><rect width=\"1\" height=\"1\"/></g>";
    auto parsed = parse(svg(R"( width="100" height="100")", drawing,
                            R"(<rotate id="missing" value="0"/>)"
                            R"(<rotate id="last" value="0"/>)"
                            R"(<sprite id="placed" value="0" glyphs="nothing" at="spot"/>)"
                            R"(<sprite id="frames_b" value="0" glyphs="digits"/>)"
                            R"(<rotate id="gone" value="0"/>)"
                            R"(<sprite id="frames_a" value="0" glyphs="digits"/>)"
                            R"(<rotate id="first" value="0"/>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // Both frame sprites use the same digits groups and so tie; they keep their metadata order, b
    // before a. `missing` and `gone` have nothing in the drawing and go last, again in metadata
    // order.
    EXPECT_EQ(ids_of(*parsed), (std::vector<std::string>{"first", "frames_b", "frames_a", "placed", "last",
                                                          "missing", "gone"}));
}

// A `tessavane` element outside `metadata` repeats the groups' ids; neither its subtree nor the
// one of `metadata` may stand for the group in the order or as a marker.
TEST(ElementOrder, MetadataSubtreesNeverStandForTheDrawing) {
    // The metadata names b before a while the drawing has a before b, so taking a position from
    // the wrong subtree would show in the order.
    const std::string text =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
        "<tessavane><rotate id=\"b\" value=\"0\" pivot=\"pin\">"
        "<g id=\"pin\"><rect x=\"80\" y=\"80\" width=\"10\" height=\"10\"/></g></rotate>"
        "<rotate id=\"a\" value=\"0\"/></tessavane>"
        "<metadata><g id=\"b\"/><g id=\"pin\"/></metadata>"
        "<g id=\"a\"><rect width=\"1\" height=\"1\"/></g><g id=\"b\"><rect width=\"1\" height=\"1\"/></g>"
        "<rect id=\"pin\" x=\"10\" y=\"10\" width=\"10\" height=\"10\"/></svg>";
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // The groups nested in the rotation and in the metadata must not become elements. The check is
    // fatal because the indexing below needs both entries.
    ASSERT_EQ(parsed->elements.size(), 2u);
    EXPECT_EQ(parsed->elements[0].id, "a");
    EXPECT_EQ(parsed->elements[1].id, "b");
    const auto* rotate = parsed->elements[1].transform.rotate();
    ASSERT_TRUE(rotate->center.has_value());
    // The drawn `pin` spans 10 to 20 on both axes, which gives 15. The copy inside the rotation
    // would give 85, and the one in the metadata has no box at all.
    EXPECT_NEAR(rotate->center->x, 15.0f, 0.01f);
    EXPECT_NEAR(rotate->center->y, 15.0f, 0.01f);
}

TEST(ElementOrder, BuiltInHandsWhateverTheMetadataOrder) {
    const std::string drawing =
        "<g id=\"second_hand\"><rect width=\"1\" height=\"1\"/></g><g id=\"hour_hand\"><rect width=\"1\" height=\"1\"/></g>"
        "<g id=\"minute_hand\"><rect width=\"1\" height=\"1\"/></g>";
    auto parsed = parse(svg(R"( width="100" height="100")", drawing,
                            R"(<rotate id="minute_hand" value="0"/><rotate id="second_hand" value="0"/>)"
                            R"(<rotate id="hour_hand" value="0"/>)"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(ids_of(*parsed), (std::vector<std::string>{"second_hand", "hour_hand", "minute_hand"}));
    // This second document holds the same drawing with empty metadata, so the keys can come only
    // from the positions of the groups.
    auto document = parse_svg_xml(svg("", drawing, ""));
    ASSERT_TRUE(document.has_value());
    // Each key pairs a document position with the element's index in the list passed in. Comparing
    // position first and index second lets elements at the same position keep their order.
    auto keys = element_order_keys(parsed->elements, *document);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_LT(keys[0].first, keys[1].first);
    EXPECT_LT(keys[1].first, keys[2].first);
    // The list passed in is already sorted, so `minute_hand` has index 2 here although the
    // metadata names it first.
    EXPECT_EQ(keys[2].second, 2u);
}

}  // namespace

namespace {

TEST(Markers, RendererFailureIsTheResult) {
    // Well-formed XML the renderer refuses: only the marker step reads it as a drawing.
    auto parsed = parse("<foo><tessavane><rotate id=\"a\" value=\"0\" center-x=\"1\" center-y=\"1\"/></tessavane></foo>");
    ASSERT_FALSE(parsed.has_value());
    // Only the prefix is fixed, since the rest is the renderer's own wording; the length check
    // below demands that some reason follows it.
    EXPECT_TRUE(parsed.error().starts_with("Failed to parse SVG for markers: ")) << parsed.error();
    EXPECT_GT(parsed.error().size(), std::string("Failed to parse SVG for markers: ").size());
    // Without anything to place, the same text is a clock without a drawing the parser needs.
    EXPECT_TRUE(parse("<foo><tessavane><rotate id=\"a\" value=\"0\"/></tessavane></foo>").has_value());
}

TEST(Markers, CentresAreMappedInTheTextCutToTheBounds) {
    // The bounds rectangle becomes the viewBox (50 50 50 50) and the size (50 x 50): a centre
    // written at (60, 70) lands at (10, 20) in the cut drawing.
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 100\">"
                       "<rect id=\"r\" x=\"50\" y=\"50\" width=\"50\" height=\"50\"/>" + MARKERS +
                       "<metadata><tessavane bounds=\"&quot;r&quot;\"><rotate id=\"hand\" value=\"0\" center-x=\"60\" "
                       "center-y=\"70\"/><sprite id=\"s\" value=\"0\" glyphs=\"d\" at=\"pin\"/></tessavane></metadata></svg>";
    // Once the XML entities are decoded, the bounds attribute reads "r" with its quotes: a quoted
    // string, not a bare id.
    auto bounded = parse(text);
    ASSERT_TRUE(bounded.has_value()) << bounded.error();
    ASSERT_TRUE(bounded->bounds.has_value());
    const ClockElement* hand = nullptr;
    const ClockElement* sprite = nullptr;
    // The conditional picks which of the two pointers is assigned, so the lookup does not depend
    // on element order. Both point into `bounded`, which must stay alive and unchanged while they
    // are used.
    for (const auto& e : bounded->elements) (e.id == "hand" ? hand : sprite) = &e;
    ASSERT_TRUE(hand && sprite);
    EXPECT_FLOAT_EQ(hand->transform.rotate()->center->x, 10.0f);
    EXPECT_FLOAT_EQ(hand->transform.rotate()->center->y, 20.0f);
    // The marker's box is measured in the cut drawing too: (20, 40) moves to (-30, -10).
    EXPECT_NEAR(sprite->transform.sprite()->glyphs->position->x, -30.0f, 0.01f);
    // Both coordinates are negative because `pin` lies outside the bounds. Such a position is kept
    // as it is, neither clamped to the edge nor treated as a missing marker.
    EXPECT_NEAR(sprite->transform.sprite()->glyphs->position->y, -10.0f, 0.01f);
}

}  // namespace
