// Levels measured from the audio of a render in 10 ms windows: the program,
// the trigger as the receiver hears it and the ducked output, all at the
// render rate and aligned, and the gain reduction as the program's level less
// the output's. Windows start at the program's first frame, so they do not
// depend on the host block size.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>

constexpr double window_seconds = 0.01;

struct window_levels {
    double start_s = 0;         // time of the window's first frame
    double seconds = 0;         // its length (the last may be shorter)
    float program_db = 0;       // sample peak of the louder channel, dBFS (-inf: silence)
    float trigger_db = 0;
    float output_db = 0;
    float reduction_db = 0;       // RMS of the program less RMS of the output; NaN where the program is silent
    float band_reduction_db = 0;  // the same within the ducked band; NaN without a band
    // Mean squares behind the two, the program held to full scale as the
    // plug-in's 16-bit input holds it; the band ones 0 without a band.
    double program_ms = 0, output_ms = 0, program_band_ms = 0, output_band_ms = 0;
    // The trigger at or above its level: the start of the first such sample
    // and the end of the last in the window; NaN when none is.
    double trigger_from_s = NAN, trigger_to_s = NAN;
};

// Where the crossovers confine the ducking: between `low_hz` and `high_hz`,
// 0 for an open end; both 0 for broadband.
struct ducked_band {
    double low_hz = 0, high_hz = 0;
    bool confined() const { return low_hz > 0 || high_hz > 0; }
};

// How late the band's mean squares follow the audio: the group delay of
// the band's filters inside the band.
double band_delay_seconds(const ducked_band& band, double rate);

struct aligned_block {
    const float *program_l, *program_r, *trigger_l, *trigger_r, *output_l, *output_r;
    int64_t frames;
};

class level_windows {
public:
    // `trigger_level`: the trigger's linear level from which the receiver
    // ducks (HUGE_VAL when it does not listen).
    level_windows(double rate, ducked_band band, double trigger_level, std::function<void(const window_levels&)> each);
    ~level_windows();
    level_windows(const level_windows&) = delete;
    level_windows& operator=(const level_windows&) = delete;

    void add(const aligned_block& block);
    void finish();  // the last, partial window

private:
    struct state;
    state* s_;
};
