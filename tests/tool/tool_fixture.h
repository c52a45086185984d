// Runs the built wump-render on small generated files, each test in a folder
// of its own.
#pragma once
#include <string>
#include <vector>

#include "tools/wump_render/stereo_audio.h"

struct tool_result {
    int status;  // exit status; -1 when it did not exit normally
    std::string out, err;
    long max_rss_kb;  // the process's peak resident memory
    double cpu_seconds;  // user and system time it took
    int signal = 0;      // the signal that ended it, if one did
};

// Runs in `cwd` when given; with `file_limit` bytes, every file the tool
// writes fails at that size, as on a full disk.
tool_result run_wump_render(const std::vector<std::string>& args, const std::string& cwd = "", long file_limit = 0);

// How a run's standard streams and pipes are set up.
struct run_setup {
    std::string stdin_file;          // fed to standard input through a pipe
    std::vector<std::string> piped;  // each fed through a pipe the tool reads as piped_path(i), as <(cat FILE)
    bool stdout_pipe = false;        // standard output a pipe, read to its end...
    long stdout_bytes = -1;          // ...or closed after this many bytes
    std::string stdout_file;         // standard output sent to this file instead (as > FILE)
    std::string stderr_file;         // standard error likewise (as 2> FILE); err is then empty
};
tool_result run_wump_render(const std::vector<std::string>& args, const run_setup& setup);
std::string piped_path(size_t i);

// A fresh temporary folder, removed with all that is in it.
class scratch_dir {
public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, hidden ones too, sorted.
    std::vector<std::string> files() const;

private:
    std::string path_;
};

// A sine of `level` (peak) between `from` and `to` seconds, silence elsewhere.
stereo_audio sine(double rate, double seconds, double hz, float level, double from = 0.0, double to = 1e9);

// Adds b into a, sample by sample.
stereo_audio mixed(stereo_audio a, const stereo_audio& b);

// A 16-bit WAV unless told otherwise (libsndfile type | encoding).
void write_sound(const std::string& path, const stereo_audio& audio, int channels = 2, int format = 0);
stereo_audio read_audio(const std::string& path);

// RMS level of the left channel between two times, in dB.
double level_db(const stereo_audio& audio, double from, double to);

std::string file_text(const std::string& path);
