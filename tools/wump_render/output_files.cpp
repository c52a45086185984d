/*
 * Writes outputs by way of temporary files beside their destinations, which a commit then renames
 * into place, so an earlier file stays whole until its replacement is ready. The caller reserves a
 * path, writes to the temporary name it gets back, and commits; what is not committed is deleted
 * with the set. The temporary names are also kept in a fixed table that the signal handler reads,
 * so an interrupted run removes them too. Reserving a path also clears away what killed runs left
 * for the same name.
 */
#include "tools/wump_render/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "tools/wump_render/standard_streams.h"

namespace {

// Temporary files an interrupt must remove: fixed storage, so the handler
// only reads memory and calls unlink.
constexpr int max_pending = 16;
constexpr size_t max_path = 4096;
char pending[max_pending][max_path];
volatile sig_atomic_t pending_used[max_pending];

// The default action is restored and the signal raised again, so the parent process sees a death
// by that signal and not an ordinary exit.
void remove_pending_and_die(int sig) {
    for (int i = 0; i < max_pending; ++i)
        if (pending_used[i]) unlink(pending[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Every signal that ends the process and can be caught; one the tool was
// started with ignored (nohup's SIGHUP) stays ignored.
void watch_signals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                    SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction now {};
        // A handler that something else has installed is left alone as well, since only the
        // default action is replaced.
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction on {};
        on.sa_handler = remove_pending_and_die;
        sigemptyset(&on.sa_mask);
        sigaction(sig, &on, nullptr);
    }
}

// A leftover is a temporary file of a run that is gone: no wump-render runs
// under its PID, and it has not changed for a while (a run on another
// machine sharing the folder keeps its audio growing).
constexpr time_t leftover_age_s = 60;
// Compared with /proc's comm, which Linux cuts to 15 characters: a longer name would never match,
// and a running render's files would pass for leftovers.
constexpr const char* tool_name = "wump-render";

bool running_render(long pid) {
    if (pid <= 0) return false;
    // Signal 0 only asks whether the process exists. A refusal for lack of permission still means
    // that it does, so only ESRCH counts as gone.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return true;  // cannot tell: leave it
    // A PID may have been reused by some other program, which does not keep the leftover alive.
    return name == tool_name;
}

// The PID in a temporary file's name for `name`, or 0 when it is none of
// ours; -1 for the name an earlier version gave them (".NAME.XXXXXX").
long owner_of(const std::string& file, const std::string& name) {
    const std::string head = "." + name + ".";
    if (file.size() <= head.size() || file.compare(0, head.size(), head) != 0) return 0;
    const std::string rest = file.substr(head.size());
    if (rest.size() == 6 && rest.find('.') == std::string::npos) return -1;
    if (rest.compare(0, 5, "wump-") != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str() + 5, &end, 10);
    // For "out.wav", ".out.wav.wump-4312.AbC123" leaves ".AbC123" after the number: a dot and
    // mkstemp's six characters, so the owner is 4312. Anything else after the number makes it a
    // foreign file.
    return end != rest.c_str() + 5 && std::strlen(end) == 7 && *end == '.' && pid > 0 ? pid : 0;
}

// Returns the slot taken, or -1 when the path is too long or all slots are in use; the file then
// has no cover against signals.
int remember(const std::string& temp) {
    if (temp.size() >= max_path) return -1;
    for (int i = 0; i < max_pending; ++i) {
        if (pending_used[i]) continue;
        std::memcpy(pending[i], temp.c_str(), temp.size() + 1);
        // Set after the path is copied, so a signal that lands in between passes over the slot.
        pending_used[i] = 1;
        return i;
    }
    return -1;
}

// Frees the slot only; the file itself is left to the caller. A path that is not in the table
// changes nothing.
void forget(const std::string& temp) {
    for (int i = 0; i < max_pending; ++i)
        if (pending_used[i] && temp == pending[i]) pending_used[i] = 0;
}

std::string why() { return system_error_text(errno); }

}  // namespace

std::string temporary_pattern(const std::string& dir, const std::string& name, long pid) {
    // `dir` is empty or ends in a slash. mkstemp needs the six X at the end, and owner_of takes
    // this form apart, so the two must change together.
    return dir + "." + name + ".wump-" + std::to_string(pid) + ".XXXXXX";
}

void output_set::sweep(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    // The names are gathered first, so nothing is deleted while the folder is still being read.
    std::vector<std::string> found;
    while (const dirent* e = readdir(d)) found.emplace_back(e->d_name);
    closedir(d);
    const time_t now = std::time(nullptr);
    for (const std::string& file : found) {
        const long pid = owner_of(file, name);
        // This run's own PID is passed over.
        if (pid == 0 || pid == static_cast<long>(getpid())) continue;
        const std::string path = dir + file;
        struct stat st;
        // lstat does not follow a symbolic link, so a link with a matching name is not taken for a
        // regular file.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < leftover_age_s) continue;
        // Without a PID in the name nothing shows whether its writer still runs, so the file is
        // reported and not removed.
        if (pid < 0) {
            if (tell_) tell_(path + " may be left by a render that was killed: remove it unless one is writing " + dir + name);
        } else if (!running_render(pid)) {
            if (unlink(path.c_str()) == 0 && tell_)
                tell_("removed " + path + ", left by a render that was killed");
        }
    }
}

output_set::~output_set() {
    for (const entry& e : entries_) {
        // A direct entry's temp is the destination itself, such as a device or a pipe, and must
        // not be deleted.
        if (e.direct) continue;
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
    // The slash stays with the folder, so dir + name is the path again. The temporary file goes in
    // the same folder because a rename cannot cross file systems.
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *error = "cannot write " + path + ": it names a folder";
        return false;
    }
    struct stat st;
    // An existing pipe or device is written to directly: a rename would put a regular file in its
    // place.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        entries_.push_back(entry{path, path, true});
        *temp = path;
        return true;
    }
    sweep(dir, name);
    std::string pattern = temporary_pattern(dir, name, static_cast<long>(getpid()));
    watch_signals();
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + why();
        return false;
    }
    // mkstemp makes the file private; outputs get the usual mode.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once.
    umask(mask);
    // With the common mask 022 this gives 0644.
    fchmod(fd, 0666 & ~mask);
    close(fd);
    // A file the handler could not remove is not kept: it is deleted and the reservation fails.
    if (remember(pattern) < 0) {
        unlink(pattern.c_str());
        *error = "too many output files";
        return false;
    }
    entries_.push_back(entry{path, pattern, false});
    *temp = pattern;
    return true;
}

// Gives up one output before the commit, deleting its temporary file; the others stay reserved. An
// unknown path is ignored.
void output_set::drop(const std::string& path) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].path != path) continue;
        if (!entries_[i].direct) unlink(entries_[i].temp.c_str());
        forget(entries_[i].temp);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

bool output_set::commit(std::string* error) {
    for (const entry& e : entries_) {
        if (e.direct) continue;
        // The rename replaces an existing file in one step. At the first failure the outputs
        // already renamed stay in place, and the entries are kept so that the destructor deletes
        // the remaining temporary files.
        if (std::rename(e.temp.c_str(), e.path.c_str()) != 0) {
            *error = "cannot write " + e.path + ": " + why();
            return false;
        }
        forget(e.temp);
    }
    entries_.clear();
    return true;
}

bool write_text_file(const std::string& path, const std::string& text, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "w");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered text may reach the disk only at the close, so a full disk can show up here first.
    // fclose stands before `ok` so that the file is closed even after a short write.
    if (file) ok = std::fclose(file) == 0 && ok;
    if (!ok) *error = why();
    return ok;
}
