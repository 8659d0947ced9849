// The watch of the real-time safety tests: malloc, free, the other C allocation
// functions, every form of operator new and delete, the POSIX lock and wait
// functions and the file-opening functions are replaced by versions that record any
// call made from a watched thread and then do the real work. A thread is watched
// while the thread-local flag t_watched is set. Calls bind to these definitions
// because they are in the executable itself (a test that loads a shared object
// exports them with -rdynamic, so that the object binds to them too); what the C
// library does internally is not seen, and need not be: the question is what our
// code calls.
//
// Built with AddressSanitizer, whose allocator must stay in place, the allocation
// functions are not replaced: the allocator's malloc and free hooks record the
// allocations and releases instead (these include the C library's own), and the
// first forbidden call of a round prints its stack when g_printFirstStack is set, as
// its caller's address is not at hand in a hook. The lock and file functions are
// replaced in both builds.
//
// Definitions, not declarations: include this header in exactly one source file of
// a test program of its own.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/allocator_hooks.h"

#if !DOZIVEDA_ADDRESS_SANITIZER
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#endif

namespace {

// --- the watch -----------------------------------------------------------------

// Set while the current thread is watched. Constant-initialised, so reading it
// inside malloc needs no allocation.
thread_local bool t_watched = false;

struct Violations {
    std::atomic<int> allocations{0};  // malloc, calloc, realloc, the aligned forms, new
    std::atomic<int> releases{0};     // free, delete
    std::atomic<int> waits{0};        // condition, semaphore and read-write lock waits, spin locks
    std::atomic<int> mutexLocks{0};   // mutex acquisitions (render lock included)
    std::atomic<int> foreignLocks{0};
    std::atomic<int> files{0};                    // open, openat, fopen
    std::atomic<const void*> firstLock{nullptr};  // the first mutex a watched thread took
    std::atomic<const char*> firstCall{nullptr};  // the first forbidden call's name
    std::atomic<void*> firstCaller{nullptr};      // and the address it was called from
};
Violations g_seen;
std::atomic<const void*> g_renderLock{nullptr};
// Whether the first forbidden call prints its stack (in the rounds, not in the
// watch's own check, which makes forbidden calls on purpose).
std::atomic<bool> g_printFirstStack{false};

void forbidden(const char* what, void* caller, std::atomic<int>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
    const char* none = nullptr;
    if (g_seen.firstCall.compare_exchange_strong(none, what)) {
        g_seen.firstCaller.store(caller);
#if DOZIVEDA_ADDRESS_SANITIZER
        if (g_printFirstStack.load()) __sanitizer_print_stack_trace();
#endif
    }
}

void mutexTaken(const void* mutex) {
    if (!t_watched) return;
    g_seen.mutexLocks.fetch_add(1, std::memory_order_relaxed);
    const void* none = nullptr;
    g_seen.firstLock.compare_exchange_strong(none, mutex);
    const void* render = g_renderLock.load();
    if (render != nullptr && mutex != render)
        forbidden("a lock other than the render lock", nullptr, g_seen.foreignLocks);
}

#define DOZIVEDA_ALLOCATION(name) \
    if (t_watched) forbidden(name, __builtin_return_address(0), g_seen.allocations)
#define DOZIVEDA_RELEASE(name) \
    if (t_watched) forbidden(name, __builtin_return_address(0), g_seen.releases)
#define DOZIVEDA_WAIT(name) \
    if (t_watched) forbidden(name, __builtin_return_address(0), g_seen.waits)
#define DOZIVEDA_FILE(name) \
    if (t_watched) forbidden(name, __builtin_return_address(0), g_seen.files)

// The real lock functions, looked up once before any thread is watched (dlsym may
// allocate).
template <typename F>
F real(const char* name) {
    static_assert(sizeof(F) == sizeof(void*));
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();
    F f;
    std::memcpy(&f, &symbol, sizeof f);
    return f;
}

struct RealLocks {
    int (*mutexLock)(pthread_mutex_t*) = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    int (*mutexTrylock)(pthread_mutex_t*) = real<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    int (*mutexTimedlock)(pthread_mutex_t*, const timespec*) =
        real<int (*)(pthread_mutex_t*, const timespec*)>("pthread_mutex_timedlock");
    int (*mutexClocklock)(pthread_mutex_t*, clockid_t, const timespec*) =
        real<int (*)(pthread_mutex_t*, clockid_t, const timespec*)>("pthread_mutex_clocklock");
    int (*rdlock)(pthread_rwlock_t*) = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    int (*wrlock)(pthread_rwlock_t*) = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    int (*spinLock)(pthread_spinlock_t*) = real<int (*)(pthread_spinlock_t*)>("pthread_spin_lock");
    int (*condWait)(pthread_cond_t*,
                    pthread_mutex_t*) = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    int (*condTimedwait)(pthread_cond_t*, pthread_mutex_t*, const timespec*) =
        real<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>("pthread_cond_timedwait");
    int (*condClockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*) =
        real<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>("pthread_cond_clockwait");
    int (*semWait)(sem_t*) = real<int (*)(sem_t*)>("sem_wait");
    int (*semTimedwait)(sem_t*, const timespec*) = real<int (*)(sem_t*, const timespec*)>("sem_timedwait");
    int (*open)(const char*, int, ...) = real<int (*)(const char*, int, ...)>("open");
    int (*openat)(int, const char*, int, ...) = real<int (*)(int, const char*, int, ...)>("openat");
    FILE* (*fopen)(const char*, const char*) = real<FILE* (*)(const char*, const char*)>("fopen");
};

const RealLocks& locks() {
    static const RealLocks table;
    return table;
}

}  // namespace

