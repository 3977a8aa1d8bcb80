// The XML reader when memory runs out: every large allocation of a read may fail, and each failure
// gives an error text, never a crash or a read through a missing buffer.
#include "core/src/svg/xml.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "support/allocation_hooks.hpp"

namespace xml = tessavane::core::svg::xml;
namespace allocations = tessavane::test::allocations;

namespace {

// A drawing of about 1 MB: many elements with attributes, so that the text copy, the node and
// attribute records all need large allocations.
std::string large_drawing() {
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg'>\n";
    for (int i = 0; i < 12000; ++i) {
        text += "<rect id='r" + std::to_string(i) + "' x='1' y='2' width='3' height='4' fill='#102030'/>\n";
    }
    return text + "</svg>\n";
}

}  // namespace

TEST(XmlReaderMemory, EveryFailingLargeAllocationGivesAnError) {
    const std::string text = large_drawing();
    allocations::large_size = 64 * 1024;
    allocations::large_count = 0;
    ASSERT_TRUE(xml::Document::parse(text).has_value());
    const long needed = allocations::large_count;
    ASSERT_GT(needed, 0);
    for (long k = 0; k < needed; ++k) {
        SCOPED_TRACE(k);
        allocations::fail_countdown = k;
        auto doc = xml::Document::parse(text);
        allocations::fail_countdown = -1;
        ASSERT_FALSE(doc.has_value());
        EXPECT_TRUE(doc.error().message.starts_with("out of memory")) << doc.error().message;
    }
}
