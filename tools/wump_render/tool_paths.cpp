/*
 * Finds the plug-in library and the presets folder on disk. An explicit choice from the caller
 * wins outright; otherwise both searches start from the running executable's folder and its
 * parents, and the first hit is taken. The plug-in search then goes on to folders named by the
 * environment and reports failure, while the preset search ends in a compiled-in path.
 */
#include "tools/wump_render/tool_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr const char* library_name = "zelt-wump.so";

bool is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The executable's folder and those above it: a build tree puts the tool in a
// subfolder of where the library is built.
std::vector<std::string> tree_dirs() {
    std::vector<std::string> dirs;
    std::string dir = executable_dir();
    // At most three folders, nearest first: /a/b/c/bin gives /a/b/c/bin, /a/b/c and /a/b. The root
    // is not added, and "." has no slash, so it stays the only entry.
    for (int up = 0; up < 3 && !dir.empty(); ++up) {
        dirs.push_back(dir);
        const size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos || slash == 0 ? "" : dir.substr(0, slash);
    }
    return dirs;
}

}  // namespace

std::string executable_dir() {
    char path[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

bool locate_plugin(const std::string& chosen, std::string* path, std::string* error) {
    // A chosen path that fails is an error; the search below is not tried instead.
    if (!chosen.empty()) {
        *path = is_dir(chosen) ? chosen + "/" + library_name : chosen;
        // dlopen looks for a bare name in the system's folders, not here.
        if (path->find('/') == std::string::npos) *path = "./" + *path;
        if (is_file(*path)) return true;
        *error = "no plug-in at " + *path;
        return false;
    }
    std::vector<std::string> dirs = tree_dirs();
    if (const char* lxvst = std::getenv("LXVST_PATH")) {
        const std::string list = lxvst;
        size_t from = 0;
        // With <=, a trailing colon gives one last empty entry, which is skipped like the one in
        // "a::b".
        while (from <= list.size()) {
            const size_t colon = list.find(':', from);
            const std::string dir = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
            if (!dir.empty()) dirs.push_back(dir);
            if (colon == std::string::npos) break;
            from = colon + 1;
        }
    }
    if (const char* home = std::getenv("HOME")) dirs.push_back(std::string(home) + "/.vst");
    std::string looked;
    for (const std::string& dir : dirs) {
        *path = dir + "/" + library_name;
        if (is_file(*path)) return true;
        looked += (looked.empty() ? "" : ", ") + dir;
    }
    *error = std::string("cannot find ") + library_name + " (looked in " + looked + "); name it with --plugin PATH";
    return false;
}

std::string preset_dir(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    for (const std::string& dir : tree_dirs()) {
        // Both subfolders are tried in one folder before moving up to its parent.
        for (const char* below : {"/presets", "/share/zelt-wump/presets"})
            if (is_dir(dir + below)) return dir + below;
    }
    return ZW_PRESET_DIR;
}
