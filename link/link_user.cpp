#include "link/link_user.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "link/link_area.h"
#include "link/link_place.h"
#include "link/link_process.h"

namespace {

// How often the thread looks for a request while nothing is mapped, clears
// out dead processes while the segment is mapped, and asks again after a refusal.
constexpr uint64_t idle_tick_us = 250000;
constexpr uint64_t mapped_tick_us = 100000;
constexpr uint64_t retry_us = 1000000;

// Set by any thread, the audio thread included.
std::atomic<int32_t> wanted{0};
std::atomic<link_bus*> area{nullptr};
std::atomic<int32_t> state{static_cast<int32_t>(link_segment_status::not_yet)};
std::atomic<link_process_entry*> entry{nullptr};
std::atomic<link_create_hook> create_hook{nullptr};

std::atomic<uint32_t> touched{0};  // keeps the faulting loads

// The thread's own.
link_segment segment{nullptr, nullptr, nullptr, -1};
int32_t mine = -1;
uint64_t retry_at = 0;

// The engines and the thread: control threads, under life_lock.
pthread_mutex_t life_lock = PTHREAD_MUTEX_INITIALIZER;
int32_t engines = 0;
pid_t life_pid = 0;
bool running = false;
pthread_t thread;
// The thread's sleep, cut short by a stop.
pthread_mutex_t wake_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake;
bool stop = false;
std::atomic<bool> stopping{false};  // read while the thread waits for another process's lock

// The last engine's close does not wait out another process's creation.
bool patient() { return !stopping.load(); }

// What was tried, for link_user_describe.
pthread_mutex_t describe_lock = PTHREAD_MUTEX_INITIALIZER;
char tried[300] = "";

uint64_t now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void open_segment() {
    const link_place place = link_place_find();
    char path[300];
    link_place_path(place, path, sizeof path);
    pthread_mutex_lock(&describe_lock);
    std::snprintf(tried, sizeof tried, "%s", path);
    pthread_mutex_unlock(&describe_lock);
    link_segment opened{nullptr, nullptr, nullptr, -1};
    link_segment_status result = link_segment_open(place, &opened, create_hook.load(), patient);
    if (result == link_segment_status::mapped) {
        const int32_t index = link_process_enter(opened);
        if (index < 0) {
            result = link_segment_status::busy;  // every entry held: try again later
            munmap(opened.header, link_segment_size);
            close(opened.fd);
        } else {
            segment = opened;
            mine = index;
            link_process_holder.store(link_process_holder_of(index, opened.processes[index].word.load()));
            // Nothing of a dead process is heard, not even on the first call.
            link_process_reap(segment, mine);
            // The pages every call reads are faulted in here, not on a call:
            // each slot's fields (its rings fault in as they are read).
            uint32_t sum = segment.bus->instances.load(std::memory_order_relaxed);
            for (const link_slot& slot : segment.bus->slots) sum += slot.owner.load(std::memory_order_relaxed);
            touched.store(sum, std::memory_order_relaxed);
            entry.store(&segment.processes[index]);
            area.store(segment.bus, std::memory_order_release);
        }
    }
    // Given up for a close: whoever comes next asks at once.
    if (result == link_segment_status::busy && stopping.load()) {
        state.store(static_cast<int32_t>(link_segment_status::opening));
        retry_at = 0;
        return;
    }
    state.store(static_cast<int32_t>(result));
    retry_at = now_us() + retry_us;
}

void tend() {
    if (segment.bus) {
        link_process_reap(segment, mine);
        return;
    }
    if (!wanted.load() || now_us() < retry_at) return;
    open_segment();
}

void* run(void*) {
    pthread_setname_np(pthread_self(), "vst-link");
    pthread_mutex_lock(&wake_lock);
    while (!stop) {
        pthread_mutex_unlock(&wake_lock);
        tend();
        const uint64_t tick = segment.bus ? mapped_tick_us : idle_tick_us;
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += static_cast<long>(tick * 1000u);
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        pthread_mutex_lock(&wake_lock);
        if (!stop) pthread_cond_timedwait(&wake, &wake_lock, &until);
    }
    pthread_mutex_unlock(&wake_lock);
    return nullptr;
}

void init_wake() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attr);
    pthread_condattr_destroy(&attr);
}

