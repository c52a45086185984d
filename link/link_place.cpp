/*
 * Settles, from the environment and the file system, which folder and file name this process uses
 * for the shared segment. link_place_find passes what the environment offers through the two
 * checks and falls back to defaults, and link_place_path joins the result. Nothing is created
 * here.
 */
#include "link/link_place.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link_layout.h"

void link_segment_name(char* name, size_t size) {
    std::snprintf(name, size, "/zelt-wump-link-v%u-%016llx-%u", link_layout_version,
                  static_cast<unsigned long long>(link_layout_identity()), static_cast<unsigned>(geteuid()));
}

bool link_segment_name_allowed(const char* name) {
    static const char prefix[] = "/zelt-wump-link-";
    if (!name || std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
    size_t length = 0;
    for (const char* c = name + 1; *c; ++c, ++length) {
        const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                           *c == '-' || *c == '_' || *c == '.';
        // Refusing '/' keeps the name inside its folder. At most 80 characters may follow the
        // leading slash, so an accepted name fits the 96-byte buffers uncut.
        if (!plain || length >= 80) return false;
    }
    return true;
}

bool link_runtime_dir_usable(const char* dir) {
    // A path of 192 bytes or more would be cut when copied into link_place::dir and name another
    // folder.
    if (!dir || dir[0] != '/' || std::strlen(dir) >= sizeof(link_place::dir)) return false;
    struct stat st {};
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Any group or other bit refuses it: 0700 passes, 0750 does not.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return false;
    // In memory, as the system makes it: a segment on a disk would be written back to it.
    constexpr long tmpfs_magic = 0x01021994, ramfs_magic = 0x858458F6;
    struct statfs fs {};
    return statfs(dir, &fs) == 0 && (fs.f_type == tmpfs_magic || fs.f_type == ramfs_magic);
}

link_place link_place_find() {
    link_place place{};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    place.runtime = link_runtime_dir_usable(runtime) ? 1 : 0;
    std::snprintf(place.dir, sizeof place.dir, "%s", place.runtime ? runtime : "/dev/shm");
    // A trailing '/' would make two spellings of one place.
    size_t n = std::strlen(place.dir);
    while (n > 1 && place.dir[n - 1] == '/') place.dir[--n] = '\0';
    char name[96];
    link_segment_name(name, sizeof name);
    const char* own = std::getenv("ZW_LINK_SEGMENT");
    // A refused override leaves the default name in place.
    if (own && link_segment_name_allowed(own)) std::snprintf(name, sizeof name, "%s", own);
    // Drops the leading '/', since link_place_path puts its own between folder and file.
    std::snprintf(place.file, sizeof place.file, "%s", name + 1);
    return place;
}

void link_place_path(const link_place& place, char* path, size_t size) {
    std::snprintf(path, size, "%s/%s", place.dir, place.file);
}
