// The desktop entry and the icons the build makes for it: the entry is valid and names the
// screensaver and its icon; each icon reads back at its size as 32-bit RGBA.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string SHARE = std::string(TEST_BINARY_DIR) + "/share";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DesktopEntry, IsValidAndNamesTheScreensaverAndItsIcon) {
    const std::string path = SHARE + "/applications/tessavane-sorvel.desktop";
    const std::string entry = read_file(path);
    ASSERT_FALSE(entry.empty()) << path;
    EXPECT_NE(entry.find("\nName=Tessavane - Sorvel\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=tessavane-sorvel\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=sorvel /s\n"), std::string::npos);
    // desktop-file-validate exits 1 on any error (hints and warnings do not count).
    const std::string command = "desktop-file-validate '" + path + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DesktopEntry, EachIconIsRgbaAtItsSize) {
    for (const int size : {16, 24, 32, 48, 64, 256}) {
        const std::string path =
            SHARE + "/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tessavane-sorvel.png";
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path << ": " << image.message;
        EXPECT_EQ(image.width, static_cast<png_uint_32>(size)) << path;
        EXPECT_EQ(image.height, static_cast<png_uint_32>(size)) << path;
        // Stored with 8-bit colour and alpha: 32 bits a pixel.
        EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA)) << path;
        // Transparent corners and an opaque middle: the drawing is there, not an empty image.
        image.format = PNG_FORMAT_RGBA;
        std::string pixels(PNG_IMAGE_SIZE(image), '\0');
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << path;
        const auto alpha = [&](int x, int y) { return static_cast<unsigned char>(pixels[(y * size + x) * 4 + 3]); };
        EXPECT_EQ(alpha(0, 0), 0) << path;
        EXPECT_EQ(alpha(size / 2, size / 2), 255) << path;
    }
}

}  // namespace
