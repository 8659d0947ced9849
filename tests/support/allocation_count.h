// AllocationCount: counts the heap allocations the calling thread makes while it is
// alive, for tests that check a real-time path allocates nothing. The test program
// replaces malloc, calloc, realloc and the aligned allocations with thin wrappers
// around the C library's own, so C++ operator new and C libraries (libsamplerate,
// say) are both seen; other threads and the rest of the suite are not affected. Built
// with AddressSanitizer, whose allocator must not be replaced, it counts through that
// allocator's malloc hook instead, which sees the same calls.
#pragma once

#include <cstdint>

namespace doziveda::testing {

class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();

    // Allocations on this thread since construction.
    uint64_t count() const;

    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

private:
    uint64_t start_;
    bool wasCounting_;
};

}  // namespace doziveda::testing