// --- the replaced functions ----------------------------------------------------------

#if DOZIVEDA_ADDRESS_SANITIZER

namespace {

// The caller's address would be one inside the allocator here: the stack tells.
void allocationSeen(const volatile void*, size_t) {
    if (t_watched) forbidden("an allocation (malloc, calloc, realloc, an aligned form or operator new)", nullptr,
                             g_seen.allocations);
}
void releaseSeen(const volatile void*) {
    if (t_watched) forbidden("a release (free or operator delete)", nullptr, g_seen.releases);
}
[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(allocationSeen, releaseSeen);

}  // namespace

#else

extern "C" {

void* malloc(size_t n) {
    DOZIVEDA_ALLOCATION("malloc");
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    DOZIVEDA_ALLOCATION("calloc");
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    DOZIVEDA_ALLOCATION("realloc");
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    DOZIVEDA_ALLOCATION("memalign");
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    DOZIVEDA_ALLOCATION("aligned_alloc");
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    DOZIVEDA_ALLOCATION("posix_memalign");
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    DOZIVEDA_RELEASE("free");
    __libc_free(p);
}

}  // extern "C"

#endif  // DOZIVEDA_ADDRESS_SANITIZER

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* m) {
    mutexTaken(m);
    return locks().mutexLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    mutexTaken(m);
    return locks().mutexTrylock(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    mutexTaken(m);
    return locks().mutexTimedlock(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) {
    mutexTaken(m);
    return locks().mutexClocklock(m, c, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    DOZIVEDA_WAIT("pthread_rwlock_rdlock");
    return locks().rdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    DOZIVEDA_WAIT("pthread_rwlock_wrlock");
    return locks().wrlock(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    DOZIVEDA_WAIT("pthread_spin_lock");
    return locks().spinLock(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    DOZIVEDA_WAIT("pthread_cond_wait");
    return locks().condWait(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    DOZIVEDA_WAIT("pthread_cond_timedwait");
    return locks().condTimedwait(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
    DOZIVEDA_WAIT("pthread_cond_clockwait");
    return locks().condClockwait(c, m, k, t);
}
int sem_wait(sem_t* s) {
    DOZIVEDA_WAIT("sem_wait");
    return locks().semWait(s);
}
int sem_timedwait(sem_t* s, const timespec* t) {
    DOZIVEDA_WAIT("sem_timedwait");
    return locks().semTimedwait(s, t);
}
int open(const char* path, int flags, ...) {
    DOZIVEDA_FILE("open");
    va_list args;
    va_start(args, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
    va_end(args);
    return locks().open(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    DOZIVEDA_FILE("openat");
    va_list args;
    va_start(args, flags);
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
    va_end(args);
    return locks().openat(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
    DOZIVEDA_FILE("fopen");
    return locks().fopen(path, mode);
}

}  // extern "C"

#if !DOZIVEDA_ADDRESS_SANITIZER

void* operator new(size_t n) {
    DOZIVEDA_ALLOCATION("operator new");
    if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    DOZIVEDA_ALLOCATION("operator new[]");
    if (void* p = __libc_malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    DOZIVEDA_ALLOCATION("operator new (nothrow)");
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    DOZIVEDA_ALLOCATION("operator new[] (nothrow)");
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new(size_t n, std::align_val_t a) {
    DOZIVEDA_ALLOCATION("operator new (aligned)");
    if (void* p = __libc_memalign(static_cast<size_t>(a), n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    DOZIVEDA_ALLOCATION("operator new[] (aligned)");
    if (void* p = __libc_memalign(static_cast<size_t>(a), n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    DOZIVEDA_RELEASE("operator delete");
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    DOZIVEDA_RELEASE("operator delete[]");
    __libc_free(p);
}
void operator delete(void* p, size_t) noexcept {
    DOZIVEDA_RELEASE("operator delete (sized)");
    __libc_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    DOZIVEDA_RELEASE("operator delete[] (sized)");
    __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    DOZIVEDA_RELEASE("operator delete (aligned)");
    __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    DOZIVEDA_RELEASE("operator delete[] (aligned)");
    __libc_free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    DOZIVEDA_RELEASE("operator delete (sized, aligned)");
    __libc_free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    DOZIVEDA_RELEASE("operator delete[] (sized, aligned)");
    __libc_free(p);
}

#endif  // !DOZIVEDA_ADDRESS_SANITIZER
