// Frame numbering of sprites and glyphs: which ids count as frames and how a set is counted.
#include "core/src/renderer/svg/element/element.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessavane::core::renderer::svg::element;

namespace {

std::string drawing(const std::string& body) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)" + body + "</svg>";
}

std::string groups(const std::vector<std::string>& ids) {
    std::string body;
    for (const std::string& id : ids) body += "<g id=\"" + id + "\"/>";
    return drawing(body);
}

TEST(CountFrames, CountsAGaplessSetAndNamesTheFirstGap) {
    struct Case {
        std::vector<std::string> ids;
        std::expected<std::uint32_t, std::string> want;
    };
    const std::string missing0 = "frame hand_0 is missing: frames are numbered from 0 without gaps";
    const std::string missing1 = "frame hand_1 is missing: frames are numbered from 0 without gaps";
    const std::string none = "no frames hand_0, hand_1 and on in the drawing";
    const Case cases[] = {
        {{"hand_0", "hand_1", "hand_2"}, 3u},
        {{"hand_2", "hand_0", "hand_1"}, 3u},  // document order does not matter
        {{"hand_1", "hand_2"}, std::unexpected(missing0)},
        {{"hand_0", "hand_2"}, std::unexpected(missing1)},
        {{}, std::unexpected(none)},
        {{"hand_0", "hand_0"}, 1u},  // a repeated id counts once
        {{"hand_0", "hand_x", "hand_1b", "hand_", "hand_-1", "hand", "hands_1", "xhand_1"}, 1u},
        {{"hand_0", "hand_01"}, 2u},  // leading zeros are read like any digit
        {{"hand_0", "hand_00000000001"}, 2u},
        {{"hand_0", "hand_4294967296"}, 1u},  // above 32 bits: not a frame
        {{"hand_0", "hand_99999999999999999999999"}, 1u},
        {{"hand_x"}, std::unexpected(none)},
    };
    for (const Case& c : cases) {
        std::string ids;
        for (const auto& id : c.ids) ids += id + " ";
        EXPECT_EQ(count_frames(groups(c.ids), "hand"), c.want) << ids;
    }
}

TEST(CountFrames, EveryElementWithAnIdCountsWhereverItStands) {
    const std::string svg = drawing(
        R"(<metadata><g id="hand_1"/></metadata><defs><path id="hand_2" d="M0 0"/></defs><rect id="hand_0"/>)");
    EXPECT_EQ(count_frames(svg, "hand"), 3u);
    // Only an attribute named id counts, not one in another namespace nor another attribute.
    const std::string other = drawing(R"(<g xmlns:x="urn:x" x:id="hand_0" name="hand_0"/>)");
    EXPECT_FALSE(count_frames(other, "hand").has_value());
}

TEST(CountFrames, TextThatIsNotXmlGivesTheParserMessage) {
    auto got = count_frames("<svg><g id=\"hand_0\"></svg>", "hand");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("Failed to parse SVG: ")) << got.error();
    EXPECT_GT(got.error().size(), std::string("Failed to parse SVG: ").size());
}

TEST(CountFrames, AFrameNumberAtTheTopOfTheRangeIsReadExactly) {
    EXPECT_EQ(parse_frame_number("d_4294967295", 1), 4294967295u);
    EXPECT_EQ(parse_frame_number("d_4294967296", 1), std::nullopt);
    EXPECT_EQ(parse_frame_number("d_007", 1), 7u);
    EXPECT_EQ(parse_frame_number("d_", 1), std::nullopt);
    EXPECT_EQ(parse_frame_number("d-1", 1), std::nullopt);
    EXPECT_EQ(frame_id("digit", 7), "digit_7");
}

// Thousands of frames count in one pass without trouble.
TEST(CountFrames, ThousandsOfFrames) {
    std::vector<std::string> ids;
    for (int i = 9999; i >= 0; --i) ids.push_back("d_" + std::to_string(i));
    EXPECT_EQ(count_frames(groups(ids), "d"), 10000u);
}

}  // namespace
