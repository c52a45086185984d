/*
 * Runs a built command as a child process and returns its exit status, output and cost, beside
 * helpers that make, write, read back and measure sound files. A test usually synthesises audio,
 * writes it into a temporary folder that lasts as long as its object, runs the command on those
 * paths and inspects the text or sound it left. Audio is held as separate left and right channels
 * and interleaved only on its way through libsndfile.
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
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

tool_result run_wump_render(const std::vector<std::string>& args, const std::string& cwd, long file_limit) {
    // Output is caught in files, not pipes: the child cannot block on a full pipe while the parent
    // waits for it to end.
    char out_name[] = "/tmp/wump_out.XXXXXX", err_name[] = "/tmp/wump_err.XXXXXX";
    const int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    std::vector<char*> argv;
    std::string exe = WUMP_RENDER_PATH;
    argv.push_back(&exe[0]);
    // execv wants writable strings, so argv points into these copies, which must not change size
    // once the pointers are taken.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        if (file_limit > 0) {
            // A write past the limit then fails instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            // The ignored signal and this limit both survive execv. The limit covers the two
            // capture files too, since they are ordinary files.
            const struct rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child; RUSAGE_CHILDREN would add up the earlier runs as
    // well.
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

scratch_dir::scratch_dir() {
    char name[] = "/tmp/wump_test.XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

scratch_dir::~scratch_dir() {
    // FTW_DEPTH removes contents before their folder, which must be empty by then; FTW_PHYS
    // removes a symbolic link itself instead of following it.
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
        // The phase counts from the start of the file, not from `from`, so bursts of one frequency
        // stay in step with each other.
        const float s = t >= from && t < to ? level * static_cast<float>(std::sin(6.283185307179586 * hz * t)) : 0.0f;
        a.l[static_cast<size_t>(i)] = a.r[static_cast<size_t>(i)] = s;
    }
    return a;
}

stereo_audio mixed(stereo_audio a, const stereo_audio& b) {
    // Only the frames both have are added; the length and rate stay those of a.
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
        // Even channels take the left and odd ones the right, so a mono file holds the left alone.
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
        // The last channel serves as the right: in a mono file that is the same sample as the
        // left.
        a.r[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels + info.channels - 1)];
    }
    return a;
}

double level_db(const stereo_audio& audio, double from, double to) {
    const auto a = static_cast<int64_t>(from * audio.rate), b = static_cast<int64_t>(to * audio.rate);
    double sum = 0.0;
    for (int64_t i = a; i < b; ++i) sum += static_cast<double>(audio.l[static_cast<size_t>(i)]) * audio.l[static_cast<size_t>(i)];
    // The small term makes silence -200 dB instead of minus infinity. There is no offset for
    // sines: one with a peak of 0.25 reads about -15 dB.
    return 10.0 * std::log10(sum / static_cast<double>(b - a) + 1e-20);
}

std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    s << f.rdbuf();
    return s.str();
}
