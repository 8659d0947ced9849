// The render thread is real-time safe: over a whole song, no round of the thread
// (taking the render lock, the fill step, releasing the lock) allocates or frees
// memory or takes a lock other than the render lock.
//
// This is a program of its own because it replaces malloc, free, the other C
// allocation functions, every form of operator new and delete, and the POSIX lock
// and wait functions with versions that record any call made from a watched
// thread and then do the real work. A thread is watched while a thread-local flag is
// set: the render thread sets it through RenderThread::watchRounds for exactly the
// length of each round. Calls from our code bind to these definitions because they
// are in the executable itself; what the C library does internally is not seen, and
// need not be: the question is what our code calls.
//
// Built with AddressSanitizer, whose allocator must stay in place, the allocation
// functions are not replaced: the allocator's malloc and free hooks record the
// allocations and releases instead (these include the C library's own), and the
// first forbidden call of a round prints its stack, as its caller's address is not at
// hand in a hook. The lock functions are replaced in both builds.
//
// The render lock is told from other locks by its address: the test watches the main
// thread while it installs the render function, which takes the render lock and
// nothing else, and takes that address as the render lock's.
//
// The rounds are driven by hand: the test moves the virtual device's play position
// by a little under a quarter of a second (the step varies, so the refills wrap the
// ring at changing places), wakes the thread and waits for the round to end. Code
// that adds work to a round is covered by setting that work up from the main thread
// between two rounds; anything the thread does in the round is then watched with no
// change to the watch itself. RealtimeJumps does so for the player's seeks, loops,
// mute changes and reloads: the rounds after them render on the slice grid, restore
// the loop's snapshot and play a swapped-in song.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/builtin_song.h"
#include "app/listening_options.h"
#include "app/playback_controller.h"
#include "app/song_source.h"
#include "audio/audio_stream.h"
#include "audio/grid_renderer.h"
#include "audio/gm_file.h"
#include "audio/level_meter.h"
#include "audio/render_thread.h"
#include "audio/sndfile_codec.h"
#include "song/player.h"
#include "support/allocator_hooks.h"
#include "virtual_sound_device.h"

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

// --- the test --------------------------------------------------------------------------

namespace doziveda {
namespace {

using testing::VirtualSoundDevice;

void watchRound(bool inRound) {
    t_watched = inRound;
}

// The watch itself must see what it is meant to see, or a clean result means
// nothing: a watched allocation, free and foreign lock are each recorded.
TEST(RealtimeWatch, SeesAllocationsReleasesAndLocks) {
    g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
    g_printFirstStack = false;
    std::mutex other;
    t_watched = true;
    auto* p = new std::vector<int>(100);
    delete p;
    void* volatile q = std::malloc(10);  // volatile: the pair cannot be optimised away
    std::free(q);
    other.lock();
    other.unlock();
    t_watched = false;
    EXPECT_GE(g_seen.allocations.load(), 3);
    EXPECT_GE(g_seen.releases.load(), 3);
    EXPECT_EQ(g_seen.mutexLocks.load(), 1);
    g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
    g_seen.firstCall = nullptr;
    g_seen.firstLock = nullptr;
}

// Where the first forbidden call came from.
std::string firstCallerText() {
    const void* caller = g_seen.firstCaller.load();
#if DOZIVEDA_ADDRESS_SANITIZER
    if (caller == nullptr) return " (its stack is printed above)";
#else
    if (caller == nullptr) return "";
#endif
    std::ostringstream text;
    text << " called from " << caller << " (addr2line -f -C -e realtime_safety_test ADDRESS)";
    return text.str();
}

// The real render thread on a virtual device with the player's render function (the
// level meter around the block renderer), watched round by round.
struct RoundRig {
    // Creates the device, starts the watched thread and installs the render function,
    // which takes the render lock and nothing else: its address becomes the render lock's.
    void start() {
        g_seen.allocations = g_seen.releases = g_seen.waits = g_seen.mutexLocks = g_seen.foreignLocks = 0;
        g_seen.firstCall = nullptr;
        g_seen.firstLock = nullptr;
        g_renderLock = nullptr;
        locks();  // resolved before any thread is watched
        device.create();
        ASSERT_TRUE(stream.create(device, kStreamBytes, 44100, true));
        thread.watchRounds(&watchRound);
        thread.start();
        t_watched = true;
        thread.install(meter.function());
        t_watched = false;
        ASSERT_EQ(g_seen.mutexLocks.load(), 1) << "install() should take exactly the render lock";
        g_renderLock = g_seen.firstLock.load();
        g_seen.allocations = g_seen.releases = g_seen.mutexLocks = 0;
        // The thread also wakes by itself every 250 ms: every round counts, driven or not.
        roundsBefore = thread.rounds();
        g_printFirstStack = true;
    }

