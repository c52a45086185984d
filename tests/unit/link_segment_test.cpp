// The user's shared link segment: built whole before it is named, the
// user's alone, refused when another user could have planted it, and
// replaced when what lies under its name is a leftover; the processes that
// map it, and the clearing out of those that died.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/link_bus.h"
#include "link/link_layout.h"
#include "link/link_place.h"
#include "link/link_process.h"
#include "link/link_segment.h"

namespace {

struct segment_test : ::testing::Test {
    link_place place{};
    std::string dir;

    segment_test() {
        char pattern[] = "/dev/shm/zw-segment-test-XXXXXX";
        dir = mkdtemp(pattern);
        std::snprintf(place.dir, sizeof place.dir, "%s", dir.c_str());
        std::snprintf(place.file, sizeof place.file, "zelt-wump-link-test");
    }
    ~segment_test() override {
        for (const std::string& name : names()) {
            const std::string path = dir + "/" + name;
            if (unlink(path.c_str()) != 0) rmdir(path.c_str());
        }
        rmdir(dir.c_str());
    }
    std::string path() const { return dir + "/" + place.file; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* d = opendir(dir.c_str());
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) found.push_back(e->d_name);
        }
        if (d) closedir(d);
        return found;
    }
    link_segment_status open_status(link_segment* segment = nullptr) {
        link_segment s{};
        return link_segment_open(place, segment ? segment : &s);
    }
    // A file made by someone else: `mode`, `size` bytes, and a header when given.
    void plant(mode_t mode, size_t size, const link_segment_header* header = nullptr, unsigned char fill = 0) {
        const int fd = open(path().c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        fchmod(fd, mode);  // past the umask
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (fill) {
            std::vector<unsigned char> bytes(4096, fill);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), 4096);
        }
        if (header) {
            ASSERT_EQ(pwrite(fd, header, sizeof *header, 0), static_cast<ssize_t>(sizeof *header));
        }
        close(fd);
    }
    ino_t inode() const {
        struct stat st {};
        return stat(path().c_str(), &st) == 0 ? st.st_ino : 0;
    }
};

void our_header(link_segment_header& h) {
    h.magic = link_segment_magic;
    h.identity = link_layout_identity();
    h.header_size = sizeof(link_segment_header);
    h.owner = static_cast<uint32_t>(geteuid());
    h.bus_size = sizeof(link_bus);
    h.ready.store(1);
    h.process_count = link_segment_processes;
}

}  // namespace

TEST_F(segment_test, a_new_segment_is_the_users_alone_named_whole_and_shared_by_every_open) {
    link_segment a{}, b{};
    ASSERT_EQ(open_status(&a), link_segment_status::mapped);
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(names(), std::vector<std::string>{place.file});  // no private name left behind
    EXPECT_EQ(a.header->ready.load(), 1u);
    EXPECT_EQ(a.bus->instances.load(), 0u);  // zero, as a process's own bus at load

    ASSERT_EQ(open_status(&b), link_segment_status::mapped);
    EXPECT_NE(a.bus, b.bus);  // two mappings ...
    a.bus->next_id.store(77);
    EXPECT_EQ(b.bus->next_id.load(), 77u);  // ... of one segment
}

// Nothing another user could have put there is touched.
TEST_F(segment_test, what_others_could_have_planted_is_refused_and_left_alone) {
    struct refusal {
        const char* what;
        void (*make)(segment_test&);
        link_segment_status why;
    };
    const refusal cases[] = {
        {"open to others", [](segment_test& t) { t.plant(0666, link_segment_size); }, link_segment_status::open_to_others},
        {"open to the group", [](segment_test& t) { t.plant(0640, 100); }, link_segment_status::open_to_others},
        {"a link to elsewhere", [](segment_test& t) { ASSERT_EQ(symlink("/dev/null", t.path().c_str()), 0); },
         link_segment_status::wrong_owner},
        {"a folder", [](segment_test& t) { ASSERT_EQ(mkdir(t.path().c_str(), 0700), 0); }, link_segment_status::wrong_layout},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(*this);
        const ino_t before = inode();
        EXPECT_EQ(open_status(), c.why);
        EXPECT_EQ(inode(), before);
        if (unlink(path().c_str()) != 0) rmdir(path().c_str());
    }
}

TEST_F(segment_test, another_users_segment_is_refused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a segment to another user";
    link_segment_header header{};
    our_header(header);
    plant(0600, link_segment_size, &header);
    ASSERT_EQ(chown(path().c_str(), 4242, 4242), 0);
    EXPECT_EQ(open_status(), link_segment_status::wrong_owner);
}

