// The built-in clock face: its text as the engine and the host expect it.
#include "core/src/metadata/builtin_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using tessavane::core::BUILTIN_CLOCK_SVG;
using tessavane::core::builtin_clock_svg;

// Copied while the program starts, before main, as a host's constant may be.
const std::string COPIED_BEFORE_MAIN(BUILTIN_CLOCK_SVG);

TEST(BuiltinFace, ConstantIsReadyBeforeMain) {
    ASSERT_FALSE(builtin_clock_svg().empty());
    EXPECT_EQ(COPIED_BEFORE_MAIN, builtin_clock_svg());
}

TEST(BuiltinFace, IsEmbeddedAsSvgOneWithDoctype) {
    std::string_view svg = builtin_clock_svg();
    ASSERT_FALSE(svg.empty());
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
        std::string id = "id=\"id" + std::to_string(i) + "\"";
        auto first = svg.find(id);
        ASSERT_NE(first, std::string_view::npos) << id;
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
    std::size_t at = 0;
    for (std::string_view part : order) {
        auto found = svg.find(part, at);
        ASSERT_NE(found, std::string_view::npos) << part << " missing or out of order";
        at = found + part.size();
    }
    EXPECT_EQ(svg.substr(at), "\n");
}

TEST(BuiltinFace, HandColoursAreNeverInAStyleSheet) {
    std::string_view svg = builtin_clock_svg();
    EXPECT_EQ(svg.find("<style"), std::string_view::npos);
    EXPECT_NE(svg.find("#33CC33"), std::string_view::npos);
}

}  // namespace
