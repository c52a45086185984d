// A progress bar on stderr for renders that take a while.
#pragma once
#include <chrono>

class progress_bar {
public:
    // Draws only when `enabled` (stderr is a terminal, no --quiet), and only
    // once the render has taken a second: short renders stay silent.
    explicit progress_bar(bool enabled);
    void update(double share);  // 0 .. 1
    void finish();              // clears the bar's line

private:
    bool enabled_;
    bool shown_ = false;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point start_;
};
