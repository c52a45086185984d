// The user's shared link segment: made owner-only, shared by every mapping,
// and refused whenever its owner, permissions, size or layout are not this
// build's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "render/link_bus.h"
#include "render/link_segment.h"

namespace {

struct segment_test : ::testing::Test {
    // The pid keeps test processes running side by side off each other's segment, and the
    // destructor unlinks the name even after a failed ASSERT, so the next test starts without one.
    std::string name = "/zw-segment-test-" + std::to_string(getpid());
    ~segment_test() override { shm_unlink(name.c_str()); }

    link_segment_status map_status() {
        link_segment_status status = link_segment_status::not_yet;
        link_segment_map(name.c_str(), &status);
        return status;
    }
    // A segment made by someone else: `mode`, `size` bytes of `fill`.
    void plant(mode_t mode, size_t size, unsigned char fill = 0) {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, mode);  // past the umask
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        // ftruncate extends with zeros, so a zero fill needs no write, and mmap refuses a length
        // of 0.
        if (size > 0 && fill != 0) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(p, MAP_FAILED);
            std::memset(p, fill, size);
            munmap(p, size);
        }
        close(fd);
    }
    size_t full_size() const { return 4096 + sizeof(link_bus); }
};

}  // namespace

TEST_F(segment_test, a_new_segment_is_the_users_alone_and_every_mapping_shares_it) {
    link_segment_status status = link_segment_status::not_yet;
    link_bus* a = link_segment_map(name.c_str(), &status);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(status, link_segment_status::mapped);
    struct stat st {};
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(a->instances.load(), 0u);  // zero, as a process's own bus at load

    link_bus* b = link_segment_map(name.c_str(), &status);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);  // two mappings ...
    a->next_id.store(77);
    EXPECT_EQ(b->next_id.load(), 77u);  // ... of one segment
}

TEST_F(segment_test, a_segment_open_to_others_is_refused) {
    plant(0666, full_size());
    EXPECT_EQ(map_status(), link_segment_status::open_to_others);
}

TEST_F(segment_test, a_segment_of_another_size_is_refused) {
    plant(0600, 4096 + 100);
    EXPECT_EQ(map_status(), link_segment_status::wrong_size);
}

TEST_F(segment_test, another_programs_data_under_the_name_is_refused) {
    plant(0600, full_size(), 0x5A);  // garbage where the header goes
    EXPECT_EQ(map_status(), link_segment_status::wrong_layout);
    // The garbage has to go first: the next map call would otherwise meet it and be refused.
    shm_unlink(name.c_str());

    ASSERT_NE(link_segment_map(name.c_str(), nullptr), nullptr);
    link_bus* bus = link_segment_map(name.c_str(), nullptr);
    // The returned pointer is the bus, so the header is 4096 bytes back. Writes here land in the
    // shared memory that map_status maps anew, which lets one process play a foreign build.
    auto* header = reinterpret_cast<link_segment_header*>(reinterpret_cast<char*>(bus) - 4096);
    header->layout = link_segment_layout + 1;  // an older or newer build's
    EXPECT_EQ(map_status(), link_segment_status::wrong_layout);
    // Put back, so that the flipped magic bit is the one mismatch left.
    header->layout = link_segment_layout;
    header->magic ^= 1;
    EXPECT_EQ(map_status(), link_segment_status::wrong_layout);
}

TEST_F(segment_test, a_segment_its_creator_never_set_up_is_refused) {
    // Size 0 is the state between a creator's shm_open and its ftruncate; it is told apart from
    // wrong_size.
    plant(0600, 0);
    EXPECT_EQ(map_status(), link_segment_status::not_ready);
}

TEST_F(segment_test, another_users_segment_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a segment to another user";
    plant(0600, full_size());
    char path[128];
    std::snprintf(path, sizeof path, "/dev/shm%s", name.c_str());
    // Root can open the segment whoever owns it, so the refusal has to come from the owner check,
    // not from a failed shm_open.
    ASSERT_EQ(chown(path, 4242, 4242), 0);
    EXPECT_EQ(map_status(), link_segment_status::wrong_owner);
}

TEST(LinkSegment, the_name_carries_the_layout_the_size_and_the_user) {
    char name[96];
    link_segment_name(name, sizeof name);
    char want[96];
    // The size goes in as hex. Builds that differ in layout number or bus size, and different
    // users, get different names rather than meeting in one segment.
    std::snprintf(want, sizeof want, "/zelt-wump-link-v%u-%zx-%u", link_segment_layout, sizeof(link_bus),
                  static_cast<unsigned>(geteuid()));
    EXPECT_STREQ(name, want);
}
