#pragma once
// Replaces the global operator new and delete of a test or benchmark binary to count allocations
// and to fail large ones on request. Include it in exactly one source file of the binary.
//
// The replaced operator new allocates with malloc and every replaced delete frees with free; g++
// cannot see that pairing where it inlines a delete, so its mismatch warning is off where this is
// included.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tessavane::test::allocations {

// Every allocation through operator new, on any thread.
inline std::atomic<long> count{0};
// From this size on an allocation counts as large (an image or a big array, not a text or a
// small record).
inline std::size_t large_size = 200 * 1024;
// The calling thread's large allocations so far, and the countdown to the one that throws
// std::bad_alloc, as an allocation that asks too much of a full machine does; -1 fails none.
inline thread_local long large_count = 0;
inline thread_local long fail_countdown = -1;

// The nothrow forms count too, but never fail: their callers have a fallback of their own.
inline void* allocate(std::size_t size, bool may_fail) {
    count.fetch_add(1, std::memory_order_relaxed);
    if (may_fail && size >= large_size) {
        ++large_count;
        if (fail_countdown >= 0 && fail_countdown-- == 0) return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace tessavane::test::allocations

void* operator new(std::size_t size) {
    if (void* p = tessavane::test::allocations::allocate(size, true)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tessavane::test::allocations::allocate(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tessavane::test::allocations::allocate(size, false);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
