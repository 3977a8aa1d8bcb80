// The check of a clock file in a child process: the preparation up to the rasters, and the two
// abnormal endings (a signal inside the SVG renderer, a drawing that takes too long), tried on the
// rasteriser's known hostile inputs.
#include "windows/src/face_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/src/metadata/builtin_clock.hpp"
#include "support/abnormal_endings.hpp"

namespace host = tessavane::host;
namespace fs = std::filesystem;

namespace {

constexpr tessavane::core::renderer::svg::PixelSize WINDOW{1920, 1080};

struct TempFile {
    fs::path path;
    explicit TempFile(const std::string& text, const std::string& name = "face.svg") {
        path = fs::temp_directory_path() / ("face_check_test_" + std::to_string(getpid()) + "_" + name);
        std::ofstream(path, std::ios::binary) << text;
    }
    ~TempFile() { fs::remove(path); }
};

const char* const HAND_FACE = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect width="100" height="100" fill="#123"/>
  <g id="hand"><rect x="48" y="10" width="4" height="40" fill="#fff"/></g>
  <g id="digit_0"><rect x="10" y="80" width="5" height="10"/></g>
  <g id="digit_1"><rect x="10" y="80" width="2" height="10"/></g>
  <g id="digits"/>
  <circle id="mark" cx="70" cy="85" r="1"/>
  <tessavane>
    <rotate id="hand" value="$second * 6"/>
    <sprite id="digits" glyphs="digit" value="$second % 2"/>
    <sprite id="glyph" glyphs="digit" at="mark" value="1"/>
  </tessavane>
</svg>)";

TEST(PrepareFaceRasters, PreparesTheBuiltInFaceAndAFaceWithHandsAndFrames) {
    EXPECT_TRUE(host::prepare_face_rasters(tessavane::core::BUILTIN_CLOCK_SVG, {}, {10, 8, 30, 0}, WINDOW));
    auto hands = host::prepare_face_rasters(HAND_FACE, {}, {0, 0, 0, 0}, WINDOW);
    EXPECT_TRUE(hands) << hands.error();
}

TEST(PrepareFaceRasters, GivesTheFirstErrorOfThePreparation) {
    // Bad metadata: the parser's text.
    auto bad_metadata = host::prepare_face_rasters(
        R"(<svg xmlns="http://www.w3.org/2000/svg"><tessavane><rotate id="x" value="$hour +"/></tessavane></svg>)", {},
        {}, WINDOW);
    ASSERT_FALSE(bad_metadata);
    EXPECT_TRUE(bad_metadata.error().starts_with("Errors in the clock metadata:")) << bad_metadata.error();
    // A hand that names a path, not a group: the element's rendering fails with its own text.
    auto not_a_group = host::prepare_face_rasters(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
      <path id="hand" d="M0 0h5v5z"/><tessavane><rotate id="hand" value="0"/></tessavane></svg>)",
                                                  {}, {}, WINDOW);
    ASSERT_FALSE(not_a_group);
    EXPECT_EQ(not_a_group.error(), "Element 'hand' must be a group <g>");
}

TEST(CheckClockFile, AnOrdinaryFaceAndOrdinaryErrorsPass) {
    TempFile good(HAND_FACE);
    EXPECT_EQ(host::check_clock_file(good.path, {}), std::nullopt);
    // Errors the normal start reports with its own texts are none of the check's business.
    TempFile not_utf8("<svg xmlns=\"http://www.w3.org/2000/svg\">\xff</svg>", "bad.svg");
    EXPECT_EQ(host::check_clock_file(not_utf8.path, {}), std::nullopt);
    EXPECT_EQ(host::check_clock_file("/no/such/face.svg", {}), std::nullopt);
    EXPECT_EQ(host::check_clock_file(TEST_SOURCE_DIR "/assets", {}), std::nullopt);
}

TEST(CheckClockFile, EachKnownAbnormalEndingIsNamed) {
    const auto endings = tessavane::test::read_abnormal_endings();
    ASSERT_TRUE(endings) << tessavane::test::ABNORMAL_ENDINGS;
    int checked = 0;
    for (const auto& [name, kind] : *endings) {
        // A short limit keeps the test quick; a hang is a hang at any limit.
        const auto limit = kind == "hang" ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(20'000);
        const auto start = std::chrono::steady_clock::now();
        const auto result = host::check_clock_file(tessavane::test::RASTER_CORPUS / name, {}, limit);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(result.has_value()) << name << " passed the check";
        EXPECT_EQ(*result, kind == "hang" ? host::FACE_TOO_SLOW : host::FACE_STOPS_RENDERER) << name;
        if (kind == "hang") {
            EXPECT_LT(took, limit + std::chrono::seconds(3)) << name;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
