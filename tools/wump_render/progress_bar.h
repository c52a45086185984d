// A progress bar on stderr over the whole job: reading, converting, rendering
// and writing go together block by block, so the share of the program read
// is the share of the job done.
#pragma once
#include <chrono>
#include <string>

class progress_bar {
public:
    // Draws only when `enabled` (stderr is a terminal, no --quiet), and only
    // once the job has taken a second: short jobs stay silent.
    explicit progress_bar(bool enabled);
    void update(double share);  // 0 .. 1
    // For a program of unknown length (a stream): the audio done so far.
    void update_seconds(double seconds);
    void finish();              // clears the bar's line

private:
    void show(const std::string& text, double elapsed);

    bool enabled_;
    bool shown_ = false;
    std::string last_;
    std::chrono::steady_clock::time_point start_;
};

// The bar's line: percent, and the time left once the job looks longer than a
// few seconds, from the time so far.
std::string progress_text(double share, double elapsed_s);
// Without a length: the time of audio done, as m:ss.
std::string stream_progress_text(double seconds);
