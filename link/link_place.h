// Where the user's link segment lives. Where the system made the user a
// runtime directory (XDG_RUNTIME_DIR: owned by the user, closed to others),
// there: nobody else can plant a file under its name. Elsewhere /dev/shm,
// where anyone may, and a file of another user under the name is refused.
// Every process of the user must decide alike: a host that runs plug-ins
// in processes of their own must pass XDG_RUNTIME_DIR on to all of them, or
// to none.
#pragma once
#include <cstddef>
#include <cstdint>

struct link_place {
    char dir[192];    // the folder, without a trailing '/'
    char file[96];    // the segment's name within it
    int32_t runtime;  // 1: the user's runtime directory; 0: /dev/shm
};

// The segment's name for this user and build: "/zelt-wump-link-v" and the
// layout's version and identity and the user's id, into `name` (at least 64 bytes).
void link_segment_name(char* name, size_t size);

// A name the environment may give instead (ZW_LINK_SEGMENT): one of this
// program's, "/zelt-wump-link-" and letters, digits, '-', '_' or '.'.
bool link_segment_name_allowed(const char* name);

// A runtime directory as the system makes one for this user: an absolute
// path to a folder (not a link) of the user's, that no one else may enter,
// in memory (tmpfs).
bool link_runtime_dir_usable(const char* dir);

// The place for this process: the runtime directory when XDG_RUNTIME_DIR
// names a usable one, else /dev/shm; the name ZW_LINK_SEGMENT gives when it
// is allowed (processes of a test run link only among themselves), else
// link_segment_name's.
link_place link_place_find();

// "<dir>/<file>" into `path`.
void link_place_path(const link_place& place, char* path, size_t size);
