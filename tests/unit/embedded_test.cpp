#include "core/src/embedded.hpp"

#include <gtest/gtest.h>

TEST(Embedded, UnknownNameIsAbsent) {
    EXPECT_FALSE(tessavane::embedded::find("no-such-file.bin").has_value());
}
