/*
 * Composes a line of progress text and redraws it in place on standard error. Both update calls
 * time the job from construction, build their text with a free function and leave it to show
 * whether to draw. finish has to run before other messages, or they would start behind the bar.
 */
#include "tools/wump_render/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double estimate_from_s = 3.0;  // jobs expected to take longer get a time left

}  // namespace

std::string progress_text(double share, double elapsed_s) {
    const int percent = share >= 1.0 ? 100 : share <= 0.0 ? 0 : static_cast<int>(share * 100.0 + 0.5);
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::string text = "rendering [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '.') + "] ";
    char figure[48];
    std::snprintf(figure, sizeof figure, "%3d%%", percent);
    text += figure;
    // Elapsed time over share predicts the whole job: a quarter done after 5 s makes 20 s, so 0:15
    // is left. Up to a hundredth done, the guess would swing too widely.
    if (share > 0.01 && share < 1.0 && elapsed_s / share > estimate_from_s) {
        const long left = std::lround(elapsed_s / share - elapsed_s);
        std::snprintf(figure, sizeof figure, ", about %ld:%02ld left", left / 60, left % 60);
        text += figure;
    }
    return text;
}

std::string stream_progress_text(double seconds) {
    const long whole = static_cast<long>(std::max(0.0, seconds));
    char figure[64];
    std::snprintf(figure, sizeof figure, "rendering: %ld:%02ld of the program", whole / 60, whole % 60);
    return figure;
}

progress_bar::progress_bar(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void progress_bar::update(double share) {
    if (!enabled_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    show(progress_text(share, elapsed), elapsed);
}

void progress_bar::update_seconds(double seconds) {
    if (!enabled_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    show(stream_progress_text(seconds), elapsed);
}

void progress_bar::show(const std::string& text, double elapsed) {
    // The one-second wait holds back the first draw only; once shown, the bar follows each change
    // of text.
    if (!shown_ && elapsed < 1.0) return;
    if (text == last_) return;
    shown_ = true;
    last_ = text;
    // The escape erases the rest of the line, so a shorter text leaves no tail of a longer one.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
}

void progress_bar::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
