// The plug-in at the host's rate: times and cutoffs measured from its audio
// at every common rate match what it shows, and a project saved before the
// Rate row keeps its 44.1 kHz sound at any rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int32_t period = 512;
const double rates[] = {22050, 32000, 44100, 48000, 88200, 96000, 192000};

// Host rows and the values that give a setting in units (the plug-in's curves undone).
constexpr int32_t row_mode = 0, row_at_time = 6, row_peak = 8, row_rl_time = 9, row_hold = 11;
constexpr int32_t row_lp_cut = 12, row_lp_slope = 14, row_hp_cut = 17, row_hp_slope = 19;
constexpr int32_t row_eq_high = 23, row_eq_mid = 24, row_eq_low = 25, row_rate = 67;
float attack_value(double ms) { return static_cast<float>(std::log10(ms / 0.1) / 4.0); }
float release_value(double ms) { return static_cast<float>(std::log10(ms) / 4.0); }
float hold_value(double ms) { return static_cast<float>(std::sqrt(ms / 1000.0)); }
float cutoff_value(double hz) { return static_cast<float>(std::log10(hz / 20.0) / 3.0); }

// "10 ms", "1.00 s", "250 Hz", "2.50 kHz" in ms or Hz.
double shown(test_plugin& p, int32_t row) {
    const std::string text = p.display(row);
    const double v = std::strtod(text.c_str(), nullptr);
    if (text.find(" kHz") != std::string::npos || text.find(" s") == text.size() - 2) return v * 1000.0;
    return v;
}

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n) : l(n), r(n) {}
};

// A sender and a receiver at one rate, rendered a period at a time, the sender first.
struct session {
    test_plugin sender, receiver;
    double rate;
    session(double rate_hz, bool started = true) : rate(rate_hz) {
        sender.set(row_mode, 0.5f);
        receiver.set(row_mode, 1.0f);
        receiver.set(66, 0.0f);  // Link Sync WAIT: no delay, the sender runs first
        if (started) start();
    }
    void start() {
        sender.start(static_cast<float>(rate), period);
        receiver.start(static_cast<float>(rate), period);
    }
    // Whole periods only: a shorter call would put the shell in its buffered way, 128 frames late.
    std::vector<float> run(const std::vector<float>& trigger, const std::vector<float>& program) {
        const size_t n = program.size();
        EXPECT_EQ(n % period, 0u);
        std::vector<float> out(n), scratch(period), out_r(period);
        std::vector<float> in(period);
        for (size_t pos = 0; pos < n; pos += period) {
            const size_t m = std::min<size_t>(period, n - pos);
            for (size_t i = 0; i < m; ++i) in[i] = pos + i < trigger.size() ? trigger[pos + i] : 0.0f;
            sender.process(in.data(), in.data(), scratch.data(), out_r.data(), static_cast<int32_t>(m));
            receiver.process(program.data() + pos, program.data() + pos, out.data() + pos, out_r.data(),
                             static_cast<int32_t>(m));
        }
        return out;
    }
};

size_t whole_periods(size_t frames) { return (frames + period - 1) / period * period; }

// First fractional frame from `from` on where x crosses `level` going the given way.
double crossing(const std::vector<double>& x, size_t from, double level, bool rising) {
    for (size_t i = from + 1; i < x.size(); ++i) {
        const bool crossed = rising ? x[i - 1] < level && x[i] >= level : x[i - 1] > level && x[i] <= level;
        if (crossed) return static_cast<double>(i - 1) + (level - x[i - 1]) / (x[i] - x[i - 1]);
    }
    return -1.0;
}

struct envelope_times {
    double attack_ms, hold_ms, release_ms;
};

