/*
 * Lets outputs be written under temporary names and put in place together at the end. reserve()
 * creates the temporary file, the caller writes to it, and commit() renames each to its real path;
 * whatever is still reserved at destruction is deleted. The names also sit in a process-wide
 * table, from which a signal handler deletes them on an interrupt.
 */
#include "tools/wump_render/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Temporary files an interrupt must remove: fixed storage, so the handler
// only reads memory and calls unlink.
constexpr int max_pending = 16;
constexpr size_t max_path = 4096;
char pending[max_pending][max_path];
volatile sig_atomic_t pending_used[max_pending];

void remove_pending_and_die(int sig) {
    for (int i = 0; i < max_pending; ++i)
        if (pending_used[i]) unlink(pending[i]);
    // With the default action restored, raising the signal again ends the process by that signal,
    // as its parent would expect.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void watch_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, remove_pending_and_die);
}

int remember(const std::string& temp) {
    // A path of 4095 bytes is the longest that fits with its terminating zero.
    if (temp.size() >= max_path) return -1;
    for (int i = 0; i < max_pending; ++i) {
        if (pending_used[i]) continue;
        std::memcpy(pending[i], temp.c_str(), temp.size() + 1);
        // Set after the copy, since the handler unlinks the name in any slot that is marked.
        pending_used[i] = 1;
        return i;
    }
    return -1;
}

void forget(const std::string& temp) {
    for (int i = 0; i < max_pending; ++i)
        if (pending_used[i] && temp == pending[i]) pending_used[i] = 0;
}

std::string why() { return std::strerror(errno); }

}  // namespace

output_set::~output_set() {
    for (const entry& e : entries_) {
        unlink(e.temp.c_str());
        forget(e.temp);
    }
}

bool output_set::reserve(const std::string& path, std::string* temp, std::string* error) {
    for (const entry& e : entries_) {
        if (e.path != path) continue;
        *error = path + " is named for two outputs";
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *error = "cannot write " + path + ": it names a folder";
        return false;
    }
    // The temporary file sits in the output's own folder because rename() cannot cross file
    // systems: "out/mix.wav" becomes "out/.mix.wav." and six characters chosen by mkstemp.
    std::string pattern = dir + "." + name + ".XXXXXX";
    watch_signals();
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + why();
        return false;
    }
    // mkstemp makes the file private; outputs get the usual mode.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    // A file the handler does not know of would outlive an interrupt, so it is deleted and the
    // reservation refused.
    if (remember(pattern) < 0) {
        unlink(pattern.c_str());
        *error = "too many output files";
        return false;
    }
    entries_.push_back(entry{path, pattern});
    *temp = pattern;
    return true;
}

void output_set::drop(const std::string& path) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].path != path) continue;
        unlink(entries_[i].temp.c_str());
        forget(entries_[i].temp);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool output_set::commit(std::string* error) {
    for (const entry& e : entries_) {
        if (std::rename(e.temp.c_str(), e.path.c_str()) != 0) {
            *error = "cannot write " + e.path + ": " + why();
            // The entries stay listed, so the destructor still deletes the temporary files that
            // were not renamed.
            return false;
        }
        forget(e.temp);
    }
    entries_.clear();
    return true;
}

// Compares device and inode, so links and different spellings of one file match. A path that does
// not exist matches nothing.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "w");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered text may reach the disk only on closing, so a failure there counts too. fclose
    // comes first in the expression so that the file is closed even after a short write.
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok) *error = why();
    return ok;
}