    // Moves the play position by a little under a quarter of a second (varied with k,
    // so that the wrap of the ring falls at changing places inside the refills), runs
    // one round, waits for it to end and checks that it did nothing forbidden.
    void run(uint32_t k, const std::string& context) {
        const uint64_t before = thread.rounds();
        device.ring->advance(4 * (10000 + 97 * (k % 11)));
        thread.wake();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (thread.rounds() == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the render thread ran no round";
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ++driven;
        ASSERT_EQ(g_seen.allocations.load() + g_seen.releases.load() + g_seen.waits.load() + g_seen.foreignLocks.load(),
                  0)
            << "round " << k << context << ": " << g_seen.firstCall.load() << firstCallerText();
    }

    // Stops the thread: one render lock a round.
    void finish() {
        thread.stop();
        EXPECT_EQ(uint64_t(g_seen.mutexLocks.load()), thread.rounds() - roundsBefore) << "one render lock a round";
        EXPECT_GE(thread.rounds() - roundsBefore, driven);
    }

    GridRenderer renderer;
    LevelMeter meter{renderer};
    VirtualSoundDevice device;
    AudioStream stream;
    RenderThread thread{stream};
    uint64_t roundsBefore = 0;
    uint64_t driven = 0;
};

struct SongCase {
    const char* name;
    std::string image;  // file, or empty for the built-in song
    std::string gm;     // its General MIDI collection, or empty
};

void PrintTo(const SongCase& song, std::ostream* out) {
    *out << song.name;
}

// Rounds over a whole song.
class RealtimeRounds : public ::testing::TestWithParam<SongCase> {
protected:
    void SetUp() override {
        const SongCase& song = GetParam();
        if (song.image.empty()) {
            image = builtinSongImage();
        } else {
            std::ifstream in(song.image, std::ios::binary);
            if (!in) GTEST_SKIP() << song.image << " is not there";
            image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        gm = std::make_unique<GmFile>(song.gm);
        player.load(image.data(), image.size(), {&codec, gm.get()});
        rig.renderer.synth = player.synth();
        rig.renderer.events = player.eventList();
        const EventList& events = *player.eventList();
        const int32_t last = events.items.empty() ? 0 : events.items.back().time;
        endFrame = int64_t(last) + 2 * 44100;
    }

    std::vector<uint8_t> image;
    SndfileCodec codec;
    std::unique_ptr<GmFile> gm;
    Player player;
    int64_t endFrame = 0;
    RoundRig rig;
};

TEST_P(RealtimeRounds, NoRoundAllocatesOrTakesALockButTheRenderLock) {
    rig.start();
    rig.renderer.startPlayback();
    rig.stream.play();
    for (uint32_t k = 0; rig.renderer.events->now < endFrame; ++k) rig.run(k, "");
    rig.finish();
    // The rounds rendered the song.
    EXPECT_GE(rig.thread.fillStats().fills, rig.driven);
    EXPECT_GT(rig.driven, 4u);
}

// The player's jumps, done as the player does them (a PlaybackController preparing
// each on its worker and exchanging pointers under the render lock), between rounds
// of the real render thread over the built-in song: the rounds after a seek render
// on the slice grid, a loop's rounds restore its snapshot, a reload's rounds play
// the swapped-in song, and none allocates or takes a lock but the render lock.
TEST(RealtimeJumps, SeeksLoopsMutesAndReloadsKeepTheRoundsClean) {
    RoundRig rig;
    rig.start();
    const auto load = [] { return loadSong(readSongInput(std::string(), std::string()), std::string()); };
    PlaybackController controller(
        rig.renderer, [&rig](const std::function<void()>& work) { rig.thread.underRenderLock(work); }, load(), load,
        SongMetre{128.0, 4});
    controller.start(Listening{}, 0, 0);
    controller.waitIdle();
    rig.renderer.startPlayback();
    rig.stream.play();
    const char* lastJump = "none";
    for (uint32_t k = 0; k < 48; ++k) {
        switch (k) {
            case 4: controller.seek(30 * 44100 + 123), lastJump = "a seek"; break;
            case 10: controller.setLoop(40 * 44100, 41 * 44100), lastJump = "a loop"; break;
            case 22: controller.setMuteAndSolo(1u << 3, 0), lastJump = "a mute"; break;
            case 26: controller.clearLoop(), lastJump = "the loop's end"; break;
            case 30: controller.reload(), lastJump = "a reload"; break;
            case 38: controller.seek(0), lastJump = "a seek back"; break;
            default: break;
        }
        controller.waitIdle();
        rig.run(k, std::string(" (after ") + lastJump + ")");
    }
    rig.finish();
    EXPECT_EQ(controller.status().reloads, 1u);
    EXPECT_GT(rig.renderer.framesPlayed, 0u);
}

const std::string kReferences = DOZIVEDA_SOURCE_DIR "/../shared/conformance/";

INSTANTIATE_TEST_SUITE_P(Songs, RealtimeRounds,
                         ::testing::Values(SongCase{"builtin", "", ""},
                                           SongCase{"dense", kReferences + "case-03.bin", kReferences + "case-03.gm"},
                                           SongCase{"samples", kReferences + "case-06.bin", kReferences + "case-06.gm"},
                                           SongCase{"gsm", kReferences + "case-12.bin", kReferences + "case-12.gm"}),
                         [](const ::testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace doziveda
