/*
 * Gives "-" its meaning and its name in messages, words system errors, and records a closed pipe
 * in one process-wide flag, so that the command can clean up before it ends by SIGPIPE.
 */
#include "tools/wump_render/standard_streams.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace {

std::atomic<bool> closed_pipe{false};

}  // namespace

bool is_standard(const std::string& path) { return path == "-"; }

std::string input_name(const std::string& path) { return is_standard(path) ? "standard input" : path; }
std::string output_name(const std::string& path) { return is_standard(path) ? "standard output" : path; }

std::string system_error_text(int errnum) {
    std::string s = std::strerror(errnum);
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void note_closed_pipe() { closed_pipe.store(true, std::memory_order_relaxed); }
bool pipe_closed() { return closed_pipe.load(std::memory_order_relaxed); }

void end_for_closed_pipe() {
    // The default action must come back first: while SIGPIPE is ignored, raise would do nothing.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    // 141 is 128 + 13, the status a shell shows for a death by SIGPIPE.
    _Exit(141);  // SIGPIPE blocked by whoever started us
}

bool flush_standard_output(std::string* error) {
    // An error stored by an earlier write may leave errno at 0 here, and EIO is then reported.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (errno == EPIPE) note_closed_pipe();
    *error = "cannot write standard output: " + system_error_text(errno ? errno : EIO);
    return false;
}

bool standard_error_failed() {
    std::fflush(stderr);
    return std::ferror(stderr) != 0;
}