// Attack and release from their 10 % and 90 % points of the reduction in dB
// (both curves linear); the hold from the release's start back to the end of
// the trigger and its 20 ms of gate, less the lag that the attack's start shows.
envelope_times measure_envelope(session& s, double hold_ms, double release_ms) {
    const double rate = s.rate;
    const auto at = [rate](double seconds) { return static_cast<size_t>(std::lround(seconds * rate)); };
    const size_t onset = at(0.1), end = at(0.3);
    const size_t total = whole_periods(at(0.1 + 0.2 + 0.02 + (hold_ms + release_ms) / 1000.0 + 0.1));
    std::vector<float> trigger_in(end);
    for (size_t i = 0; i < end; ++i) trigger_in[i] = i >= onset ? 0.5f : 0.0f;
    const std::vector<float> program(total, 0.9f);
    const std::vector<float> out = s.run(trigger_in, program);
    const double ref = out[onset / 2];
    std::vector<double> reduction(total);
    for (size_t i = 0; i < total; ++i) reduction[i] = -20.0 * std::log10(out[i] / ref);
    const double full = reduction[end - 1];
    const double a10 = crossing(reduction, onset, 0.1 * full, true);
    const double a90 = crossing(reduction, onset, 0.9 * full, true);
    const double r90 = crossing(reduction, end, 0.9 * full, false);
    const double r10 = crossing(reduction, end, 0.1 * full, false);
    const double attack = (a90 - a10) / 0.8, release = (r10 - r90) / 0.8;
    const double lag = a10 - 0.1 * attack - static_cast<double>(onset);
    const double gate = std::floor(rate * 0.02 + 0.5);
    const double hold = r90 - 0.1 * release - lag - static_cast<double>(end) - gate;
    return envelope_times{attack / rate * 1000.0, hold / rate * 1000.0, release / rate * 1000.0};
}

// Level in dB of a tone of `hz` in the last half of the output, by a
// least-squares fit of its sine and cosine.
double tone_gain_db(const std::vector<float>& out, double hz, double rate, double amplitude) {
    const size_t from = out.size() / 2;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = from; i < out.size(); ++i) {
        const double w = 2 * pi * hz * static_cast<double>(i) / rate;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c, ss += s * s, cs += c * s, xc += out[i] * c, xs += out[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    return 20.0 * std::log10(std::sqrt(a * a + b * b) / amplitude);
}

// Where a tone under full ducking comes out 6.02 dB down: the split between
// the ducked band and the rest. Tones 2 % either side of the shown cutoff,
// interpolated in log frequency.
template <typename Setup>
double minus_6db_point(double rate, double cutoff, Setup setup) {
    const double factors[] = {0.98, 1.0, 1.02};
    double level[3];
    for (int32_t k = 0; k < 3; ++k) {
        session s(rate, false);
        s.receiver.set(row_peak, 1.0f);      // -64 dB: the ducked band is all but gone
        s.receiver.set(row_at_time, 0.0f);   // at once
        setup(s.receiver);
        s.start();
        const size_t n = whole_periods(static_cast<size_t>(0.2 * rate));
        const double hz = cutoff * factors[k];
        std::vector<float> program(n);
        for (size_t i = 0; i < n; ++i) program[i] = static_cast<float>(0.5 * std::sin(2 * pi * hz * i / rate));
        level[k] = tone_gain_db(s.run(std::vector<float>(n, 0.5f), program), hz, rate, 0.5);
    }
    const double target = -20.0 * std::log10(2.0);
    // The level rises with frequency above a ducked low band and falls below a ducked high band.
    for (int32_t k = 0; k < 2; ++k) {
        const double lo = level[k], hi = level[k + 1];
        if ((lo - target) * (hi - target) <= 0.0 && lo != hi) {
            const double t = (target - lo) / (hi - lo);
            return cutoff * factors[k] * std::pow(factors[k + 1] / factors[k], t);
        }
    }
    return -1.0;
}

}  // namespace