// A fork's child has no thread, and its parent's entry is the parent's: it
// starts afresh (the parent's mapping it inherited is left as it is).
void forget_parent() {
    pthread_mutex_init(&wake_lock, nullptr);
    pthread_mutex_init(&describe_lock, nullptr);
    init_wake();
    engines = 0;
    running = false;
    stop = false;
    stopping.store(false);
    if (segment.fd >= 0) close(segment.fd);  // the parent's lock stays with the parent's own
    segment = link_segment{nullptr, nullptr, nullptr, -1};
    mine = -1;
    retry_at = 0;
    entry.store(nullptr);
    area.store(nullptr);
    link_process_holder.store(0);
    if (wanted.load()) state.store(static_cast<int32_t>(link_segment_status::opening));
}

bool start_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    sched_param param{};
    param.sched_priority = 0;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    pthread_attr_setschedparam(&attr, &param);
    const bool ok = pthread_create(&thread, &attr, run, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace

void link_user_engine_created() {
    pthread_mutex_lock(&life_lock);
    const pid_t pid = getpid();
    if (pid != life_pid) {
        if (life_pid != 0) forget_parent();
        else init_wake();
        life_pid = pid;
        link_process_tag.store(static_cast<uint64_t>(pid), std::memory_order_relaxed);
    }
    ++engines;
    if (!running) {
        stop = false;
        stopping.store(false);
        running = start_thread();
    }
    pthread_mutex_unlock(&life_lock);
}

void link_user_engine_destroyed() {
    pthread_mutex_lock(&life_lock);
    if (engines > 0) --engines;
    if (engines == 0 && running) {
        stopping.store(true);
        pthread_mutex_lock(&wake_lock);
        stop = true;
        pthread_cond_signal(&wake);
        pthread_mutex_unlock(&wake_lock);
        pthread_join(thread, nullptr);
        running = false;
    }
    pthread_mutex_unlock(&life_lock);
}

void link_user_want() {
    if (wanted.load(std::memory_order_relaxed)) return;
    wanted.store(1);
    int32_t expected = static_cast<int32_t>(link_segment_status::not_yet);
    state.compare_exchange_strong(expected, static_cast<int32_t>(link_segment_status::opening));
}

link_bus* link_user_area() { return area.load(std::memory_order_acquire); }

link_segment_status link_user_status() { return static_cast<link_segment_status>(state.load()); }

int32_t link_user_describe(char* buffer, int32_t size) {
    if (!buffer || size <= 0) return 0;
    pthread_mutex_lock(&describe_lock);
    const int n = std::snprintf(buffer, static_cast<size_t>(size), "%s: %s", tried[0] ? tried : "--",
                                link_segment_text(link_user_status()));
    pthread_mutex_unlock(&describe_lock);
    return n < 0 ? 0 : n;
}

void link_user_note(const link_bus* area_before, int32_t bus_before, const link_bus* area_after, int32_t bus_after) {
    if (area_before == area_after && bus_before == bus_after) return;  // every host call: nothing moved
    const link_bus* shared = area.load(std::memory_order_acquire);
    link_process_entry* counts = entry.load(std::memory_order_acquire);
    if (!shared || !counts) return;
    const bool was = area_before == shared, is = area_after == shared;
    if (!was && !is) return;
    link_process_count(counts, static_cast<int32_t>(is) - static_cast<int32_t>(was), was ? bus_before : -1,
                       is ? bus_after : -1);
}

void link_user_set_create_hook(link_create_hook hook) { create_hook.store(hook); }
