#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/duck_processor.h"
#include "duck_fixture.h"

using duck_test::make_processor;

namespace {

// The raw input level at which the trigger, once amplified, reaches the threshold: dividing the
// threshold by the gain replaces scaling the samples. The gain must be above 0.
float level_of(const duck_processor* p) { return p->envelope.threshold_linear / p->envelope.trigger_gain_linear; }

// Steps with the trigger at the level (present) or silent (absent).
void present(duck_processor* p) { envelope_step(&p->envelope, true, level_of(p), level_of(p), 0.0f); }
// Silence closes the gate only after 882 samples without a hit, so a single call right after
// present() still counts as triggered.
void absent(duck_processor* p) { envelope_step(&p->envelope, true, level_of(p), 0.0f, 0.0f); }

// Drives the machine into env_release (one sample of trigger, then silence).
void into_release(duck_processor* p) {
    // Passes through the attack, the gate's 882 samples and the hold; on return value is still 1,
    // since the first falling step comes with the next call.
    present(p);
    while (p->envelope.state != env_release) absent(p);
}

}  // namespace

TEST(TriggerEnvelope, a_new_processor_starts_idle_with_its_fixed_times) {
    auto p = make_processor();
    duck_init(p.get(), 44100.0f);
    // 882 frames are 20 ms at 44100 Hz. The counter starts at the same number, so the gate begins
    // closed; a start at 0 would look like a trigger just heard.
    EXPECT_EQ(p->envelope.gate_frames, 882);
    EXPECT_EQ(p->envelope.frames_since_trigger, 882);
    EXPECT_EQ(p->envelope.state, env_idle);
    EXPECT_EQ(p->envelope.threshold_linear, 1.0f);
    EXPECT_EQ(p->envelope.trigger_gain_linear, 1.0f);
    EXPECT_EQ(p->envelope.trigger_on, 1);
    EXPECT_EQ(p->envelope.attack_step, 0.0);
    EXPECT_EQ(p->envelope.attack_exp, 1.0);
}

// Each stage is a one-pole smoother with a 0.25 ms time constant: 11.025
// frames to 1 - 1/e of a step.
TEST(TriggerEnvelope, the_first_smoothing_stage_takes_a_quarter_millisecond_to_one_minus_one_over_e) {
    auto p = make_processor();  // attack 0: the value steps to 1 at once
    const double one_minus_1_over_e = 1.0 - std::exp(-1.0);
    // After n frames smooth is 1 - e^(-n / 11.025): about 0.6313 at frame 11, just under the
    // 0.6321 of 1 - 1/e, which frame 12 passes.
    for (int frame = 1; frame <= 11; ++frame) present(p.get());
    EXPECT_LT(p->envelope.smooth, one_minus_1_over_e);
    EXPECT_GT(p->envelope.smooth, one_minus_1_over_e - 0.002);
    present(p.get());
    EXPECT_GT(p->envelope.smooth, one_minus_1_over_e);
    EXPECT_LT(p->envelope.amount, p->envelope.smooth);  // the second stage follows the first
}

TEST(TriggerEnvelope, the_setters_turn_units_into_steps_levels_and_samples) {
    auto p = make_processor();
    duck_set_trigger(p.get(), 1, -96.0f, -32.0f);
    // A gain of -96 dB is taken as silence and gives exactly 0, where the formula would give about
    // 0.000016; -95.9 dB below still gives a gain above 0.
    EXPECT_EQ(p->envelope.trigger_gain_linear, 0.0f);
    EXPECT_EQ(p->envelope.threshold_linear, std::pow(10.0f, -32.0f * 0.05f));
    duck_set_trigger(p.get(), 0, -95.9f, 0.0f);
    EXPECT_GT(p->envelope.trigger_gain_linear, 0.0f);
    EXPECT_EQ(p->envelope.trigger_on, 0);
    EXPECT_EQ(p->envelope.threshold_linear, 1.0f);

    duck_set_envelope(p.get(), 6.0f, 0.5f, 3.0f, 10.0f, 0.5f);
    EXPECT_EQ(p->envelope.hold_frames, 132);  // 132.3 frames, rounded
    duck_set_envelope(p.get(), -1.0f, 0.5f, -5.0f, 0.0f, 0.5f);
    EXPECT_EQ(p->envelope.attack_step, 0.0);
    EXPECT_EQ(p->envelope.release_step, 0.0);
    EXPECT_EQ(p->envelope.hold_frames, 0);
}

