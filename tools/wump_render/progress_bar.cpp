#include "tools/wump_render/progress_bar.h"

#include <cstdio>
#include <string>

progress_bar::progress_bar(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

void progress_bar::update(double share) {
    if (!enabled_) return;
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    const int percent = share >= 1.0 ? 100 : share <= 0.0 ? 0 : static_cast<int>(share * 100.0 + 0.5);
    if (percent == last_percent_) return;
    shown_ = true;
    last_percent_ = percent;
    constexpr int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
    std::fflush(stderr);
}

void progress_bar::finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
