#include "support/allocation_count.h"

#include <cerrno>
#include <cstddef>

#include "support/allocator_hooks.h"

namespace {

// Plain thread-locals in the program itself live in its static TLS block: reading
// them never allocates, so the wrappers cannot recurse.
thread_local bool tCounting = false;
thread_local uint64_t tAllocations = 0;

inline void note() {
    if (tCounting) ++tAllocations;
}

}  // namespace

#if DOZIVEDA_ADDRESS_SANITIZER

// AddressSanitizer's allocator serves every allocation and must stay in place: its
// malloc hook does the counting.
namespace {

void countAllocation(const volatile void*, size_t) {
    note();
}

void ignoreRelease(const volatile void*) {}

[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease);

}  // namespace

#else

// The C library's allocator under its internal names (exported by glibc); the
// wrappers below forward to them, so every allocation still comes from one heap.
extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_calloc(size_t count, size_t bytes);
void* __libc_realloc(void* ptr, size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
}

extern "C" {

void* malloc(size_t bytes) {
    note();
    return __libc_malloc(bytes);
}

void* calloc(size_t count, size_t bytes) {
    note();
    return __libc_calloc(count, bytes);
}

void* realloc(void* ptr, size_t bytes) {
    note();
    return __libc_realloc(ptr, bytes);
}

void* memalign(size_t alignment, size_t bytes) {
    note();
    return __libc_memalign(alignment, bytes);
}

void* aligned_alloc(size_t alignment, size_t bytes) {
    note();
    return __libc_memalign(alignment, bytes);
}

int posix_memalign(void** ptr, size_t alignment, size_t bytes) {
    note();
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, bytes);
    if (p == nullptr) return ENOMEM;
    *ptr = p;
    return 0;
}

}  // extern "C"

#endif  // DOZIVEDA_ADDRESS_SANITIZER

namespace doziveda::testing {

AllocationCount::AllocationCount() : start_(tAllocations), wasCounting_(tCounting) {
    tCounting = true;
}

AllocationCount::~AllocationCount() {
    tCounting = wasCounting_;
}

uint64_t AllocationCount::count() const {
    return tAllocations - start_;
}

}  // namespace doziveda::testing
