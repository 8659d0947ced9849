// The allocation count itself: a count of zero in the real-time tests proves
// something only if every way of allocating is seen, in the ordinary build (the
// replaced C allocation functions) and in the sanitizer build (the allocator's hook)
// alike, and only on the counting thread.
#include "support/allocation_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace doziveda::testing {
namespace {

// Each block passes through here, so the compiler cannot drop an allocation whose
// result is never used.
void* volatile gBlock = nullptr;

void* keep(void* block) {
    gBlock = block;
    return gBlock;
}

struct alignas(64) Wide {
    char bytes[64];
};

TEST(AllocationCount, SeesEveryWayOfAllocatingOnce) {
    struct Case {
        const char* name;
        void (*allocateAndRelease)();
    };
    const Case cases[] = {
        {"malloc", [] { std::free(keep(std::malloc(24))); }},
        {"calloc", [] { std::free(keep(std::calloc(3, 8))); }},
        {"realloc", [] { std::free(keep(std::realloc(nullptr, 24))); }},
        {"aligned_alloc", [] { std::free(keep(std::aligned_alloc(64, 64))); }},
        {"posix_memalign",
         [] {
             void* block = nullptr;
             ASSERT_EQ(posix_memalign(&block, 64, 24), 0);
             std::free(keep(block));
         }},
        {"new", [] { delete static_cast<int*>(keep(new int(1))); }},
        {"new[]", [] { delete[] static_cast<int*>(keep(new int[6])); }},
        {"aligned new", [] { delete static_cast<Wide*>(keep(new Wide)); }},
        {"vector", [] { keep(std::vector<int>(100).data()); }},
    };
    for (const Case& c : cases) {
        AllocationCount allocations;
        c.allocateAndRelease();
        EXPECT_EQ(allocations.count(), 1u) << c.name;
    }
}

TEST(AllocationCount, AnotherThreadsAllocationsAreNotCounted) {
    std::atomic<bool> go{false};
    std::thread other([&go] {
        while (!go.load()) std::this_thread::yield();
        for (int k = 0; k < 100; ++k) std::free(keep(std::malloc(24)));
    });
    AllocationCount allocations;
    go = true;
    other.join();
    EXPECT_EQ(allocations.count(), 0u);
}

}  // namespace
}  // namespace doziveda::testing