// The table in docs/sample-rates.md is this test's output.
TEST(SampleRate, times_and_splits_measured_from_the_audio_match_the_display_at_every_rate) {
    std::printf("| rate | attack | hold | release | LP 1.00 kHz | HP 5.00 kHz | EQ 250 Hz | EQ 2.50 kHz |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const double rate : rates) {
        session s(rate, false);
        s.receiver.set(row_at_time, attack_value(10));
        s.receiver.set(row_hold, hold_value(100));
        s.receiver.set(row_rl_time, release_value(250));
        const double attack = shown(s.receiver, row_at_time), hold = shown(s.receiver, row_hold),
                     release = shown(s.receiver, row_rl_time);
        ASSERT_EQ(attack, 10.0);
        ASSERT_EQ(hold, 100.0);
        ASSERT_EQ(release, 250.0);
        s.start();
        const envelope_times t = measure_envelope(s, hold, release);
        EXPECT_NEAR(t.attack_ms, attack, 0.01 * attack) << rate;
        EXPECT_NEAR(t.hold_ms, hold, 0.01 * hold) << rate;
        EXPECT_NEAR(t.release_ms, release, 0.01 * release) << rate;

        // Each region, and each EQ split with the band on one side of it ducked alone.
        struct split {
            const char* what;
            double hz;
            int32_t row;  // the cutoff's row, or -1 for a fixed EQ split
            float low, mid, high;  // ISOLATOR levels: 0 keeps a band out of the ducking
        };
        const split splits[] = {
            {"LP", 1000.0, row_lp_cut, 0.5f, 0.5f, 0.5f},
            {"HP", 5000.0, row_hp_cut, 0.5f, 0.5f, 0.5f},
            {"EQ low", 250.0, -1, 0.5f, 0.0f, 0.0f},
            {"EQ high", 2500.0, -1, 0.0f, 0.0f, 0.5f},
        };
        double points[4];
        for (int32_t k = 0; k < 4; ++k) {
            const split& sp = splits[k];
            double cutoff = sp.hz;
            points[k] = minus_6db_point(rate, sp.hz, [&](test_plugin& r) {
                if (sp.row >= 0) {
                    r.set(sp.row, cutoff_value(sp.hz));
                    r.set(sp.row == row_lp_cut ? row_lp_slope : row_hp_slope, 0.2f);  // 24 dB/oct
                    cutoff = shown(r, sp.row);
                }
                r.set(row_eq_low, sp.low);
                r.set(row_eq_mid, sp.mid);
                r.set(row_eq_high, sp.high);
            });
            EXPECT_NEAR(points[k], cutoff, 0.01 * cutoff) << sp.what << " at " << rate;
        }
        std::printf("| %.2f kHz | %.2f ms | %.2f ms | %.1f ms | %.1f Hz | %.1f Hz | %.2f Hz | %.1f Hz |\n",
                    rate / 1000.0, t.attack_ms, t.hold_ms, t.release_ms, points[0], points[1], points[2], points[3]);
    }
}

std::vector<char> chunk(const std::string& text) { return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1); }

// A state saved before the Rate row loads as Rate 44.1 kHz: at 48 kHz it
// plays exactly the samples it played at 44.1 kHz, so its times scale by
// 44.1/48 as they always did. Under HOST, 44.1 kHz is today's sound too.
TEST(SampleRate, a_state_without_the_rate_keeps_the_44k_sound_at_48k) {
    session fixed(48000.0, false), host(44100.0, false), told_nothing(44100.0, false);
    const std::string old_state = "zelt_wump:1;mode=2;at_time=500000;hold=316228;rl_time=599485;";
    fixed.receiver.restore(chunk(old_state));
    EXPECT_EQ(fixed.receiver.display(row_rate), "44.1 kHz");
    for (session* s : {&host, &told_nothing}) {
        s->receiver.restore(chunk(old_state + "t_rate=0;"));
        EXPECT_EQ(s->receiver.display(row_rate), "HOST");
    }
    fixed.start();
    host.start();
    told_nothing.receiver.dispatch(effMainsChanged, 0, 1);  // a host that names no rate

    const size_t n = 40960;
    std::vector<float> trigger(n), program(n);
    for (size_t i = 0; i < n; ++i) {
        trigger[i] = i >= 4000 && i < 9000 ? static_cast<float>(0.7 * std::sin(0.05 * i)) : 0.0f;
        program[i] = static_cast<float>(0.4 * std::sin(0.013 * i) + 0.2 * std::sin(0.41 * i));
    }
    const std::vector<float> at_48k = fixed.run(trigger, program);
    EXPECT_EQ(at_48k, host.run(trigger, program));
    EXPECT_EQ(at_48k, told_nothing.run(trigger, program));

    // Switched to HOST, the same instance follows 48 kHz: its times are longer in frames.
    session now(48000.0, false);
    now.receiver.restore(chunk(old_state));
    now.receiver.set(row_rate, 0.0f);
    now.start();
    EXPECT_NE(now.run(trigger, program), at_48k);
}

// The host's rate is taken at resume: a rate told while running waits for it.
TEST(SampleRate, a_new_rate_takes_effect_at_the_next_resume) {
    session told_late(44100.0), at_48k(48000.0), at_44k(44100.0);
    told_late.sender.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    told_late.receiver.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    const size_t n = 20480;
    std::vector<float> trigger(n), program(n, 0.5f);
    for (size_t i = 0; i < n; ++i) trigger[i] = i >= 2000 && i < 6000 ? 0.5f : 0.0f;
    EXPECT_EQ(told_late.run(trigger, program), at_44k.run(trigger, program));
    for (test_plugin* p : {&told_late.sender, &told_late.receiver}) {
        p->dispatch(effMainsChanged, 0, 0);
        p->dispatch(effMainsChanged, 0, 1);
    }
    EXPECT_EQ(told_late.run(trigger, program), at_48k.run(trigger, program));
}
