// The identity of the records that processes share through the user's link
// segment, computed by the compiler from every field's offset, size,
// alignment and type, and a version for changes of meaning that keep all of
// those. It is part of the segment's name: two builds meet in one segment
// only when they lay it out and read it alike.
//
// Each record's fields are listed below in declaration order, and a static
// check makes the list tile the record: a field added, removed, moved or
// resized without its line here stops the build, unless it fits a gap that
// alignment left between two listed fields (link_slot has one after `sync`).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "link/link_bus.h"
#include "link/link_segment.h"

// Bumped when a field's meaning changes while its offset, size and type stay.
// 3: a bus's Link Sync word carries its lookahead too.
// 4: a ring word's low half holds its frame's left sample below its right.
constexpr uint32_t link_layout_version = 4;

struct link_layout_field {
    uint64_t offset, size, align, type;
};

template <typename T>
struct link_scalar {
    using type = T;
    static constexpr uint64_t atomic = 0;
};
template <typename T>
struct link_scalar<std::atomic<T>> {
    using type = T;
    static constexpr uint64_t atomic = 1;
};

// A type's code: its scalar's size, signedness, kind and atomicity (or, for
// a record of its own list below, its size), and the extents of its array.
template <typename T>
constexpr uint64_t link_type_code() {
    using element = std::remove_all_extents_t<T>;
    using scalar = typename link_scalar<element>::type;
    uint64_t code = sizeof(scalar);
    if constexpr (std::is_class<scalar>::value) {
        code |= 1u << 11;
    } else {
        static_assert(std::is_arithmetic<scalar>::value, "shared records hold numbers only: no pointers");
        code |= (std::is_signed<scalar>::value ? 1u : 0u) << 8;
        code |= (std::is_floating_point<scalar>::value ? 1u : 0u) << 9;
        code |= link_scalar<element>::atomic << 10;
    }
    code = code * 1000003u + std::extent<T, 0>::value;
    code = code * 1000003u + std::extent<T, 1>::value;
    code = code * 1000003u + std::extent<T, 2>::value;
    return code;
}

#define LINK_FIELD(record, field)                                                                         \
    link_layout_field {                                                                                   \
        offsetof(record, field), sizeof(record::field), alignof(decltype(record::field)),                 \
            link_type_code<decltype(record::field)>()                                                     \
    }

constexpr uint64_t link_align_up(uint64_t at, uint64_t align) { return (at + align - 1) / align * align; }

// Every field starts where the one before it ends, or where its alignment
// moves it, and the record ends after the last one and its alignment.
template <size_t n>
constexpr bool link_layout_tiles(const link_layout_field (&fields)[n], uint64_t record_size, uint64_t record_align) {
    uint64_t end = 0;
    for (size_t i = 0; i < n; ++i) {
        if (fields[i].offset != link_align_up(end, fields[i].align)) return false;
        end = fields[i].offset + fields[i].size;
    }
    return link_align_up(end, record_align) == record_size;
}

constexpr uint64_t link_fnv(uint64_t hash, uint64_t value) {
    for (int32_t i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xFFu;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

template <size_t n>
constexpr uint64_t link_layout_hash(uint64_t hash, const link_layout_field (&fields)[n], uint64_t record_size) {
    hash = link_fnv(hash, record_size);
    hash = link_fnv(hash, n);
    for (size_t i = 0; i < n; ++i) {
        hash = link_fnv(hash, fields[i].offset);
        hash = link_fnv(hash, fields[i].size);
        hash = link_fnv(hash, fields[i].align);
        hash = link_fnv(hash, fields[i].type);
    }
    return hash;
}

constexpr link_layout_field link_slot_fields[] = {
    LINK_FIELD(link_slot, owner),        LINK_FIELD(link_slot, claims),      LINK_FIELD(link_slot, holder),
    LINK_FIELD(link_slot, bus),          LINK_FIELD(link_slot, heads),       LINK_FIELD(link_slot, sync),
    LINK_FIELD(link_slot, publisher),    LINK_FIELD(link_slot, published_at), LINK_FIELD(link_slot, publishes),
    LINK_FIELD(link_slot, joined),       LINK_FIELD(link_slot, last_first),  LINK_FIELD(link_slot, run_seq),
    LINK_FIELD(link_slot, runs),         LINK_FIELD(link_slot, run_first),   LINK_FIELD(link_slot, run_frames),
    LINK_FIELD(link_slot, words),
};

constexpr link_layout_field link_bus_fields[] = {
    LINK_FIELD(link_bus, next_id), LINK_FIELD(link_bus, instances), LINK_FIELD(link_bus, periods),
    LINK_FIELD(link_bus, syncs),   LINK_FIELD(link_bus, members),   LINK_FIELD(link_bus, passes),
    LINK_FIELD(link_bus, reach),   LINK_FIELD(link_bus, slots),     LINK_FIELD(link_bus, refused_at),
};

constexpr link_layout_field link_header_fields[] = {
    LINK_FIELD(link_segment_header, magic),       LINK_FIELD(link_segment_header, identity),
    LINK_FIELD(link_segment_header, header_size), LINK_FIELD(link_segment_header, owner),
    LINK_FIELD(link_segment_header, bus_size),    LINK_FIELD(link_segment_header, ready),
    LINK_FIELD(link_segment_header, process_count),
};

constexpr link_layout_field link_process_fields[] = {
    LINK_FIELD(link_process_entry, word),
    LINK_FIELD(link_process_entry, instances),
    LINK_FIELD(link_process_entry, members),
};

static_assert(link_layout_tiles(link_slot_fields, sizeof(link_slot), alignof(link_slot)),
              "every field of link_slot is listed in link_slot_fields");
static_assert(link_layout_tiles(link_bus_fields, sizeof(link_bus), alignof(link_bus)),
              "every field of link_bus is listed in link_bus_fields");
static_assert(link_layout_tiles(link_header_fields, sizeof(link_segment_header), alignof(link_segment_header)),
              "every field of link_segment_header is listed in link_header_fields");
static_assert(link_layout_tiles(link_process_fields, sizeof(link_process_entry), alignof(link_process_entry)),
              "every field of link_process_entry is listed in link_process_fields");

// The identity of the whole segment: its records, where they lie, its
// constants and the version.
constexpr uint64_t link_layout_identity() {
    uint64_t hash = link_fnv(0xCBF29CE484222325ull, link_layout_version);
    hash = link_layout_hash(hash, link_slot_fields, sizeof(link_slot));
    hash = link_layout_hash(hash, link_bus_fields, sizeof(link_bus));
    hash = link_layout_hash(hash, link_header_fields, sizeof(link_segment_header));
    hash = link_layout_hash(hash, link_process_fields, sizeof(link_process_entry));
    hash = link_fnv(hash, link_segment_bus_offset);
    hash = link_fnv(hash, link_segment_processes_offset);
    hash = link_fnv(hash, link_segment_processes);
    hash = link_fnv(hash, link_ring_frames);
    return hash;
}