// Frames at 44100 Hz: 6 ms is 264.6 of them, 10 ms 441.
TEST(TriggerEnvelope, an_attack_and_a_release_take_their_times_in_frames) {
    auto p = make_processor();
    duck_set_envelope(p.get(), 6.0f, 0.5f, 0.0f, 10.0f, 0.5f);
    int attack_frames = 0;
    // The step is 1 / 264.6, so frame 264 still ends below 1 and frame 265 reaches it; the limit
    // of 1000 ends the loop if the state never changes.
    do {
        present(p.get());
        ++attack_frames;
    } while (p->envelope.state == env_attack && attack_frames < 1000);
    EXPECT_EQ(attack_frames, 265);
    EXPECT_EQ(p->envelope.state, env_full);

    while (p->envelope.state != env_release) absent(p.get());
    int release_frames = 0;
    while (p->envelope.state == env_release && release_frames < 1000) {
        absent(p.get());
        ++release_frames;
    }
    // Adding 1/441 again and again can end a hair under or over 1, so the last frame may come one
    // earlier or later.
    EXPECT_NEAR(release_frames, 441, 1);
    EXPECT_EQ(p->envelope.state, env_idle);
}

TEST(TriggerEnvelope, curves_give_exponents_from_a_quarter_to_four_and_clamp_outside) {
    struct row {
        float curve;
        double exponent;
    };
    // The exponent is 4^(2c - 1): 0.75 gives 4^0.5 = 2. Curves outside 0 to 1 give the exponent of
    // the nearer end, and NaN gives the straight curve.
    const row rows[] = {{0.5f, 1.0}, {0.0f, 0.25}, {1.0f, 4.0}, {-1.0f, 0.25}, {2.0f, 4.0},
                        {0.75f, 2.0}, {std::numeric_limits<float>::quiet_NaN(), 1.0}};
    auto p = make_processor();
    for (const row& r : rows) {
        duck_set_envelope(p.get(), 1.0f, r.curve, 0.0f, 1.0f, r.curve);
        EXPECT_EQ(p->envelope.attack_exp, r.exponent) << r.curve;
        EXPECT_EQ(p->envelope.release_exp, r.exponent) << r.curve;
    }
}

// One sample at the level (exactly), then silence: present for 882 samples,
// then hold for hold_frames + 1 samples, then the release.
TEST(TriggerEnvelope, one_sample_at_the_level_holds_the_gate_882_samples_then_hold_plus_one) {
    for (float hold_ms : {0.0f, 1.0f, 3.0f}) {
        SCOPED_TRACE(hold_ms);
        auto p = make_processor();
        duck_set_envelope(p.get(), 0.0f, 0.5f, hold_ms, 0.0f, 0.5f);
        const int64_t hold = p->envelope.hold_frames;
        present(p.get());
        EXPECT_EQ(p->envelope.state, env_full);
        EXPECT_EQ(p->envelope.value, 1.0);
        // The hit sets the counter to 0 and each silent sample adds 1, so sample 881 is still
        // inside the gate and sample 882 is not.
        for (int i = 1; i < 882; ++i) {
            absent(p.get());
            ASSERT_EQ(p->envelope.state, env_full) << i;
        }
        absent(p.get());  // sample 882: the gate has closed
        EXPECT_EQ(p->envelope.state, env_hold);
        for (int64_t k = 1; k <= hold; ++k) {
            absent(p.get());
            ASSERT_EQ(p->envelope.state, env_hold) << k;
        }
        // The sample that closed the gate was already the first of the hold. With 1 ms (44 frames)
        // the hold covers samples 882 to 926, and 927 begins the release.
        absent(p.get());
        EXPECT_EQ(p->envelope.state, env_release);
        EXPECT_EQ(p->envelope.value, 1.0);  // unchanged on the sample the release begins
        absent(p.get());               // release 0: the first release step ends it
        EXPECT_EQ(p->envelope.state, env_idle);
        EXPECT_EQ(p->envelope.value, 0.0);
    }
}

