#include "link/link_segment.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "link/link_layout.h"
#include "link/link_place.h"

namespace {

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ready flag is shared between processes");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the process table is shared between processes");

// How long a creator waits for another process's creation in the same folder.
constexpr int32_t lock_polls = 200;
constexpr long lock_poll_ns = 10000000;

using status = link_segment_status;

enum class found { none, usable, orphan, refused };

struct inspection {
    found what;
    status why;
};

// What lies under the name: nothing, a segment to use, one of ours to
// replace, or one that is not ours to touch. Read with pread, before
// anything is mapped.
inspection inspect(int dir, const char* file) {
    const int fd = openat(dir, file, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {found::none, status::not_yet};
        if (errno == EISDIR) return {found::refused, status::wrong_layout};
        return {found::refused, status::wrong_owner};  // a link planted there, or a file we may not open
    }
    inspection result{found::usable, status::mapped};
    struct stat st {};
    link_segment_header header{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = {found::refused, status::wrong_layout};
    } else if (st.st_uid != geteuid()) {
        result = {found::refused, status::wrong_owner};
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        result = {found::refused, status::open_to_others};
    } else if (st.st_size != static_cast<off_t>(link_segment_size)) {
        result = {found::orphan, status::wrong_size};
    } else if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        result = {found::orphan, status::wrong_layout};
    } else {
        const uint32_t ready = header.ready.load(std::memory_order_relaxed);
        if (header.magic != link_segment_magic || header.identity != link_layout_identity() ||
            header.header_size != sizeof(link_segment_header) || header.bus_size != sizeof(link_bus) ||
            header.process_count != link_segment_processes || (ready != 0 && ready != 1))
            result = {found::orphan, status::wrong_layout};
        else if (ready == 0)
            result = {found::orphan, status::not_ready};
        else if (header.owner != static_cast<uint32_t>(geteuid()))
            result = {found::refused, status::wrong_owner};
    }
    close(fd);
    return result;
}

link_segment parts_of(void* memory, int fd) {
    auto* base = static_cast<char*>(memory);
    return link_segment{reinterpret_cast<link_segment_header*>(base),
                        reinterpret_cast<link_process_entry*>(base + link_segment_processes_offset),
                        reinterpret_cast<link_bus*>(base + link_segment_bus_offset), fd};
}

// Maps the segment under the name, checked once more on the open file.
status map_named(int dir, const char* file, link_segment* segment) {
    const int fd = openat(dir, file, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return status::wrong_owner;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 ||
        st.st_size != static_cast<off_t>(link_segment_size)) {
        close(fd);
        return status::wrong_owner;
    }
    void* memory = mmap(nullptr, link_segment_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        close(fd);
        return status::no_memory;
    }
    *segment = parts_of(memory, fd);
    if (segment->header->ready.load(std::memory_order_acquire) != 1 ||
        segment->header->identity != link_layout_identity()) {
        munmap(memory, link_segment_size);
        close(fd);
        return status::wrong_layout;  // replaced by something else between the two looks
    }
    return status::mapped;
}

bool lock_folder(int dir, bool (*patient)()) {
    for (int32_t i = 0; i < lock_polls; ++i) {
        if (flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (patient && !patient()) return false;
        timespec ts{0, lock_poll_ns};
        nanosleep(&ts, nullptr);
    }
    return false;
}

// Gives the unnamed file `fd` the private name `spare`.
bool name_unnamed(int fd, int dir, const char* spare) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, dir, spare, AT_SYMLINK_FOLLOW) == 0) return true;
    return linkat(fd, "", dir, spare, AT_EMPTY_PATH) == 0;
}

// Builds a whole segment and gives it the name in one step (a rename, which
// also replaces an orphan there). Called under the folder's lock.
status create(int dir, const char* file, link_segment* segment, link_create_hook hook, bool may_be_unnamed = true) {
    char spare[128];
    std::snprintf(spare, sizeof spare, "%s.new", file);
    unlinkat(dir, spare, 0);  // a creator's that died before renaming it
    // Unnamed where the file system allows it, so that a creator that dies
    // leaves nothing at all; else under the private name.
    bool unnamed = may_be_unnamed;
    int fd = unnamed ? openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR) : -1;
    if (fd < 0) {
        unnamed = false;
        fd = openat(dir, spare, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) return status::no_memory;
    }
    if (hook) hook(link_create_step::created);
    auto fail = [&](status why) {
        close(fd);
        if (!unnamed) unlinkat(dir, spare, 0);
        return why;
    };
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail(status::no_memory);  // past any umask
    if (ftruncate(fd, static_cast<off_t>(link_segment_size)) != 0) return fail(status::no_memory);
    if (hook) hook(link_create_step::sized);
    void* memory = mmap(nullptr, link_segment_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return fail(status::no_memory);
    if (hook) hook(link_create_step::mapped);
    // The bus and the table are zero, as a process's own bus is at load.
    link_segment made = parts_of(memory, fd);
    made.header->magic = link_segment_magic;
    made.header->identity = link_layout_identity();
    made.header->header_size = sizeof(link_segment_header);
    made.header->owner = static_cast<uint32_t>(geteuid());
    made.header->bus_size = sizeof(link_bus);
    made.header->process_count = link_segment_processes;
    made.header->ready.store(1, std::memory_order_release);
    if (hook) hook(link_create_step::filled);
    if (unnamed && !name_unnamed(fd, dir, spare)) {
        // No /proc to name it through: the private name after all.
        munmap(memory, link_segment_size);
        close(fd);
        return create(dir, file, segment, hook, false);
    }
    if (renameat(dir, spare, dir, file) != 0) {
        munmap(memory, link_segment_size);
        return fail(status::no_memory);
    }
    *segment = made;
    return status::mapped;
}

}  // namespace

link_segment_status link_segment_open(const link_place& place, link_segment* segment, link_create_hook hook,
                                      bool (*patient)()) {
    if (!segment) return status::no_memory;
    const int dir = open(place.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return status::no_place;
    inspection seen = inspect(dir, place.file);
    status result = seen.why;
    if (seen.what == found::usable) {
        result = map_named(dir, place.file, segment);
    } else if (seen.what != found::refused) {
        if (!lock_folder(dir, patient)) {
            close(dir);
            return status::busy;
        }
        // Another process may have made it while this one waited.
        seen = inspect(dir, place.file);
        result = seen.why;
        if (seen.what == found::usable) {
            result = map_named(dir, place.file, segment);
        } else if (seen.what != found::refused) {
            const status made = create(dir, place.file, segment, hook);
            // A leftover that could not be replaced keeps its own reason.
            result = made == status::mapped || seen.what == found::none ? made : seen.why;
        }
        flock(dir, LOCK_UN);
    }
    close(dir);
    return result;
}

const char* link_segment_text(link_segment_status s) {
    switch (s) {
    case status::mapped: return "SHARED";
    case status::not_yet: return "--";
    case status::no_memory: return "NO MEMORY";
    case status::wrong_owner: return "OWNER";
    case status::open_to_others: return "OPEN";
    case status::wrong_size: return "SIZE";
    case status::wrong_layout: return "LAYOUT";
    case status::not_ready: return "UNFINISHED";
    case status::opening: return "OPENING";
    case status::busy: return "BUSY";
    case status::no_place: return "NO FOLDER";
    }
    return "--";
}
