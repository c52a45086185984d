#include "link/link_process.h"

#include <errno.h>
#include <fcntl.h>

#include "link/link_area.h"

namespace {

constexpr uint64_t state_free = 0, state_live = 1, state_clearing = 2;

inline uint64_t state_of(uint64_t word) { return word & 0xFFFFFFFFu; }
inline uint64_t life_of(uint64_t word) { return word >> 32; }

// Open-file locks belong to the open file, not to the thread or the
// process: a fork's child shares its parent's until it opens its own.
bool lock_byte(int fd, int32_t index, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = index;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Takes n from a count shared with live processes, never below 0; what is left.
uint32_t take(std::atomic<uint32_t>& count, uint32_t n) {
    uint32_t current = count.load();
    while (true) {
        const uint32_t left = current > n ? current - n : 0;
        if (count.compare_exchange_weak(current, left)) return left;
    }
}

// Under the entry's lock: the dead process's part leaves the bus. Safe to
// run twice (a clearer that dies midway leaves it to the next).
void clear_entry(const link_segment& segment, int32_t index) {
    link_process_entry& entry = segment.processes[index];
    const uint64_t word = entry.word.load();
    if (state_of(word) == state_free) return;
    entry.word.store(life_of(word) << 32 | state_clearing);
    link_bus& bus = *segment.bus;
    const uint32_t instances = entry.instances.exchange(0);
    if (instances) take(bus.instances, instances);
    for (int32_t b = 0; b < link_bus_count; ++b) {
        const uint32_t members = entry.members[b].exchange(0);
        // The last one out, as link_member: the next first member brings its own Link Sync.
        if (members && take(bus.members[b], members) == 0) bus.syncs[b].store(0);
    }
    const uint32_t holder = link_process_holder_of(index, word);
    for (link_slot& slot : bus.slots) {
        uint32_t owner = slot.owner.load();
        if (owner == 0 || slot.holder.load() != holder) continue;
        if (slot.owner.compare_exchange_strong(owner, 0)) {
            uint32_t held = holder;
            slot.holder.compare_exchange_strong(held, 0);
        }
    }
    entry.word.store(life_of(word) << 32 | state_free);
}

}  // namespace

uint32_t link_process_holder_of(int32_t index, uint64_t word) {
    return static_cast<uint32_t>(life_of(word) & 0xFFFFFFu) << 8 | static_cast<uint32_t>(index + 1);
}

int32_t link_process_enter(const link_segment& segment) {
    for (int32_t i = 0; i < link_segment_processes; ++i) {
        if (!lock_byte(segment.fd, i, F_WRLCK)) continue;  // a live process's
        clear_entry(segment, i);
        link_process_entry& entry = segment.processes[i];
        entry.instances.store(0);
        for (auto& members : entry.members) members.store(0);
        entry.word.store((life_of(entry.word.load()) + 1) << 32 | state_live);
        return i;
    }
    return -1;
}

int32_t link_process_reap(const link_segment& segment, int32_t mine) {
    int32_t cleared = 0;
    for (int32_t i = 0; i < link_segment_processes; ++i) {
        if (i == mine || state_of(segment.processes[i].word.load(std::memory_order_relaxed)) == state_free) continue;
        if (!lock_byte(segment.fd, i, F_WRLCK)) continue;  // its process lives
        clear_entry(segment, i);
        lock_byte(segment.fd, i, F_UNLCK);
        ++cleared;
    }
    return cleared;
}

void link_process_count(link_process_entry* entry, int32_t instances, int32_t bus_from, int32_t bus_to) {
    if (!entry) return;
    if (instances > 0) entry->instances.fetch_add(static_cast<uint32_t>(instances));
    if (instances < 0) take(entry->instances, static_cast<uint32_t>(-instances));
    if (bus_from == bus_to) return;
    if (bus_from >= 0 && bus_from < link_bus_count) take(entry->members[bus_from], 1);
    if (bus_to >= 0 && bus_to < link_bus_count) entry->members[bus_to].fetch_add(1);
}
