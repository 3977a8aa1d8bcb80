#include "core/src/embedded.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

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
        EXPECT_EQ(embedded->data()[embedded->size()], '\0');
    }
}

TEST(Embedded, CompiledShaderIsSpirv) {
    const auto shader = tessavane::embedded::find("static.vert.spv");
    ASSERT_TRUE(shader.has_value());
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
