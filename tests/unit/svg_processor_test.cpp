#include "core/src/svg/processor.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace tessavane::core::svg;

namespace {

// The text with the first occurrence of each piece removed; each piece must be there.
std::string without(std::string text, std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) {
        std::size_t at = text.find(piece);
        EXPECT_NE(at, std::string::npos) << "missing piece: " << piece;
        if (at != std::string::npos) text.erase(at, piece.size());
    }
    return text;
}

using Layers = std::vector<std::optional<std::string>>;

Layers split(std::string_view svg, std::vector<std::string> exact, std::vector<std::string> prefixes,
             std::vector<ElementRef> refs) {
    auto result = split_layers(svg, exact, prefixes, refs);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result.value_or(Layers{});
}

const std::string FACE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">\n"
    "<!-- exported -->\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10mm\">\n"
    " <defs><linearGradient id=\"g0\"><stop offset=\"0\"/></linearGradient><path id=\"dp\" d=\"M0 0\"/></defs>\n"
    " <metadata><tessavane><rotate id=\"h1\" angle=\"$second*6\"/></tessavane></metadata>\n"
    " <rect id=\"bg\" width=\"10\" height=\"10\"/>\n"
    " <g id=\"h1\"><path id=\"h1p\" d=\"M1 1\"/></g>\n"
    " <circle id=\"mid\" r=\"1\"/>\n"
    " <g id=\"h2\"><path d=\"M2 2\"/></g>\n"
    " <g id=\"h3\"><path d=\"M3 3\"/></g>\n"
    " <text id=\"label\">12<tspan id=\"inner\">:</tspan></text>\n"
    " <g id=\"empty\"/>\n"
    "</svg>\n";

constexpr std::string_view BG = "<rect id=\"bg\" width=\"10\" height=\"10\"/>";
constexpr std::string_view H1 = "<g id=\"h1\"><path id=\"h1p\" d=\"M1 1\"/></g>";
constexpr std::string_view ROTATE = "<rotate id=\"h1\" angle=\"$second*6\"/>";
constexpr std::string_view MID = "<circle id=\"mid\" r=\"1\"/>";
constexpr std::string_view H2 = "<g id=\"h2\"><path d=\"M2 2\"/></g>";
constexpr std::string_view H3 = "<g id=\"h3\"><path d=\"M3 3\"/></g>";
constexpr std::string_view LABEL = "<text id=\"label\">12<tspan id=\"inner\">:</tspan></text>";

}  // namespace

