// The system font database: never touched by drawings without text, built once on the first
// drawing with text (also when several threads want it at once), logged once. Its own test
// program, so that nothing else in the process has loaded the fonts first.
#include "core/src/svg/raster.hpp"
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace svg = tessavane::core::svg;
namespace tlog = tessavane::platform::log;

namespace {

std::string square(const std::string& body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>" + body + "</svg>";
}

std::size_t painted(const tessavane::core::Pixmap& p) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < p.height(); ++y)
        for (std::uint32_t x = 0; x < p.width(); ++x) n += p.pixel(x, y)[3] > 0;
    return n;
}

}  // namespace

TEST(SvgRasterFonts, LoadedOnceOnFirstTextAndLoggedOnce) {
    tlog::Capture capture("debug");

    auto plain = svg::rasterize_svg(square("<rect width='10' height='10'/><!-- no text here -->"), 50, 50);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(svg::font_database_loaded());
    EXPECT_TRUE(capture.records().empty());

    // Eight threads parse a drawing with text at once: one builds, the others wait for it.
    std::vector<std::shared_ptr<const svg::FontDatabase>> seen(8);
    std::vector<std::size_t> ink(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            auto image = svg::rasterize_svg(
                square("<text x='5' y='70' font-size='50' font-family='sans-serif'>Ag</text>"), 100, 100);
            if (image) ink[i] = painted(*image);
            seen[i] = svg::load_font_database();
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(svg::font_database_loaded());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]) << i;
        EXPECT_GT(ink[i], 300u) << i;  // the glyphs were drawn
    }
    ASSERT_TRUE(seen[0]);
    EXPECT_GT(seen[0]->face_count(), 0u);

    auto again = svg::parse_svg_tree(square("<tspan/>"));
    ASSERT_TRUE(again);
    EXPECT_EQ(svg::load_font_database(), seen[0]);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, tlog::Level::Debug);
    EXPECT_EQ(records[0].target, "tessavane_core::svg::raster");
    EXPECT_EQ(records[0].message, "Loaded system fonts: " + std::to_string(seen[0]->face_count()) + " faces");
}
