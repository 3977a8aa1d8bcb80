// The texture budget of one look: the bytes of its images, saturating however large they are, and
// the text of a refused reservation.
#include "core/src/renderer/svg/element/element.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace tessavane::core::renderer::svg::element;

namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

TEST(TextureBudget, ImageBytesSaturateInsteadOfWrapping) {
    struct Case {
        std::uint64_t count;
        std::uint32_t width, height;
        std::uint64_t want;
    };
    const Case cases[] = {
        {1, 1920, 1080, std::uint64_t{1920} * 1080 * 4},
        {3, 10, 10, 1200},
        {0, 1920, 1080, 0},
        {1000, 0, 1080, 0},
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu, MAX},  // width x height fits 64 bits, times 4 does not
        {1, 0x80000000u, 0x80000000u, MAX},  // exactly 2^64
        {1, 0x80000000u, 0x7FFFFFFFu, std::uint64_t{0x80000000u} * 0x7FFFFFFFu * 4},
        {MAX, 1, 1, MAX},
        {std::uint64_t{1} << 40, 8192, 8192, MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextureBudget::image_bytes(c.count, c.width, c.height), c.want)
            << c.count << " x " << c.width << " x " << c.height;
    }
}

TEST(TextureBudget, ARefusalNamesWhatAskedAndTakesNothing) {
    TextureBudget budget(64 * MIB);
    ASSERT_TRUE(budget.reserve(60 * MIB, "layers").has_value());
    EXPECT_EQ(budget.remaining(), 4 * MIB);
    auto refused = budget.reserve(4 * MIB + 1, "the badge");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The clock's images need more than 64 MiB of texture memory (the badge: 5 MiB)");
    EXPECT_EQ(budget.remaining(), 4 * MIB);
    // A saturated request is written as the most MiB there are, never wrapped round to a few.
    refused = budget.reserve(MAX, "frames");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The clock's images need more than 64 MiB of texture memory (frames: " +
                                   std::to_string(MAX / MIB + 1) + " MiB)");
    ASSERT_TRUE(budget.reserve(4 * MIB, "the rest").has_value());
    EXPECT_EQ(budget.remaining(), 0u);
}

}  // namespace