TEST(TriggerEnvelope, the_louder_channel_decides_and_just_below_the_level_is_absent) {
    struct row {
        float left, right;  // in units of the level
        bool starts;
    };
    // The largest float below 1. The level 0.25 is a power of two, so the product is exact and
    // stays just below the level instead of rounding up to it.
    const float below = std::nextafter(1.0f, 0.0f);
    const row rows[] = {{1.0f, 0.0f, true},     {0.0f, -1.0f, true},  {below, below, false},
                        {-below, 0.0f, false},  {0.2f, 3.0f, true}};
    for (const row& r : rows) {
        auto p = make_processor();
        const float level = 0.25f;
        envelope_step(&p->envelope, true, level, r.left * level, r.right * level);
        EXPECT_EQ(p->envelope.state == env_full, r.starts) << r.left << " " << r.right;
    }
}

TEST(TriggerEnvelope, with_attack_zero_the_value_is_one_at_once_while_the_amount_is_smoothed) {
    auto p = make_processor();
    present(p.get());
    const double c = p->envelope.smooth_coef;
    EXPECT_EQ(p->envelope.value, 1.0);
    EXPECT_EQ(p->envelope.smooth, c);
    // The second stage takes the first stage's new output in the same frame: c is about 0.087, so
    // amount is already about 0.0075 and not 0.
    EXPECT_EQ(p->envelope.amount, c * c);
}

