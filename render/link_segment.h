// A link bus shared by every process of this user on this machine: a POSIX
// shared-memory segment of a header and a bus. Mapped from control threads
// only (creation, a scope change), never from a process call.
//
// The segment is the user's alone: created owner-only, and refused unless
// its owner, permissions, size, magic and layout match this build's. Its
// name carries the layout version and the bus's size, so two builds with
// different layouts never meet in one segment.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct link_bus;

enum class link_segment_status : int32_t {
    mapped,       // in use
    not_yet,      // never asked for
    no_memory,    // the system gave no segment (or mapping) of that size
    wrong_owner,  // it belongs to another user: refused
    open_to_others,  // others may read or write it: refused
    wrong_size,
    wrong_layout,    // another program's, or another layout's under this name: refused
    not_ready,       // its creator never finished setting it up
};

constexpr uint64_t link_segment_magic = 0x31564B4E494C575Aull;  // "ZWLINKV1"
// Bumped with every change of link_bus's layout.
constexpr uint32_t link_segment_layout = 1;

struct link_segment_header {
    uint64_t magic;
    uint32_t layout;
    uint32_t header_size;
    uint64_t bus_size;
    std::atomic<uint32_t> ready;  // 1 once the creator has set the rest
    uint32_t owner;               // the creating user's id
};

// The segment's name for this user and build, into `name` (at least 64 bytes).
void link_segment_name(char* name, size_t size);

// Maps the named segment, creating it when there is none; the bus, or null
// with the reason in *status. The mapping lasts for the process's life.
link_bus* link_segment_map(const char* name, link_segment_status* status);

// A name the environment may give instead (ZW_LINK_SEGMENT): one of this
// program's, "/zelt-wump-link-" and letters, digits, '-', '_' or '.'.
bool link_segment_name_allowed(const char* name);

// The user's segment of this build (or the one ZW_LINK_SEGMENT names),
// mapped once per process and shared by every instance that asks (null when
// refused; *status says why).
link_bus* link_user_bus(link_segment_status* status);

// What became of the segment, in a word for the Link Scope text.
const char* link_segment_text(link_segment_status status);