// A leftover of the user's own: an older creator's that never finished, a
// file of another size, another program's bytes, another layout's header.
TEST_F(segment_test, a_leftover_under_the_name_is_replaced_by_a_whole_segment) {
    link_segment_header unfinished{}, other_layout{}, other_user{};
    our_header(unfinished);
    unfinished.ready.store(0);
    our_header(other_layout);
    other_layout.identity ^= 1;
    our_header(other_user);
    other_user.owner += 1;  // a header that claims another owner, in a file that is ours
    struct leftover {
        const char* what;
        size_t size;
        const link_segment_header* header;
        unsigned char fill;
    };
    const leftover cases[] = {
        {"empty", 0, nullptr, 0},
        {"unfinished", link_segment_size, &unfinished, 0},
        {"another size", 4096 + 100, nullptr, 0},
        {"garbage", link_segment_size, nullptr, 0x5A},
        {"another layout", link_segment_size, &other_layout, 0},
    };
    for (const leftover& c : cases) {
        SCOPED_TRACE(c.what);
        plant(0600, c.size, c.header, c.fill);
        const ino_t before = inode();
        link_segment s{};
        ASSERT_EQ(open_status(&s), link_segment_status::mapped);
        EXPECT_NE(inode(), before);
        EXPECT_EQ(s.header->identity, link_layout_identity());
        EXPECT_EQ(names(), std::vector<std::string>{place.file});
        unlink(path().c_str());
    }
    plant(0600, link_segment_size, &other_user);
    EXPECT_EQ(open_status(), link_segment_status::wrong_owner);
    unlink(path().c_str());

    // Where files cannot be made unnamed, a creator builds under a private
    // name: one that died there leaves it to the next.
    const int spare = open((path() + ".new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(spare, 0);
    close(spare);
    ASSERT_EQ(open_status(), link_segment_status::mapped);
    EXPECT_EQ(names(), std::vector<std::string>{place.file});
}

// A creator killed after any step leaves nothing that stops the next one.
TEST_F(segment_test, a_creator_killed_at_any_step_leaves_nothing_in_the_way) {
    for (link_create_step step : {link_create_step::created, link_create_step::sized, link_create_step::mapped,
                                  link_create_step::filled}) {
        SCOPED_TRACE(static_cast<int>(step));
        static link_create_step kill_at;
        kill_at = step;
        const pid_t child = fork();
        if (child == 0) {
            link_segment s{};
            link_segment_open(place, &s, [](link_create_step now) {
                if (now == kill_at) raise(SIGKILL);
            });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(names(), std::vector<std::string>{}) << "nothing under the name, nothing under a private one";
        EXPECT_EQ(open_status(), link_segment_status::mapped);
        unlink(path().c_str());
    }
}

// A process's entry lives exactly as long as the process: one that died,
// however, is cleared out with all it counted, and one that lives is never.
TEST_F(segment_test, a_dead_processs_counts_and_slots_leave_the_bus_and_a_live_ones_stay) {
    link_segment mine{};
    ASSERT_EQ(open_status(&mine), link_segment_status::mapped);
    const int32_t me = link_process_enter(mine);
    ASSERT_GE(me, 0);
    link_process_count(&mine.processes[me], 1, -1, -1);
    mine.bus->instances.fetch_add(1);

    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    auto other = [&](bool dies) {
        const pid_t child = fork();
        if (child == 0) {
            link_segment s{};
            if (link_segment_open(place, &s) != link_segment_status::mapped) _exit(1);
            const int32_t index = link_process_enter(s);
            if (index < 0) _exit(1);
            // Two instances, one a member of bus 3 holding a slot under Link Sync EXACT.
            link_process_count(&s.processes[index], 2, -1, 3);
            s.bus->instances.fetch_add(2);
            s.bus->members[3].fetch_add(1);
            s.bus->syncs[3].store(2);
            link_slot& slot = s.bus->slots[5];
            slot.owner.store(99);
            slot.holder.store(link_process_holder_of(index, s.processes[index].word.load()));
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (dies) raise(SIGKILL);
            if (read(hold[0], &c, 1) != 1) _exit(1);
            _exit(0);
        }
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        return child;
    };

    const pid_t live = other(false);
    EXPECT_EQ(link_process_reap(mine, me), 0);
    EXPECT_EQ(mine.bus->instances.load(), 3u);
    EXPECT_EQ(mine.bus->slots[5].owner.load(), 99u);

    char c = 1;
    ASSERT_EQ(write(hold[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(live, &status, 0), live);  // exits without leaving: as a host that does not close its instances
    EXPECT_EQ(link_process_reap(mine, me), 1);
    EXPECT_EQ(mine.bus->instances.load(), 1u);
    EXPECT_EQ(mine.bus->members[3].load(), 0u);
    EXPECT_EQ(mine.bus->syncs[3].load(), 0u) << "an emptied bus forgets its Link Sync";
    EXPECT_EQ(mine.bus->slots[5].owner.load(), 0u);

    const pid_t killed = other(true);
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    EXPECT_EQ(mine.bus->instances.load(), 3u);
    EXPECT_EQ(link_process_reap(mine, me), 1);
    EXPECT_EQ(link_process_reap(mine, me), 0);  // once
    EXPECT_EQ(mine.bus->instances.load(), 1u);
    EXPECT_EQ(mine.bus->slots[5].owner.load(), 0u);
    EXPECT_EQ(mine.processes[me].instances.load(), 1u);  // its own entry untouched
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
}

// A slot claimed anew after its holder's release is not freed along with a
// dead process that once held it.
TEST_F(segment_test, clearing_out_frees_only_the_slots_the_dead_process_still_holds) {
    link_segment mine{};
    ASSERT_EQ(open_status(&mine), link_segment_status::mapped);
    const int32_t me = link_process_enter(mine);
    const pid_t child = fork();
    if (child == 0) {
        link_segment s{};
        if (link_segment_open(place, &s) != link_segment_status::mapped) _exit(1);
        const int32_t index = link_process_enter(s);
        const uint32_t holder = link_process_holder_of(index, s.processes[index].word.load());
        s.bus->slots[1].owner.store(7);
        s.bus->slots[1].holder.store(holder);
        s.bus->slots[2].owner.store(8);
        s.bus->slots[2].holder.store(holder);
        link_release(2, s.bus);
        s.bus->slots[2].owner.store(9);  // claimed anew by another process, its holder not yet set
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(link_process_reap(mine, me), 1);
    EXPECT_EQ(mine.bus->slots[1].owner.load(), 0u);
    EXPECT_EQ(mine.bus->slots[2].owner.load(), 9u);
}

TEST(LinkPlace, the_runtime_directory_is_used_only_as_the_system_makes_it) {
    char pattern[] = "/dev/shm/zw-place-test-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string link = dir + "-link";
    ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
    chmod(dir.c_str(), 0700);
    EXPECT_TRUE(link_runtime_dir_usable(dir.c_str()));
    EXPECT_FALSE(link_runtime_dir_usable(link.c_str()));
    EXPECT_FALSE(link_runtime_dir_usable("relative/dir"));
    EXPECT_FALSE(link_runtime_dir_usable(nullptr));
    EXPECT_FALSE(link_runtime_dir_usable((dir + "/missing").c_str()));
    chmod(dir.c_str(), 0750);
    EXPECT_FALSE(link_runtime_dir_usable(dir.c_str()));
    char on_disk[] = "/var/tmp/zw-place-test-XXXXXX";
    if (mkdtemp(on_disk)) {
        struct statfs fs {};
        if (statfs(on_disk, &fs) == 0 && fs.f_type != 0x01021994) {
            EXPECT_FALSE(link_runtime_dir_usable(on_disk)) << "a folder on a disk";
        }
        rmdir(on_disk);
    }

    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old_runtime ? old_runtime : "";
    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (dir + "//").c_str(), 1);
    link_place place = link_place_find();
    EXPECT_EQ(place.runtime, 1);
    EXPECT_EQ(std::string(place.dir), dir);
    chmod(dir.c_str(), 0755);  // not as the system makes it: every process falls back alike
    place = link_place_find();
    EXPECT_EQ(place.runtime, 0);
    EXPECT_STREQ(place.dir, "/dev/shm");
    if (old_runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    unlink(link.c_str());
    rmdir(dir.c_str());
}

TEST(LinkPlace, the_name_carries_the_layout_and_the_user_and_only_this_programs_names_are_taken) {
    char name[96];
    link_segment_name(name, sizeof name);
    char want[96];
    std::snprintf(want, sizeof want, "/zelt-wump-link-v%u-%016llx-%u", link_layout_version,
                  static_cast<unsigned long long>(link_layout_identity()), static_cast<unsigned>(geteuid()));
    EXPECT_STREQ(name, want);
    EXPECT_TRUE(link_segment_name_allowed(name));
    for (const char* bad : {"/zelt-wump-link-a/b", "/other", "zelt-wump-link-x", "/zelt-wump-link-..", "/zelt-wump-link-a b"})
        EXPECT_EQ(link_segment_name_allowed(bad), std::strcmp(bad, "/zelt-wump-link-..") == 0) << bad;
}
