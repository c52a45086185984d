// A link bus shared by every process of this user on this machine: a file
// on tmpfs (the user's runtime directory, or /dev/shm; link_place.h) of a
// header, a table of the processes that map it and a bus. Opened and mapped
// by link_user.h's thread only, never on a process call.
//
// A segment is built whole under no name (or a private one) and only then
// given its name in one step, so that nobody ever opens one half made; one
// found unfinished or of another layout under the name (a leftover of an
// older build or of a creator killed before this scheme) is replaced. It is
// the user's alone: created owner-only, and refused unless its owner and
// permissions are the user's. Its name carries the layout's identity
// (link_layout.h), so two builds that lay it out differently never meet.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/link_bus.h"

struct link_place;

enum class link_segment_status : int32_t {
    mapped,          // in use
    not_yet,         // never asked for
    no_memory,       // the system gave no segment (or mapping) of that size
    wrong_owner,     // it belongs to another user (or is a link to elsewhere): refused
    open_to_others,  // others may read or write it: refused
    wrong_size,      // of another size, and could not be replaced
    wrong_layout,    // another program's, or another layout's, and could not be replaced
    not_ready,       // found unfinished, and could not be replaced
    opening,         // asked for: the link's thread is opening it
    busy,            // another process kept the folder's creation lock too long
    no_place,        // neither the runtime directory nor /dev/shm could be opened
};

constexpr uint64_t link_segment_magic = 0x32564B4E494C575Aull;  // "ZWLINKV2"

// A process that maps the segment: claimed by the process, which holds a
// lock on the file's byte of the same index for as long as it lives; the
// kernel drops the lock when the process dies, which is how others tell.
struct link_process_entry {
    // generation << 32 | state: 0 free, 1 live, 2 being cleared out. The
    // generation grows with every claim, so that a slot's holder names one
    // life of the entry.
    std::atomic<uint64_t> word;
    std::atomic<uint32_t> instances;               // its instances registered on the bus
    std::atomic<uint32_t> members[link_bus_count];  // its members of each bus (link_sync.h)
};

struct link_segment_header {
    uint64_t magic;
    uint64_t identity;  // link_layout_identity
    uint32_t header_size;
    uint32_t owner;  // the creating user's id
    uint64_t bus_size;
    std::atomic<uint32_t> ready;  // 1 once the creator has set the rest, before the name is given
    uint32_t process_count;
};

constexpr int32_t link_segment_processes = 64;
constexpr size_t link_segment_processes_offset = 64;
// The bus starts on a page of its own, after the header and the table.
constexpr size_t link_segment_bus_offset = 4096;
constexpr size_t link_segment_size = link_segment_bus_offset + sizeof(link_bus);
static_assert(sizeof(link_segment_header) <= link_segment_processes_offset, "the header fits before the table");
static_assert(link_segment_processes_offset + link_segment_processes * sizeof(link_process_entry) <=
                  link_segment_bus_offset,
              "the table fits before the bus");

struct link_segment {
    link_segment_header* header;
    link_process_entry* processes;  // [link_segment_processes]
    link_bus* bus;
    int fd;  // kept open for the process's life: its entry's lock lives on it
};

// Steps of a creation, for tests that stop a creator between them.
enum class link_create_step : int32_t { created, sized, mapped, filled };
using link_create_hook = void (*)(link_create_step step);

// Opens the segment at the place, creating or replacing it as above; on
// success fills *segment (the mapping lasts for the process's life). Waits
// at most about two seconds for another process's creation lock, and no
// longer once `patient` (when given) says so.
link_segment_status link_segment_open(const link_place& place, link_segment* segment,
                                      link_create_hook hook = nullptr, bool (*patient)() = nullptr);

// What became of the segment, in a word for the Link Scope text.
const char* link_segment_text(link_segment_status status);
