// The XML reader when memory runs out: every large allocation of a read may fail, and each failure
// gives an error text, never a crash or a read through a missing buffer.
#include "core/src/svg/xml.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

// The replaced operator new allocates with malloc and every replaced delete frees with free; g++
// cannot see that pairing where it inlines a delete, so its mismatch warning is off in this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
constexpr std::size_t LARGE = 64 * 1024;
// The large allocation that reaches zero throws std::bad_alloc; -1 fails none.
thread_local long fail_countdown = -1;
thread_local long large_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    if (size >= LARGE) {
        ++large_allocations;
        if (fail_countdown >= 0 && fail_countdown-- == 0) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace xml = tessavane::core::svg::xml;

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
    large_allocations = 0;
    ASSERT_TRUE(xml::Document::parse(text).has_value());
    const long needed = large_allocations;
    ASSERT_GT(needed, 0);
    for (long k = 0; k < needed; ++k) {
        SCOPED_TRACE(k);
        fail_countdown = k;
        auto doc = xml::Document::parse(text);
        fail_countdown = -1;
        ASSERT_FALSE(doc.has_value());
        EXPECT_TRUE(doc.error().message.starts_with("out of memory")) << doc.error().message;
    }
}