// Through duck_process: each way of switching detection off, with a loud
// trigger. A running attack still runs to its end, holds and releases.
TEST(TriggerEnvelope, with_detection_off_no_attack_starts_but_a_running_one_completes) {
    struct row {
        const char* name;
        int32_t trigger_on;
        float gain_db;
        int32_t live;
    };
    const row rows[] = {{"gain at -96 dB", 1, -96.0f, 1}, {"trigger off", 0, 0.0f, 1}, {"not live", 1, 0.0f, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = make_processor();
        duck_set_envelope(p.get(), 10.0f, 0.5f, 0.0f, 1.0f, 0.5f);
        std::vector<float> l(128, 0.0f), rr(128, 0.0f), loud(128, 1.0f);

        duck_set_trigger(p.get(), r.trigger_on, r.gain_db, -32.0f);
        duck_process(p.get(), l.data(), rr.data(), loud.data(), loud.data(), 128, r.live);
        EXPECT_EQ(p->envelope.state, env_idle);
        EXPECT_EQ(p->envelope.amount, 0.0);

        // Start an attack with detection on, then switch it off.
        duck_set_trigger(p.get(), 1, 0.0f, -32.0f);
        duck_process(p.get(), l.data(), rr.data(), loud.data(), loud.data(), 1, 1);
        ASSERT_EQ(p->envelope.state, env_attack);
        duck_set_trigger(p.get(), r.trigger_on, r.gain_db, -32.0f);
        int32_t frames = 1;
        while (p->envelope.state == env_attack && frames < 1000) {
            duck_process(p.get(), l.data(), rr.data(), loud.data(), loud.data(), 1, r.live);
            ++frames;
        }
        EXPECT_NEAR(frames, 441, 1);  // 10 ms, then the attack completes
        // 441 frames are fewer than the gate's 882, and yet the attack ends in hold and not in
        // full: with detection off the trigger counts as absent at once.
        EXPECT_EQ(p->envelope.state, env_hold);
        for (int i = 0; i < 60 && p->envelope.state != env_idle; ++i)
            duck_process(p.get(), l.data(), rr.data(), loud.data(), loud.data(), 1, r.live);
        EXPECT_EQ(p->envelope.state, env_idle);
    }
}

TEST(TriggerEnvelope, an_attack_longer_than_the_gate_ends_directly_in_hold) {
    auto p = make_processor();
    duck_set_envelope(p.get(), 30.0f, 0.5f, 0.0f, 10.0f, 0.5f);  // 1323 samples
    present(p.get());
    // The gate closes on the last of these, 883 frames into an attack of 1323, and the attack must
    // go on.
    for (int i = 1; i <= 882; ++i) absent(p.get());
    EXPECT_EQ(p->envelope.state, env_attack);
    int steps = 0;
    while (p->envelope.state == env_attack) {
        absent(p.get());
        ++steps;
    }
    EXPECT_EQ(p->envelope.state, env_hold);
    EXPECT_EQ(p->envelope.value, 1.0);
    EXPECT_NEAR(883 + steps, 1323, 1);
}

// After k frames of a 10 ms (441-frame) attack with curve c the value is
// (k / 441)^e with e = 4^(2c - 1); a release falls as 1 - (k / 441)^e.
TEST(TriggerEnvelope, attack_and_release_follow_their_curves_frame_by_frame) {
    for (float curve : {0.5f, 0.0f, 1.0f, 0.3f}) {
        SCOPED_TRACE(curve);
        const double e = std::pow(4.0, 2.0 * curve - 1.0);
        auto p = make_processor();
        duck_set_envelope(p.get(), 10.0f, curve, 0.0f, 10.0f, curve);
        // Stops at 440 because frame 441 reaches 1, or comes within rounding of it, and so may
        // leave the state.
        for (int k = 1; k < 441; ++k) {
            present(p.get());
            ASSERT_EQ(p->envelope.state, env_attack) << k;
            ASSERT_NEAR(p->envelope.value, std::pow(k / 441.0, e), 1e-9) << k;
        }
        while (p->envelope.state != env_release) absent(p.get());
        // The entry into release left the value at 1, so k = 1 is the first falling frame. The
        // release bends its own rising phase, so at curve 1 it starts slowly, as the attack does:
        // halfway, 1 - 0.5^4 is still about 0.94.
        for (int k = 1; k < 441; ++k) {
            absent(p.get());
            ASSERT_EQ(p->envelope.state, env_release) << k;
            ASSERT_NEAR(p->envelope.value, 1.0 - std::pow(k / 441.0, e), 1e-9) << k;
        }
    }
}

// One frame from each state, with and without the trigger: 10 ms attack and
// release with straight curves (one frame moves the value 1/441), a hold of
// 44 frames, the detector's gate closed as after silence.
TEST(TriggerEnvelope, each_state_takes_one_frame_with_or_without_the_trigger_to_its_next_state_and_value) {
    const double step = 1.0 / 441.0;
    struct transition {
        const char* name;
        envelope_state from;
        double value;
        int64_t hold_left;
        bool trigger;
        envelope_state to;
        double value_after;
    };
    // Half a step short of the end makes the next frame overshoot, so those rows show the value
    // stopping at 1 or 0.
    const transition table[] = {
        {"idle stays idle", env_idle, 0.0, 0, false, env_idle, 0.0},
        {"a trigger starts the attack", env_idle, 0.0, 0, true, env_attack, step},
        {"an attack rises with the trigger", env_attack, 0.5, 0, true, env_attack, 0.5 + step},
        {"and runs on without it", env_attack, 0.5, 0, false, env_attack, 0.5 + step},
        {"an attack reaching 1 with the trigger is full", env_attack, 1.0 - step / 2, 0, true, env_full, 1.0},
        {"without it, it holds", env_attack, 1.0 - step / 2, 0, false, env_hold, 1.0},
        {"full stays full", env_full, 1.0, 0, true, env_full, 1.0},
        {"full without the trigger holds", env_full, 1.0, 0, false, env_hold, 1.0},
        {"a trigger during the hold is full again", env_hold, 1.0, 10, true, env_full, 1.0},
        {"the hold counts down", env_hold, 1.0, 10, false, env_hold, 1.0},
        {"a hold run out releases", env_hold, 1.0, 0, false, env_release, 1.0},
        {"a release falls", env_release, 0.5, 0, false, env_release, 0.5 - step},
        {"a trigger during the release attacks from its value", env_release, 0.5, 0, true, env_attack, 0.5 + step},
        {"a release reaching 0 is idle", env_release, step / 2, 0, false, env_idle, 0.0},
    };
    for (const transition& t : table) {
        SCOPED_TRACE(t.name);
        auto p = make_processor();
        duck_set_envelope(p.get(), 10.0f, 0.5f, 1.0f, 10.0f, 0.5f);
        trigger_envelope& env = p->envelope;
        env.state = t.from;
        env.value = t.value;
        // A moving frame works out value from phase, so the two must agree. A release's phase
        // climbs while its value falls: with step / 2 left to fall, phase is 1 - step / 2.
        env.phase = t.from == env_release ? 1.0 - t.value : t.value;  // straight curves
        env.hold_frames_left = t.hold_left;
        // Closes the gate; otherwise the frame without a trigger would still count as triggered,
        // and full would stay full.
        env.frames_since_trigger = env.gate_frames;
        if (t.trigger)
            present(p.get());
        else
            absent(p.get());
        EXPECT_EQ(env.state, t.to);
        EXPECT_NEAR(env.value, t.value_after, 1e-12);
    }
}

// With bent curves too: no restart of the attack from 0, no jump to full.
TEST(TriggerEnvelope, a_trigger_during_a_bent_release_continues_the_attack_from_the_present_value) {
    for (float curve : {1.0f, 0.2f}) {
        SCOPED_TRACE(curve);
        auto p = make_processor();
        duck_set_envelope(p.get(), 10.0f, curve, 0.0f, 10.0f, curve);
        into_release(p.get());
        // After 300 of 441 frames the value is about 0.79 for curve 1 and 0.15 for curve 0.2, far
        // enough from both ends to show a jump.
        for (int i = 0; i < 300; ++i) absent(p.get());
        const double before = p->envelope.value;
        ASSERT_GT(before, 0.1);
        ASSERT_LT(before, 0.9);
        // The present value is turned back into a phase on the attack curve: for curve 1,
        // 0.786^(1/4) is about 0.942, and one frame further gives about 0.793.
        present(p.get());
        EXPECT_EQ(p->envelope.state, env_attack);
        EXPECT_GT(p->envelope.value, before);
        EXPECT_LT(p->envelope.value, before + 0.05);  // one frame on along the attack curve
    }
}

TEST(TriggerEnvelope, new_settings_leave_a_running_attack_running_with_the_new_step) {
    auto p = make_processor();
    duck_set_envelope(p.get(), 10.0f, 0.5f, 0.0f, 10.0f, 0.5f);
    for (int i = 0; i < 100; ++i) present(p.get());
    const double phase = p->envelope.phase;
    duck_set_envelope(p.get(), 20.0f, 0.5f, 5.0f, 10.0f, 0.5f);
    EXPECT_EQ(p->envelope.state, env_attack);
    // The setter changes the step, not the progress: phase stays near 100/441 and then grows by
    // 1/882 per frame in place of 1/441.
    EXPECT_EQ(p->envelope.phase, phase);
    present(p.get());
    EXPECT_EQ(p->envelope.phase, phase + 1.0 / (20.0 * 0.001 * 44100.0));
}

TEST(TriggerEnvelope, the_amount_snaps_to_zero_after_the_release_but_never_while_the_target_is_one) {
    auto p = make_processor();
    for (int i = 0; i < 20000; ++i) present(p.get());
    EXPECT_GT(p->envelope.amount, 0.999);
    EXPECT_EQ(p->envelope.value, 1.0);

    into_release(p.get());
    absent(p.get());
    ASSERT_EQ(p->envelope.state, env_idle);
    double last_amount = 1.0;
    int guard = 0;
    // last_amount ends as the last nonzero amount, which shows where the snap happens; guard ends
    // the loop if the amount never gets to 0.
    while (p->envelope.amount != 0.0 && guard++ < 100000) {
        last_amount = p->envelope.amount;
        absent(p.get());
    }
    EXPECT_EQ(p->envelope.amount, 0.0);
    EXPECT_EQ(p->envelope.smooth, 0.0);
    EXPECT_GT(last_amount, 1e-8);  // snapped, not decayed away
    EXPECT_LT(last_amount, 1e-6);
}

// The block-wide check that lets a resting envelope skip its frames must
// answer what the detector itself would, frame by frame: at every position
// of a block, in its sixteen-, eight- and four-frame parts and in its tail,
// with NaN on either side.
TEST(TriggerEnvelope, trigger_reaches_answers_as_the_detector_would_at_every_position) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct probe {
        const char* name;
        float left, right;
    };
    const probe probes[] = {{"left at the level", 0.5f, 0.0f},   {"right at the level", 0.0f, -0.5f},
                            {"just below", 0.49999997f, -0.49999997f}, {"NaN on the right hides the left", 0.9f, nan},
                            {"NaN on the left", nan, 0.7f},       {"NaN on both", nan, nan}};
    for (const probe& p : probes) {
        for (int32_t n : {0, 1, 3, 4, 5, 8, 9, 12, 16, 31, 127, 128}) {
            for (int32_t at = 0; at < n; ++at) {
                std::vector<float> l(n, 0.1f), r(n, -0.2f);
                l[at] = p.left;
                r[at] = p.right;
                trigger_envelope env;
                envelope_init(&env, 44100.0f);
                bool opened = false;
                for (int32_t i = 0; i < n; ++i) {
                    envelope_step(&env, true, 0.5f, l[i], r[i]);
                    opened = opened || env.frames_since_trigger == 0;
                }
                ASSERT_EQ(trigger_reaches(l.data(), r.data(), n, 0.5f), opened)
                    << p.name << ", n " << n << " at " << at;
            }
        }
    }
    // A frame that reaches, then NaN on the right in every later frame: the
    // NaNs hide only their own frames.
    for (int32_t at : {0, 3, 4, 9, 100}) {
        std::vector<float> l(128, 0.9f), r(128, nan);
        std::fill(l.begin(), l.begin() + at, 0.1f);
        std::fill(r.begin(), r.begin() + at, 0.1f);
        r[at] = 0.6f;
        EXPECT_TRUE(trigger_reaches(l.data(), r.data(), 128, 0.5f)) << at;
    }
}

