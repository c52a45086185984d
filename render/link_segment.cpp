/*
 * Creates or opens a POSIX shared-memory object, checks it, maps it, and hands out the bus that
 * starts one page into it. Whoever wins the exclusive create sizes the object, fills in the header
 * and sets its ready flag last; an opener waits first for the size, then for the flag, and
 * compares the header only after both. link_user_bus puts a mutex around this and keeps a
 * successful mapping for later callers, while a failure leaves the pointer null so that the next
 * call tries again.
 */
#include "render/link_segment.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/link_bus.h"

namespace {

// An atomic that is not lock-free may rely on a lock in each process's own memory, which would not
// hold off another process.
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ready flag is shared between processes");

// The bus starts on its own page, apart from the header.
constexpr size_t bus_offset = 4096;
static_assert(sizeof(link_segment_header) <= bus_offset, "the header fits before the bus");
constexpr size_t segment_size = bus_offset + sizeof(link_bus);

// How long an opener waits for a creator in another process to finish.
constexpr int32_t settle_polls = 200;
// 200 polls of 1 ms make about 0.2 s. An opener can wait that long twice, once for the size and
// once for the ready flag, and link_user_bus holds its mutex meanwhile.
constexpr long settle_poll_ns = 1000000;

// A signal may cut the sleep short; the callers count polls, not time, so their wait then ends
// sooner.
void nap() {
    timespec ts{0, settle_poll_ns};
    nanosleep(&ts, nullptr);
}

link_bus* fail(link_segment_status* status, link_segment_status why) {
    if (status) *status = why;
    return nullptr;
}

// Guards the two variables below; the status belongs to the latest attempt to map.
pthread_mutex_t user_bus_lock = PTHREAD_MUTEX_INITIALIZER;
link_bus* user_bus = nullptr;
link_segment_status user_status = link_segment_status::not_yet;

}  // namespace

// The size is in hex and the user id in decimal: user 1000 under layout 1 gets
// "/zelt-wump-link-v1-", the size, then "-1000".
void link_segment_name(char* name, size_t size) {
    std::snprintf(name, size, "/zelt-wump-link-v%u-%zx-%u", link_segment_layout, sizeof(link_bus),
                  static_cast<unsigned>(geteuid()));
}

link_bus* link_segment_map(const char* name, link_segment_status* status) {
    if (!name) return fail(status, link_segment_status::no_memory);
    // O_EXCL lets one process alone succeed here, so there is a single writer of the size and
    // header.
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    const bool created = fd >= 0;
    if (!created) {
        if (errno != EEXIST) return fail(status, link_segment_status::no_memory);
        fd = shm_open(name, O_RDWR, 0);
        if (fd < 0) return fail(status, link_segment_status::wrong_owner);  // not ours to open
    }
    // Asked of the descriptor, not the name, so the checks concern the very object mapped below.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return fail(status, link_segment_status::no_memory);
    }
    // Checked before anything is read or written through it.
    if (st.st_uid != geteuid()) {
        close(fd);
        return fail(status, link_segment_status::wrong_owner);
    }
    // Any group or other bit refuses it: mode 0600 passes, 0640 does not.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        return fail(status, link_segment_status::open_to_others);
    }
    if (created) {
        if (ftruncate(fd, static_cast<off_t>(segment_size)) != 0) {
            close(fd);
            // Without this, later openers would find an object of size 0 and wait for a creator
            // that has given up.
            shm_unlink(name);
            return fail(status, link_segment_status::no_memory);
        }
    } else {
        // A creator in another process may not have sized it yet.
        for (int32_t i = 0; i < settle_polls && st.st_size == 0; ++i) {
            nap();
            if (fstat(fd, &st) != 0) break;
        }
        if (st.st_size != static_cast<off_t>(segment_size)) {
            close(fd);
            return fail(status, st.st_size == 0 ? link_segment_status::not_ready : link_segment_status::wrong_size);
        }
    }
    void* memory = mmap(nullptr, segment_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (memory == MAP_FAILED) return fail(status, link_segment_status::no_memory);
    auto* header = static_cast<link_segment_header*>(memory);
    if (created) {
        // The bus is zero, as a process's own bus is at load.
        header->magic = link_segment_magic;
        header->layout = link_segment_layout;
        header->header_size = sizeof(link_segment_header);
        header->bus_size = sizeof(link_bus);
        header->owner = static_cast<uint32_t>(geteuid());
        // Release pairs with the opener's acquire: whoever reads 1 also sees the fields written
        // above.
        header->ready.store(1, std::memory_order_release);
    } else {
        for (int32_t i = 0; i < settle_polls && header->ready.load(std::memory_order_acquire) == 0; ++i) nap();
        const uint32_t ready = header->ready.load(std::memory_order_acquire);
        link_segment_status why = link_segment_status::mapped;
        if (ready == 0) why = link_segment_status::not_ready;
        else if (ready != 1 || header->magic != link_segment_magic || header->layout != link_segment_layout ||
                 header->header_size != sizeof(link_segment_header) || header->bus_size != sizeof(link_bus))
            why = link_segment_status::wrong_layout;
        else if (header->owner != static_cast<uint32_t>(geteuid()))
            why = link_segment_status::wrong_owner;
        if (why != link_segment_status::mapped) {
            munmap(memory, segment_size);
            return fail(status, why);
        }
    }
    if (status) *status = link_segment_status::mapped;
    return reinterpret_cast<link_bus*>(static_cast<char*>(memory) + bus_offset);
}

bool link_segment_name_allowed(const char* name) {
    static const char prefix[] = "/zelt-wump-link-";
    if (!name || std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
    // Counts the characters after the slash: at most 80, so slash and terminator make 82 and fit
    // link_user_bus's 96-byte buffer. A second slash is refused.
    size_t length = 0;
    for (const char* c = name + 1; *c; ++c, ++length) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '-' || *c == '_' || *c == '.';
        if (!plain || length >= 80) return false;
    }
    return true;
}

link_bus* link_user_bus(link_segment_status* status) {
    pthread_mutex_lock(&user_bus_lock);
    // A refusal is asked again next time: the user may have mended it.
    if (!user_bus) {
        char name[96];
        link_segment_name(name, sizeof name);
        // Processes that are to link only among themselves (a test run) name
        // a segment of their own, of this program's names only.
        const char* own = std::getenv("ZW_LINK_SEGMENT");
        // A name that is not allowed is ignored, and the default one stays in use.
        if (own && link_segment_name_allowed(own)) std::snprintf(name, sizeof name, "%s", own);
        user_bus = link_segment_map(name, &user_status);
    }
    link_bus* bus = user_bus;
    if (status) *status = user_status;
    pthread_mutex_unlock(&user_bus_lock);
    return bus;
}

const char* link_segment_text(link_segment_status status) {
    switch (status) {
    case link_segment_status::mapped: return "SHARED";
    case link_segment_status::not_yet: return "--";
    case link_segment_status::no_memory: return "NO MEMORY";
    case link_segment_status::wrong_owner: return "OWNER";
    case link_segment_status::open_to_others: return "OPEN";
    case link_segment_status::wrong_size: return "SIZE";
    case link_segment_status::wrong_layout: return "LAYOUT";
    case link_segment_status::not_ready: return "UNFINISHED";
    }
    return "--";
}
