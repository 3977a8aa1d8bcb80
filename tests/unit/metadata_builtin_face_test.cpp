// The built-in clock face: its text as the engine and the host expect it.
#include "core/src/metadata/builtin_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/svg/processor.hpp"
#include "core/src/svg/xml.hpp"

namespace {

using tessavane::core::BUILTIN_CLOCK_SVG;
using tessavane::core::builtin_clock_svg;

// Copied while the program starts, before main, as a host's constant may be.
const std::string COPIED_BEFORE_MAIN(BUILTIN_CLOCK_SVG);

// The copy above is made during dynamic initialisation, so it matches only if the constant already
// holds its text by then. The check for emptiness comes first, because two empty texts would
// compare equal.
TEST(BuiltinFace, ConstantIsReadyBeforeMain) {
    ASSERT_FALSE(builtin_clock_svg().empty());
    EXPECT_EQ(COPIED_BEFORE_MAIN, builtin_clock_svg());
}

TEST(BuiltinFace, IsEmbeddedAsSvgOneWithDoctype) {
    std::string_view svg = builtin_clock_svg();
    ASSERT_FALSE(svg.empty());
    // Compares addresses, not characters: the function must hand out the constant's own bytes
    // rather than a second copy.
    EXPECT_EQ(svg.data(), BUILTIN_CLOCK_SVG.data());
    EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_NE(svg.find("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.0//EN\""), std::string_view::npos);
    for (std::string_view attr : {"version=\"1.0\"", "width=\"68.9792mm\"", "height=\"68.9792mm\"",
                                  "viewBox=\"0 0 6897.92 6897.92\""}) {
        EXPECT_NE(svg.find(attr), std::string_view::npos) << attr;
    }
    EXPECT_GT(svg.size(), 50'000u);
    EXPECT_LT(svg.size(), 120'000u);
}

TEST(BuiltinFace, DefinesGradientsId0ToId46Once) {
    std::string_view svg = builtin_clock_svg();
    for (int i = 0; i <= 46; ++i) {
        // The closing quote belongs to the search text; without it, looking for id4 would also hit
        // id40 to id46. The closing bracket does the same for the reference below.
        std::string id = "id=\"id" + std::to_string(i) + "\"";
        auto first = svg.find(id);
        ASSERT_NE(first, std::string_view::npos) << id;
        // The search resumes one character past the first hit, so a second definition, which would
        // make references to the id ambiguous, is found wherever it follows.
        EXPECT_EQ(svg.find(id, first + 1), std::string_view::npos) << id;
        EXPECT_NE(svg.find("url(#id" + std::to_string(i) + ")"), std::string_view::npos) << id << " unused";
    }
    EXPECT_EQ(svg.find("id=\"id47\""), std::string_view::npos);
}

// The named parts appear in this document order; the metadata is the last element.
TEST(BuiltinFace, PartsStandInDocumentOrder) {
    std::string_view svg = builtin_clock_svg();
    const std::string_view order[] = {
        "<metadata",  // the drawing's own description comes first
        "id=\"dial\"",
        "id=\"face\"",
        "id=\"logo\"",
        "id=\"second_hand\"",
        "id=\"second_hand_11\"",
        "<circle id=\"second_axis\" cx=\"3440.32\" cy=\"4965.22\" r=\"1\"",
        "id=\"hour_hand\"",
        "id=\"hour_hand_9\"",
        "id=\"minute_hand\"",
        "<path id=\"minute_hand_10\"",
        "id=\"glass\"",
        "<metadata>",
        "<tessavane size=\"$size\">",
        "<option name=\"glass\" value=\"true\"/>",
        "<option name=\"seconds\" value=\"true\"/>",
        "<option name=\"color\" value=\"#33CC33\"/>",
        "<option name=\"backgroundcolor\" value=\"#012E0E\"/>",
        "<option name=\"size\" value=\"90\"/>",
        "<show id=\"second_hand\" value=\"$seconds\"/>",
        "<show id=\"glass\" value=\"$glass\"/>",
        "<tint id=\"minute_hand\" from=\"#33CC33\" value=\"$color\"/>",
        "<tint id=\"hour_hand\" from=\"#33CC33\" value=\"$color\"/>",
        "<tint id=\"second_hand\" from=\"#33CC33\" value=\"$color\"/>",
        "<rotate id=\"hour_hand\" value=\"$hour * 30 + $minute * 0.5\"/>",
        "<rotate id=\"minute_hand\" value=\"$minute * 6 + $second * 0.1\"/>",
        "<rotate id=\"second_hand\" value=\"$second * 6\" pivot=\"second_axis\"/>",
        "</tessavane>",
        "</metadata>",
        "</svg>",
    };
    // Holds the end of the previous match, so a part that stands only earlier in the text counts
    // as missing. This also tells the two metadata elements apart: the second is looked for only
    // behind the glass.
    std::size_t at = 0;
    for (std::string_view part : order) {
        auto found = svg.find(part, at);
        ASSERT_NE(found, std::string_view::npos) << part << " missing or out of order";
        at = found + part.size();
    }
    // After the closing tag a single newline must remain; anything else behind it fails here.
    EXPECT_EQ(svg.substr(at), "\n");
}

// Every hand is drawn symmetric about its axis: each outline (the shadow, the edge, the blade, the
// inlay) is its own mirror image or that of its partner facet. A missing vertex gives a lopsided
// tail, and a shadow set off to one side changes sides as the hand turns.
TEST(BuiltinFace, HandOutlinesAreSymmetricAboutTheirAxis) {
    namespace xml = tessavane::core::svg::xml;
    using Points = std::vector<std::pair<double, double>>;
    auto document = xml::Document::parse(builtin_clock_svg());
    ASSERT_TRUE(document.has_value());
    auto contains = [](const Points& points, double x, double y) {
        // The tolerance of 0.01 drawing units absorbs the rounding in the coordinates and in the
        // mirrored x.
        for (const auto& [px, py] : points) {
            if (std::abs(px - x) < 0.01 && std::abs(py - y) < 0.01) return true;
        }
        return false;
    };
    // Only the x of each axis is needed: the hands are drawn upright, so mirroring changes x and
    // leaves y alone.
    const std::pair<const char*, double> hands[] = {
        {"second_hand", 3440.32}, {"hour_hand", 3448.96}, {"minute_hand", 3448.96}};
    for (const auto& [id, axis] : hands) {
        xml::Node group = tessavane::core::svg::find_drawing_element(*document, id);
        ASSERT_TRUE(group.valid()) << id;
        std::vector<Points> outlines;
        int shadows = 0;
        // A subtree is a contiguous run of node ids, so this visits descendants at any depth,
        // without the group itself and without what follows it.
        for (auto i = group.id() + 1; i < group.subtree_end(); ++i) {
            xml::Node node = document->node(i);
            if (!node.is_element("path")) continue;
            if (node.attribute_value("fill") == "#000000") ++shadows;
            // The hands' outlines are absolute M/L/Z paths: x y pairs after the command letters.
            std::string d(node.attribute_value("d"));
            // Relative commands, curves, H and V must not get this far: once the letters are
            // blanked, their numbers would be misread as absolute x y pairs.
            ASSERT_EQ(d.find_first_not_of("0123456789. -MLZ"), std::string::npos) << id << ": " << d;
            for (char& c : d) {
                // For example, "M10 20L30 40Z" becomes " 10 20 30 40 ", which strtod can read
                // number by number.
                if (c == 'M' || c == 'L' || c == 'Z') c = ' ';
            }
            Points points;
            const char* p = d.c_str();
            char* end = nullptr;
            for (;;) {
                double x = std::strtod(p, &end);
                // strtod leaves `end` at its start when no number follows. That is the normal end
                // before an x, but before a y it means an odd count and fails the test.
                if (end == p) break;
                p = end;
                double y = std::strtod(p, &end);
                ASSERT_NE(end, p) << id;
                p = end;
                points.emplace_back(x, y);
            }
            ASSERT_GE(points.size(), 3u) << id;
            outlines.push_back(std::move(points));
        }
        EXPECT_EQ(shadows, 1) << id;
        for (const Points& outline : outlines) {
            bool mirrored = false;
            // An outline is also compared with itself, which covers shapes that straddle the axis;
            // a facet on one side finds its partner on the other.
            for (const Points& other : outlines) {
                bool all = true;
                // With the axis at 3448.96, a vertex at x = 3400 needs one at 3497.92 with the
                // same y. One vertex without a counterpart rules out `other`.
                for (const auto& [x, y] : outline) all = all && contains(other, 2 * axis - x, y);
                mirrored = mirrored || all;
            }
            std::string first = std::to_string(outline[0].first) + " " + std::to_string(outline[0].second);
            EXPECT_TRUE(mirrored) << id << ": the outline from " << first << " has no mirror image";
        }
    }
}

TEST(BuiltinFace, HandColoursAreNeverInAStyleSheet) {
    std::string_view svg = builtin_clock_svg();
    // The tag is left open in the search text so that a style element with attributes is found as
    // well.
    EXPECT_EQ(svg.find("<style"), std::string_view::npos);
    EXPECT_NE(svg.find("#33CC33"), std::string_view::npos);
}

}  // namespace