// A straight curve takes its phase as the value with no call to pow: the
// bits must be pow's own, at every phase an attack or release reaches and
// at the edges of the binades.
TEST(TriggerEnvelope, a_straight_curve_gives_the_bits_pow_would) {
    std::vector<double> phases = {0.5, 0.25, 0x1p-30, 0x1.fffffffffffffp-1, 0x1p-1022, 0x1p-1074};
    for (float ms : {0.07f, 1.0f, 6.0f, 10.0f, 333.3f, 10000.0f}) {
        const double step = 1.0 / (static_cast<double>(ms) * 0.001 * 44100.0f);
        for (double phase = step; phase < 1.0; phase += step) phases.push_back(phase);
    }
    for (double x : phases) ASSERT_EQ(std::pow(x, 1.0), x) << std::hexfloat << x;
}

// A block skips the machine while it rests (full with the trigger there,
// idle without it) and reports where its amounts stop changing: it must
// give the amounts and the record that frame-by-frame steps give, in calls
// of any length, and its report must hold.
TEST(TriggerEnvelope, a_block_gives_the_amounts_and_the_record_of_its_frames_steps) {
    struct row {
        const char* what;
        bool detect;
        bool silent;  // null trigger arrays
        float attack_curve;
    } rows[] = {{"straight curves", true, false, 0.5f},
                {"bent curves", true, false, 0.3f},
                {"detection off", false, false, 0.5f},
                {"no trigger arrays", true, true, 0.5f}};
    const float level = 0.5f, nan = std::numeric_limits<float>::quiet_NaN();
    const size_t n = 128 * 120;
    std::vector<float> tl(n), tr(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t t = i % 4000;
        // bursts with one-frame gaps, clicks in the rests, one on the right,
        // a NaN on the right that hides a loud left and one on the left
        tl[i] = (t < 1500 && t % 97 != 0) || t == 3000 ? 0.6f : t == 3200 ? nan : 0.0f;
        tr[i] = t == 3500 ? -level : t == 700 ? nan : 0.0f;
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto a = make_processor();
        duck_set_envelope(a.get(), 1.0f, r.attack_curve, 2.0f, 3.0f, 0.7f);
        auto b = make_processor();
        duck_set_envelope(b.get(), 1.0f, r.attack_curve, 2.0f, 3.0f, 0.7f);
        if (!r.detect) a->envelope.state = b->envelope.state = env_full;  // a held duck that must end
        int rests_from_the_start = 0;
        uint32_t seed = 3;
        for (size_t pos = 0; pos < n;) {
            seed = seed * 1664525u + 1013904223u;
            int32_t k = 1 + static_cast<int32_t>((seed >> 16) % 128);
            if (static_cast<size_t>(k) > n - pos) k = static_cast<int32_t>(n - pos);
            double amounts[128];
            const int32_t from = envelope_block(&a->envelope, r.detect, level, r.silent ? nullptr : &tl[pos],
                                                r.silent ? nullptr : &tr[pos], k, amounts);
            ASSERT_TRUE(from >= 0 && from < k);
            rests_from_the_start += from == 0 && k >= 16;
            for (int32_t i = 0; i < k; ++i) {
                envelope_step(&b->envelope, r.detect, level, r.silent ? 0.0f : tl[pos + i],
                              r.silent ? 0.0f : tr[pos + i]);
                // The frames after `from` are not stored: they have its amount.
                const double& got = amounts[i < from ? i : from];
                ASSERT_EQ(std::memcmp(&got, &b->envelope.amount, sizeof(double)), 0) << pos + i;
            }
            ASSERT_EQ(std::memcmp(&a->envelope, &b->envelope, sizeof a->envelope), 0) << pos;
            pos += static_cast<size_t>(k);
        }
        EXPECT_GT(rests_from_the_start, 5);
    }
}
