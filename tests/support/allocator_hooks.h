// Whether the test program runs on AddressSanitizer's allocator, and that allocator's
// hooks. Under AddressSanitizer the allocator serves malloc, free, operator new and
// delete from its own heap, and the program must not replace those functions with
// wrappers around the C library's (memory from one heap would be freed into the
// other). The tests that watch allocations then count through the hooks instead: the
// allocator calls the malloc hook after every allocation (malloc, calloc, realloc,
// the aligned forms, operator new) and the free hook before every release of a block,
// on the calling thread.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define DOZIVEDA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOZIVEDA_ADDRESS_SANITIZER 1
#endif
#endif

#if DOZIVEDA_ADDRESS_SANITIZER
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// g++ 12 ships the sanitizer runtime's function but not this header (clang does).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void* block,
                                                                            size_t bytes),
                                                         void (*freeHook)(const volatile void* block));
#endif
#include <sanitizer/common_interface_defs.h>  // __sanitizer_print_stack_trace
#endif
