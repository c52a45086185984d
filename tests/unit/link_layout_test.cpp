// The shared layout's identity follows every field: a change of a field's
// place, size, alignment or type changes it, and a field left off the
// lists does not tile its record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link/link_layout.h"

namespace {

// The array comes by reference so that its length n is deduced and the hash sees the whole list;
// with one fixed seed, two results can differ only through the fields or the record size.
template <size_t n>
uint64_t identity_of(const link_layout_field (&fields)[n], uint64_t size) {
    return link_layout_hash(0xCBF29CE484222325ull, fields, size);
}

// Packed without padding: 4 + 4 + 16 = 24 bytes, so three entries cover it end to end.
struct listed {
    std::atomic<uint32_t> a;
    std::atomic<int32_t> b;
    std::atomic<uint64_t> c[2];
};
// The extra field takes bytes 8 to 12 and alignment pushes c to 16, so a list without it leaves a
// hole from 8 to 16.
struct one_more {  // as `listed`, with a field nobody listed
    std::atomic<uint32_t> a;
    std::atomic<int32_t> b;
    std::atomic<uint32_t> unlisted;
    std::atomic<uint64_t> c[2];
};

}  // namespace

TEST(LinkLayout, every_record_is_listed_whole_and_a_field_off_the_list_is_caught) {
    constexpr link_layout_field fields[] = {LINK_FIELD(listed, a), LINK_FIELD(listed, b), LINK_FIELD(listed, c)};
    static_assert(link_layout_tiles(fields, sizeof(listed), alignof(listed)), "the list tiles its record");
    constexpr link_layout_field missing[] = {LINK_FIELD(one_more, a), LINK_FIELD(one_more, b), LINK_FIELD(one_more, c)};
    static_assert(!link_layout_tiles(missing, sizeof(one_more), alignof(one_more)), "an unlisted field is caught");
    // No hole between entries here: the list ends at byte 8 of 24, so only the record size passed
    // in can show the loss.
    constexpr link_layout_field shortened[] = {LINK_FIELD(listed, a), LINK_FIELD(listed, b)};
    static_assert(!link_layout_tiles(shortened, sizeof(listed), alignof(listed)), "a last field off the list is caught");
    SUCCEED();
}

TEST(LinkLayout, the_identity_changes_with_any_field) {
    std::vector<link_layout_field> base(std::begin(link_slot_fields), std::end(link_slot_fields));
    link_layout_field copy[sizeof link_slot_fields / sizeof link_slot_fields[0]];
    auto identity = [&](const std::vector<link_layout_field>& f) {
        // Copies a full array's worth of bytes, so f must hold as many fields as link_slot_fields.
        std::memcpy(copy, f.data(), sizeof copy);
        return identity_of(copy, sizeof(link_slot));
    };
    const uint64_t original = identity(base);
    EXPECT_EQ(original, identity_of(link_slot_fields, sizeof(link_slot)));
    for (size_t i = 0; i < base.size(); ++i) {
        for (int32_t part = 0; part < 4; ++part) {
            // A fresh copy each time, so exactly one value differs from the base.
            std::vector<link_layout_field> changed = base;
            uint64_t* value[] = {&changed[i].offset, &changed[i].size, &changed[i].align, &changed[i].type};
            *value[part] += 1;
            EXPECT_NE(identity(changed), original) << "field " << i << ", part " << part;
        }
    }
    EXPECT_NE(identity_of(link_slot_fields, sizeof(link_slot) + 8), original);
}

TEST(LinkLayout, a_fields_type_is_told_by_size_sign_kind_atomicity_and_extents) {
    // uint32_t and float are both 4 bytes, and [4] and [2][2] both hold four elements in 16 bytes,
    // so size alone cannot part them.
    const uint64_t codes[] = {
        link_type_code<std::atomic<uint32_t>>(), link_type_code<std::atomic<int32_t>>(),
        link_type_code<uint32_t>(),              link_type_code<float>(),
        link_type_code<std::atomic<uint64_t>>(), link_type_code<std::atomic<uint32_t>[4]>(),
        link_type_code<std::atomic<uint32_t>[2][2]>(), link_type_code<std::atomic<uint32_t>[8]>(),
    };
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i)
        for (size_t j = i + 1; j < sizeof codes / sizeof codes[0]; ++j) EXPECT_NE(codes[i], codes[j]) << i << " " << j;
}
