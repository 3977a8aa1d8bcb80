/*
 * Checks that files built into the program can be looked up by name and hold the expected bytes.
 * Two assets and the badge are compared with their files on disk, the first from the source tree
 * and the second from the build tree, so the tests need both directories in place. The shader is
 * recognised by its leading bytes instead. The badge is also decoded to pixels, which shows that
 * the picture itself has the right size and colours.
 */
#include "core/src/embedded.hpp"
#include "core/src/svg/image.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <utility>
#include <string>

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so callers check for that before they compare.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Embedded, AssetIsTheFileByteForByteFollowedByNul) {
    for (const char* name : {"builtin-clock.svg", "loading-logo.svg"}) {
        SCOPED_TRACE(name);
        const std::string on_disk = read_file(std::string(TEST_SOURCE_DIR) + "/assets/" + name);
        ASSERT_FALSE(on_disk.empty());
        const auto embedded = tessavane::embedded::find(name);
        ASSERT_TRUE(embedded.has_value());
        EXPECT_EQ(*embedded, on_disk);
        // This reads one byte past the view on purpose: the terminating NUL is stored after the
        // data but not counted in the size.
        EXPECT_EQ(embedded->data()[embedded->size()], '\0');
    }
}

TEST(Embedded, CompiledShaderIsSpirv) {
    const auto shader = tessavane::embedded::find("static.vert.spv");
    ASSERT_TRUE(shader.has_value());
    // The length is asserted first because the four bytes are indexed below. SPIR-V is a stream of
    // 32-bit words, so its size must also divide by 4.
    ASSERT_GE(shader->size(), 4u);
    EXPECT_EQ(shader->size() % 4, 0u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(shader->data());
    // The SPIR-V magic number 0x07230203, little-endian.
    EXPECT_EQ(bytes[0], 0x03);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2], 0x23);
    EXPECT_EQ(bytes[3], 0x07);
}

TEST(Embedded, UnknownNameIsAbsent) {
    EXPECT_FALSE(tessavane::embedded::find("no-such-file.bin").has_value());
    EXPECT_FALSE(tessavane::embedded::find("").has_value());
}

// The badge is drawn from assets/badge.svg at build time; the embedded bytes are that PNG's.
TEST(Embedded, BadgeIsTheBuiltPngOfWhiteLetteringOnTransparent) {
    const std::string on_disk = read_file(std::string(TEST_BINARY_DIR) + "/generated/badge.png");
    ASSERT_FALSE(on_disk.empty());
    const auto embedded = tessavane::embedded::find("badge.png");
    ASSERT_TRUE(embedded.has_value());
    EXPECT_EQ(*embedded, on_disk);
    EXPECT_FALSE(tessavane::embedded::find("badge.svg").has_value());  // only the PNG is embedded

    auto image = tessavane::core::svg::decode_png(
        std::span(reinterpret_cast<const std::uint8_t*>(embedded->data()), embedded->size()));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width(), 804u);
    EXPECT_EQ(image->height(), 112u);
    // White at alpha 128 must be stored as 128, 128, 128, 128. A pixel kept as 255, 255, 255, 128
    // would count as coloured, and so would a transparent one with leftover colour.
    std::size_t opaque_white = 0, coloured = 0;
    for (std::uint32_t y = 0; y < image->height(); ++y) {
        for (std::uint32_t x = 0; x < image->width(); ++x) {
            const std::uint8_t* p = image->pixel(x, y);
            if (p[3] == 255 && p[0] == 255 && p[1] == 255 && p[2] == 255) ++opaque_white;
            // Premultiplied white: every channel equals alpha.
            if (p[0] != p[3] || p[1] != p[3] || p[2] != p[3]) ++coloured;
        }
    }
    // Without a minimum of solid pixels an entirely transparent image would pass the colour check.
    EXPECT_GT(opaque_white, 2000u);
    EXPECT_EQ(coloured, 0u);
    // The four corners of the 804 by 112 image, where the last column is 803 and the last row 111.
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{803u, 0u}, std::pair{0u, 111u}, std::pair{803u, 111u}}) {
        EXPECT_EQ(image->pixel(x, y)[3], 0) << x << "," << y;
    }
}