TEST(LayerSplit, NumberedIds) {
    struct Case {
        std::string_view id;
        bool matches;
    };
    const Case cases[] = {
        {"digit_0", true}, {"digit_12", true}, {"digit_", false}, {"digit_1a", false},
        {"digit1", false}, {"digit", false},   {"digits_1", false}, {"xdigit_1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_numbered_id(c.id, "digit"), c.matches) << c.id;
}

TEST(LayerSplit, CutRanges) {
    struct Case {
        std::vector<ByteRange> ranges;
        std::string_view result;
    };
    const Case cases[] = {
        {{}, "0123456789"},
        {{{0, 10}}, ""},
        {{{1, 3}, {3, 5}}, "056789"},
        {{{1, 6}, {2, 4}, {4, 6}, {8, 9}}, "0679"},  // nested ranges are skipped
        {{{2, 2}}, "0123456789"},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_ranges("0123456789", c.ranges), c.result);
}

TEST(LayerSplit, NoReferencesGiveTheWholeTextLessRemovedIds) {
    Layers layers = split(FACE, {"bg"}, {"h"}, {});
    ASSERT_EQ(layers.size(), 1u);
    // h1p is not numbered (h_1p would be); h1, h2, h3 are not numbered ids of "h" either.
    EXPECT_EQ(layers[0], without(FACE, {BG}));
    layers = split(FACE, {"bg", "h1"}, {}, {});
    // The metadata's rotate with the same id is removed too.
    EXPECT_EQ(layers[0], without(FACE, {ROTATE, BG, H1}));
}

TEST(LayerSplit, WindowsAroundThreeGroups) {
    std::vector<ElementRef> refs = {{false, "h1"}, {false, "h2"}, {false, "h3"}};
    Layers layers = split(FACE, {"h1", "h2", "h3"}, {}, refs);
    ASSERT_EQ(layers.size(), 4u);
    // Layer 0: below h1 (the background; defs and metadata stay, they draw nothing by themselves).
    EXPECT_EQ(layers[0], without(FACE, {ROTATE, H1, MID, H2, H3, LABEL}));
    // Layer 1: the circle between h1 and h2.
    EXPECT_EQ(layers[1], without(FACE, {ROTATE, BG, H1, H2, H3, LABEL}));
    // Nothing is drawn between h2 and h3.
    EXPECT_FALSE(layers[2].has_value());
    // Layer 3: the text above h3; the empty group stays in every layer.
    EXPECT_EQ(layers[3], without(FACE, {ROTATE, BG, H1, MID, H2, H3}));

    // With the circle among the exact ids it is removed everywhere and layer 1 is absent.
    layers = split(FACE, {"h1", "h2", "h3", "mid"}, {}, refs);
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_FALSE(layers[1].has_value());
    EXPECT_EQ(layers[0], without(FACE, {ROTATE, H1, MID, H2, H3, LABEL}));
}

TEST(LayerSplit, MissingAndOutOfOrderReferences) {
    struct Case {
        const char* name;
        std::vector<ElementRef> refs;
        std::vector<bool> present;
    };
    const Case cases[] = {
        // A missing first reference: layer 0 is an empty window, still present, holding no shape.
        {"missing first", {{false, "nope"}, {false, "h2"}}, {true, true, true}},
        {"missing later", {{false, "h1"}, {false, "nope"}}, {true, false, true}},
        // h1 comes before h2 in the text: the second window is empty at the cursor.
        {"out of order", {{false, "h2"}, {false, "h1"}}, {true, false, true}},
        // h1p lies inside h1: it starts before the cursor, so its window is empty too.
        {"nested", {{false, "h1"}, {false, "h1p"}, {false, "h2"}}, {true, false, true, true}},
        // The tspan lies inside the text, which encloses it: the window before it ends at its start.
        {"inside a shape", {{false, "inner"}}, {true, false}},
    };
    for (const Case& c : cases) {
        Layers layers = split(FACE, {}, {}, c.refs);
        ASSERT_EQ(layers.size(), c.present.size()) << c.name;
        for (std::size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(layers[i].has_value(), c.present[i]) << c.name << " " << i;
    }
    Layers layers = split(FACE, {}, {}, {{false, "nope"}, {false, "h2"}});
    EXPECT_EQ(layers[0], without(FACE, {BG, "<path id=\"h1p\" d=\"M1 1\"/>", MID, "<path d=\"M2 2\"/>",
                                        "<path d=\"M3 3\"/>", LABEL}));
    // A shape that encloses a reference's node lies in no window and leaves every layer.
    layers = split(FACE, {}, {}, {{false, "inner"}});
    ASSERT_TRUE(layers[0].has_value());
    EXPECT_EQ(layers[0]->find("<text"), std::string::npos);
}

TEST(LayerSplit, HiddenShapesStayAndGroupContentLeavesWithItsGroup) {
    const std::string svg =
        "<svg><g id=\"a\"><path d=\"A\"/></g>"
        "<defs><path d=\"D\"/></defs><clipPath><path d=\"C\"/></clipPath><mask><rect/></mask><symbol><circle/></symbol>"
        "<g id=\"b\"/><rect id=\"r\"/></svg>";
    Layers layers = split(svg, {"a", "b"}, {}, {{false, "a"}, {false, "b"}});
    ASSERT_EQ(layers.size(), 3u);
    const std::string hidden =
        "<defs><path d=\"D\"/></defs><clipPath><path d=\"C\"/></clipPath><mask><rect/></mask><symbol><circle/></symbol>";
    EXPECT_EQ(layers[0], "<svg>" + hidden + "</svg>");
    EXPECT_FALSE(layers[1].has_value());  // only non-drawn shapes between a and b
    EXPECT_EQ(layers[2], "<svg>" + hidden + "<rect id=\"r\"/></svg>");
}

TEST(LayerSplit, NumberedReferencesAndPrefixes) {
    const std::string svg =
        "<svg><g id=\"d_7\"/><g id=\"d_1\"><rect/></g><circle/><g id=\"d_2\"/><g id=\"d_x\"><rect/></g></svg>";
    // A numbered reference finds the first frame in the document, whatever its number.
    auto doc = tessavane::core::svg::xml::Document::parse(svg);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(find_element_node({true, "d"}, *doc).attribute_value("id"), "d_7");
    Layers layers = split(svg, {}, {"d"}, {{true, "d"}});
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0], "<svg><g id=\"d_x\"></g></svg>");
    EXPECT_EQ(layers[1], "<svg><circle/><g id=\"d_x\"><rect/></g></svg>");
}

TEST(LayerSplit, LookupsSkipMetadataAndTessavaneSubtrees) {
    const std::string svg =
        "<svg><tessavane><rotate id=\"hand\"/><g id=\"hand_1\"/></tessavane>"
        "<metadata><g id=\"hand\"/></metadata>"
        "<g id=\"hand\"><rect id=\"x\"/></g><g id=\"hand_2\"/></svg>";
    auto doc = tessavane::core::svg::xml::Document::parse(svg);
    ASSERT_TRUE(doc.has_value());
    struct Case {
        ElementRef ref;
        std::string_view element;  // the expected element's start, or empty for none
    };
    const Case cases[] = {
        {{false, "hand"}, "<g id=\"hand\"><rect"},
        {{true, "hand"}, "<g id=\"hand_2\"/>"},
        {{false, "x"}, "<rect id=\"x\"/>"},
        {{false, "none"}, ""},
    };
    for (const Case& c : cases) {
        auto n = find_element_node(c.ref, *doc);
        if (c.element.empty()) {
            EXPECT_FALSE(n.valid());
            continue;
        }
        ASSERT_TRUE(n.valid()) << c.ref.name;
        EXPECT_TRUE(doc->slice(n.range()).starts_with(c.element)) << c.ref.name;
    }
    EXPECT_EQ(find_drawing_element(*doc, "hand").range(), find_element_node({false, "hand"}, *doc).range());
    EXPECT_FALSE(find_drawing_element(*doc, "").valid());
    std::vector<ByteRange> meta = metadata_ranges(*doc);
    ASSERT_EQ(meta.size(), 2u);
    EXPECT_EQ(cut_ranges(svg, meta), "<svg><g id=\"hand\"><rect id=\"x\"/></g><g id=\"hand_2\"/></svg>");

    // Metadata written as an entity goes with its whole reference.
    const std::string with_entity =
        "<!DOCTYPE svg [<!ENTITY meta \"<metadata><tessavane><rotate id='hand'/></tessavane></metadata>\">]>"
        "<svg>&meta;<g id=\"hand\"/></svg>";
    auto entity_doc = tessavane::core::svg::xml::Document::parse(with_entity);
    ASSERT_TRUE(entity_doc.has_value());
    meta = metadata_ranges(*entity_doc);
    EXPECT_EQ(cut_ranges(with_entity, meta), without(with_entity, {"&meta;"}));
    EXPECT_EQ(entity_doc->slice(find_drawing_element(*entity_doc, "hand").range()), "<g id=\"hand\"/>");
}

TEST(LayerSplit, IsDrawnShape) {
    const std::string svg =
        "<svg><path id='1'/><g><rect id='2'/></g><defs><rect id='3'/></defs><text id='4'><tspan/>"
        "<a><circle id='5'/></a></text><radialGradient><rect id='6'/></radialGradient>"
        "<Path id='7'/><svg><use id='8'/></svg><g id='9'/></svg>";
    auto doc = tessavane::core::svg::xml::Document::parse(svg);
    ASSERT_TRUE(doc.has_value());
    const std::pair<std::string_view, bool> expected[] = {{"1", true}, {"2", true},  {"3", false},
                                                          {"4", true}, {"5", false}, {"6", false},
                                                          {"7", false}, {"8", true}, {"9", false}};
    for (auto [id, drawn] : expected) {
        auto n = find_drawing_element(*doc, id);
        ASSERT_TRUE(n.valid()) << id;
        EXPECT_EQ(is_drawn_shape(n), drawn) << id;
    }
}

TEST(LayerSplit, EntityContentIsCutWithItsWholeReference) {
    const std::string svg =
        "<!DOCTYPE svg [<!ENTITY hand \"<g id='h'><rect id='r'/></g>\">]>"
        "<svg><circle/><g id='wrap'>&hand;</g>&hand;<path/></svg>";
    // 'h' comes from the entity and has the reference's range: removing it removes the second
    // reference; the group that holds the first one is cut whole, reference included.
    Layers layers = split(svg, {"h", "wrap"}, {}, {});
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0], without(svg, {"<g id='wrap'>&hand;</g>", "&hand;"}));
    // A window around 'wrap': the rect from the second reference is drawn above it only, and the
    // one inside 'wrap' lies in no window, like any shape of a group that is not removed.
    layers = split(svg, {}, {}, {{false, "wrap"}});
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0], "<!DOCTYPE svg [<!ENTITY hand \"<g id='h'><rect id='r'/></g>\">]><svg><circle/><g id='wrap'></g></svg>");
    EXPECT_EQ(layers[1], "<!DOCTYPE svg [<!ENTITY hand \"<g id='h'><rect id='r'/></g>\">]><svg><g id='wrap'></g>&hand;<path/></svg>");

    // A dial and a moving hand written as entities: each is drawn once, in its place.
    const std::string face =
        "<!DOCTYPE svg [<!ENTITY dial \"<circle id='dial'/>\"><!ENTITY hand \"<g id='m'><path/></g>\">]>"
        "<svg><rect id='bg'/>&dial;&hand;<rect id='top'/></svg>";
    const std::string prolog = face.substr(0, face.find("<svg>"));
    layers = split(face, {"m"}, {}, {{false, "m"}});
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0], prolog + "<svg><rect id='bg'/>&dial;</svg>");
    EXPECT_EQ(layers[1], prolog + "<svg><rect id='top'/></svg>");
}

TEST(LayerSplit, UnreadableTextIsAnError) {
    auto result = split_layers("<svg><g></svg>", {}, {}, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Failed to parse SVG: the end tag </svg> does not match"))
        << result.error();
}
