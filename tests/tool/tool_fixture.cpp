/*
 * Runs the render tool as a child process and gathers its exit status, output and resource use,
 * with helpers that make, write, read and measure small sound files. One runner sends output to
 * temporary files; the other wires up pipes, with a forked feeder per input file. In the piped
 * runner, end of file and broken-pipe signals arrive only once the other holders of a pipe end
 * have closed it, so the order of forks and closes matters. Scratch folders delete their contents
 * on destruction.
 */
#include "tool_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// execv's list: the program, its arguments, a null; pointers into the strings given.
std::vector<char*> argv_of(std::string& exe, std::vector<std::string>& args) {
    // The strings must outlive the list and stay unmodified until execv; hence both runners keep
    // their own copies.
    std::vector<char*> argv{&exe[0]};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

tool_result run_wump_render(const std::vector<std::string>& args, const std::string& cwd, long file_limit) {
    char out_name[] = "/tmp/wump_out.XXXXXX", err_name[] = "/tmp/wump_err.XXXXXX";
    const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    std::string exe = WUMP_RENDER_PATH;
    std::vector<std::string> copies = args;
    const std::vector<char*> argv = argv_of(exe, copies);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // Exit status 126 means the folder could not be entered, 127 below that execv failed; both
        // reach the test as the run's status.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (file_limit > 0) {
            // A write past the limit then fails instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            // The limit and the ignored signal both survive execv. The limit also covers the
            // temporary files that receive standard output and error.
            const struct rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, where getrusage would add up all children waited
    // for so far.
    wait4(pid, &status, 0, &usage);
    close(out_fd);
    close(err_fd);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    tool_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_text(out_name), file_text(err_name),
                  usage.ru_maxrss, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
    unlink(out_name);
    unlink(err_name);
    return r;
}

namespace {

constexpr int first_piped_fd = 10;

// A process that writes `path` into the pipe and ends; a reader that has
// gone ends it early.
pid_t feed(const std::string& path, int write_fd, const std::vector<int>& close_fds) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // With the signal ignored, writing to a pipe without readers returns an error, and the loop
    // below ends.
    signal(SIGPIPE, SIG_IGN);
    // A feeder that kept another pipe's write end would hold back that pipe's end of file; keeping
    // its own read end would stop it from noticing that the tool has gone.
    for (int fd : close_fds)
        if (fd != write_fd) close(fd);
    const std::string bytes = file_text(path);
    for (size_t done = 0; done < bytes.size();) {
        // A write may take only part of the bytes, so the next one continues from `done`.
        const ssize_t n = write(write_fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // _exit skips the exit handlers and static destructors inherited from the test process.
    _exit(0);
}

}  // namespace

// File 0 is /dev/fd/10, file 1 /dev/fd/11: the numbers the child's dup2 calls put them on.
std::string piped_path(size_t i) { return "/dev/fd/" + std::to_string(first_piped_fd + static_cast<int>(i)); }

tool_result run_wump_render(const std::vector<std::string>& args, const run_setup& setup) {
    char err_name[] = "/tmp/wump_err.XXXXXX";
    const int err_fd = mkstemp(err_name);
    // Pipes: standard input first, then the piped files; their ends in one list.
    std::vector<std::pair<std::string, std::array<int, 2>>> feeds;
    // Standard input, when given, takes index 0, and the child relies on this when it hands out
    // the read ends.
    if (!setup.stdin_file.empty()) feeds.push_back({setup.stdin_file, {-1, -1}});
    for (const std::string& p : setup.piped) feeds.push_back({p, {-1, -1}});
    std::vector<int> ends;
    for (auto& f : feeds) {
        if (pipe(f.second.data()) != 0) throw std::runtime_error("pipe failed");
        ends.insert(ends.end(), {f.second[0], f.second[1]});
    }
    int out_pipe[2] = {-1, -1};
    if (setup.stdout_pipe && pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");

    std::string exe = WUMP_RENDER_PATH;
    std::vector<std::string> copies = args;
    const std::vector<char*> argv = argv_of(exe, copies);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and error first: 1 and 2 are taken, so no pipe has them.
        if (setup.stdout_pipe) {
            dup2(out_pipe[1], STDOUT_FILENO);
            close(out_pipe[0]);
            close(out_pipe[1]);
        } else {
            const std::string to = setup.stdout_file.empty() ? "/dev/null" : setup.stdout_file;
            const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        // The named file is opened without O_CREAT or O_TRUNC, so it has to exist already.
        const int to_err = setup.stderr_file.empty() ? err_fd : open(setup.stderr_file.c_str(), O_WRONLY);
        dup2(to_err, STDERR_FILENO);
        close(to_err);
        // The read ends move above every target first, so that no dup2 onto a
        // target closes an end still needed, whatever numbers the pipes got.
        std::vector<int> reads;
        // F_DUPFD picks the lowest free number from 74 up, which leaves 10 to 73 free as targets
        // for the piped files.
        for (auto& f : feeds) reads.push_back(fcntl(f.second[0], F_DUPFD, first_piped_fd + 64));
        // This includes the write ends: if the tool inherited one, it would never see the end of
        // its own input.
        for (int fd : ends) close(fd);
        size_t k = 0;
        if (!setup.stdin_file.empty()) dup2(reads[k++], STDIN_FILENO);
        // k continues after standard input while i starts at 0: with standard input and two files,
        // reads[1] goes to 10 and reads[2] to 11.
        for (size_t i = 0; k < feeds.size(); ++i, ++k) dup2(reads[k], first_piped_fd + static_cast<int>(i));
        for (int fd : reads) close(fd);
        // An ignored signal would stay ignored across execv. With the default action, a tool
        // writing to a closed output is ended by SIGPIPE, which shows in the result's signal.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::vector<pid_t> feeders;
    for (auto& f : feeds) {
        // A feeder holding the output's read end would keep that pipe open after the parent closes
        // it, and the tool would get no SIGPIPE.
        std::vector<int> others = ends;
        if (out_pipe[0] >= 0) others.push_back(out_pipe[0]);
        feeders.push_back(feed(f.first, f.second[1], others));
    }
    // Only after all feeders are forked, since they inherit these ends. Left open here, the write
    // ends would keep the tool waiting for more input.
    for (int fd : ends) close(fd);
    tool_result r{};
    if (setup.stdout_pipe) {
        close(out_pipe[1]);
        char buffer[65536];
        for (;;) {
            size_t want = sizeof buffer;
            // Never reads past the requested count: for 100000 bytes, a full first read of 65536
            // leaves at most 34464 for the next. A count of 0 closes the pipe unread.
            if (setup.stdout_bytes >= 0) want = std::min<size_t>(want, static_cast<size_t>(setup.stdout_bytes) - r.out.size());
            if (want == 0) break;
            const ssize_t n = read(out_pipe[0], buffer, want);
            if (n <= 0) break;
            r.out.append(buffer, static_cast<size_t>(n));
        }
        // Closed before waiting, so that a tool with more to write is not left blocked on a full
        // pipe.
        close(out_pipe[0]);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    // Feeders come after the tool: one blocked on a full pipe gets its write error only once the
    // tool's read end is gone.
    for (pid_t f : feeders) waitpid(f, nullptr, 0);
    close(err_fd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.err = file_text(err_name);
    r.max_rss_kb = usage.ru_maxrss;
    unlink(err_name);
    return r;
}

scratch_dir::scratch_dir() {
    char name[] = "/tmp/wump_test.XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

scratch_dir::~scratch_dir() {
    // FTW_DEPTH visits a folder's contents before the folder, which remove needs to be empty;
    // FTW_PHYS removes symbolic links without following them. A failed remove stops the walk.
    nftw(path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 8,
         FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> scratch_dir::files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

stereo_audio sine(double rate, double seconds, double hz, float level, double from, double to) {
    stereo_audio a;
    a.rate = rate;
    a.resize(static_cast<int64_t>(seconds * rate));
    for (int64_t i = 0; i < a.frames(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase counts from time 0, not from `from`, so a later start can begin away from
        // zero.
        const float s = t >= from && t < to ? level * static_cast<float>(std::sin(6.283185307179586 * hz * t)) : 0.0f;
        a.l[static_cast<size_t>(i)] = a.r[static_cast<size_t>(i)] = s;
    }
    return a;
}

stereo_audio mixed(stereo_audio a, const stereo_audio& b) {
    // Only the overlap is summed, and the result keeps a's length. The caller's own buffer is
    // untouched, as `a` is a copy.
    for (int64_t i = 0; i < std::min(a.frames(), b.frames()); ++i) {
        a.l[static_cast<size_t>(i)] += b.l[static_cast<size_t>(i)];
        a.r[static_cast<size_t>(i)] += b.r[static_cast<size_t>(i)];
    }
    return a;
}

void write_sound(const std::string& path, const stereo_audio& audio, int channels, int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = channels;
    info.format = format ? format : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error("cannot write " + path);
    std::vector<float> frames;
    for (int64_t i = 0; i < audio.frames(); ++i) {
        // Interleaves by parity: even channels carry the left side, odd ones the right. A mono
        // file thus holds the left alone, and four channels hold left, right, left, right.
        for (int c = 0; c < channels; ++c) frames.push_back((c % 2 ? audio.r : audio.l)[static_cast<size_t>(i)]);
    }
    sf_writef_float(f, frames.data(), audio.frames());
    sf_close(f);
}

stereo_audio read_audio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    stereo_audio a;
    a.rate = info.samplerate;
    a.resize(info.frames);
    for (int64_t i = 0; i < info.frames; ++i) {
        a.l[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels)];
        // The right side is the file's last channel: for mono that is the same sample as the left,
        // for stereo frame 5 reads samples 10 and 11.
        a.r[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels + info.channels - 1)];
    }
    return a;
}

double level_db(const stereo_audio& audio, double from, double to) {
    const auto a = static_cast<int64_t>(from * audio.rate), b = static_cast<int64_t>(to * audio.rate);
    double sum = 0.0;
    for (int64_t i = a; i < b; ++i) sum += static_cast<double>(audio.l[static_cast<size_t>(i)]) * audio.l[static_cast<size_t>(i)];
    // The small term keeps the logarithm finite: silence reads -200 dB. A full-scale sine has a
    // mean square of 0.5 and reads about -3 dB. `to` must lie after `from` and within the audio.
    return 10.0 * std::log10(sum / static_cast<double>(b - a) + 1e-20);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
