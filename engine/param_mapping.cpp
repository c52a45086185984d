/*
 * Maps normalised 0..1 settings to times, levels and slopes, and hands the results to the
 * processor and the picture indices. apply_params pushes every sound setting in one go, starting
 * the processor afresh when the run rate has changed. update_views reduces the same settings to
 * small integers and raises change_counter only when one of them differs, so tiny moves cause no
 * redraw. Both read param_values as it stands, so a caller must store the new value before calling
 * them.
 */
#include "engine/param_mapping.h"

#include <cmath>

#include "dsp/duck_processor.h"
#include "engine/duck_engine.h"

namespace {

bool is_on(double v) { return v >= 0.5; }

// floor(steps * v + 0.5) held within 0..steps, with out-of-range values at the ends.
int32_t picture_step(double v, int32_t steps) {
    if (v < 0.0) return 0;
    if (v > 1.0) return steps;
    double s = std::floor(steps * v + 0.5);
    if (s < 0.0) s = 0.0;
    if (s > steps) s = steps;
    return static_cast<int32_t>(s);
}

// Time step 0..28 of a time in ms whose curve starts at `floor_ms`.
int32_t time_step(float ms, double floor_ms) {
    if (ms <= floor_ms) return 0;
    // Four decades share 28 steps, seven to each: 1 ms over a floor of 0.1 ms gives log10(10) / 4
    // = 0.25, step 7.
    const double q = std::log10(ms / floor_ms) / 4.0;
    return picture_step(q, 28);
}

int32_t region_view(double on, bool cut_at_end, double cut, double res) {
    // 200 stands for a filter that is off or has its cut at the open end; it lies just past the
    // largest drawn index, 5 * 39 + 4 = 199.
    if (on < 0.5 || cut_at_end) return 200;
    return 5 * picture_step(cut, 39) + picture_step(res, 4);
}

}  // namespace

float attack_time_ms(double x) {
    // Zero is a true 0 ms; just above it the curve starts at 0.1 ms and rises to 1000 ms, with 0.5
    // giving 10 ms.
    return x <= 0.0 ? 0.0f : static_cast<float>(0.1 * std::pow(10000.0, x > 1.0 ? 1.0 : x));
}

float release_time_ms(double x) {
    return x <= 0.0 ? 0.0f : static_cast<float>(std::pow(10000.0, x > 1.0 ? 1.0 : x));
}

float hold_time_ms(double x) {
    x = clamp_unit(x);
    // The square gives short times more travel: 0.5 is 250 ms, 1.0 is 1000 ms.
    return static_cast<float>((x * 1000.0) * x);
}

int32_t slope_of_mirror(double mirror) {
    const double s = std::floor(slope_last_index * clamp_unit(mirror) + 0.5);
    return s > slope_last_index ? slope_last_index : static_cast<int32_t>(s);
}

// Knob position to dB in three pieces, with -200 for silence. knee must lie between 0.02 and 1, or
// a division below breaks down. With knee 0.7 and top 24, x = 0.36 gives -30 dB, 0.7 gives 0 dB
// and 0.85 gives 12 dB.
float gain_curve(float x, float knee, float top) {
    if (x < 0.0f) return -200.0f;
    if (x > 1.0f) x = 1.0f;
    if (x == 0.0f) return -200.0f;
    if (x < 0.02f) {
        // The lowest piece is linear in amplitude and ends at 0.001, which is -60 dB, where the
        // next piece begins. Amplitudes of about -96 dB and less count as silence.
        const float d = x / 0.02f * 0.001f;
        if (d <= 1.5849e-5f) return -200.0f;
        return 20.0f * std::log10(d);
    }
    if (x <= knee) return (x - 0.02f) * 60.0f / (knee - 0.02f) - 60.0f;
    return (x - knee) * top / (1.0f - knee);
}

float band_level_curve(int32_t isolator, float x) {
    if (x < 0.0f) return isolator ? -200.0f : -26.0f;
    if (x > 1.0f) return 6.0f;
    // The upper half is shared by both modes and runs from 0 to +6 dB.
    if (x >= 0.5f) return (2.0f * x - 1.0f) * 6.0f;
    // Outside isolator mode the lower half is linear in dB and stops at -26: x = 0.25 gives -13
    // dB.
    if (!isolator) return (1.0f - 2.0f * x) * -26.0f;
    const float twice = 2.0f * x;
    // Squared amplitude reaches 1 at the centre, so it meets the upper half at 0 dB; x = 0.25
    // gives 0.25, about -12 dB. The test below also keeps zero out of the logarithm.
    const float b = twice * twice;
    if (b <= 1.5849e-5f) return -200.0f;
    return 20.0f * std::log10(b);
}

float engine_run_rate(const duck_engine* e) {
    const bool host = static_cast<int32_t>(e->param_values[row_t_rate]) == rate_host;
    return host && e->host_rate > 0.0f ? e->host_rate : static_cast<float>(engine_sample_rate);
}

void apply_params(duck_engine* e) {
    const double* v = e->param_values;
    duck_processor* p = &e->processor;
    const float rate = engine_run_rate(e);
    const bool new_rate = rate != p->sample_rate;
    if (new_rate) {
        duck_init(p, rate);
        render_set_rate(&e->render, rate);
    }

    duck_set_trigger(p, is_on(v[row_sc_on]) ? 1 : 0,
                     gain_curve(static_cast<float>(v[row_sc_gain]), 0.7f, 24.0f),
                     static_cast<float>(-64.0 * v[row_sc_thr]));

    duck_set_envelope(p, attack_time_ms(v[row_at_time]), static_cast<float>(v[row_at_curve]),
                      hold_time_ms(v[row_hold]), release_time_ms(v[row_rl_time]),
                      static_cast<float>(v[row_rl_curve]));

    const int32_t isolator = is_on(v[row_eq_mode]) ? 1 : 0;
    const float levels[3] = {
        band_level_curve(isolator, static_cast<float>(v[row_eq_low])),
        band_level_curve(isolator, static_cast<float>(v[row_eq_mid])),
        band_level_curve(isolator, static_cast<float>(v[row_eq_high])),
    };
    duck_set_band_depths(p, is_on(v[row_eq_on]) ? 1 : 0, levels,
                         static_cast<float>(-64.0 * v[row_peak]));

    duck_set_mix(p, static_cast<float>(v[row_depth]));

    duck_set_regions(p, is_on(v[row_lp_on]) ? 1 : 0, static_cast<int32_t>(v[row_lp_curve]),
                     is_on(v[row_hp_on]) ? 1 : 0, static_cast<int32_t>(v[row_hp_curve]),
                     static_cast<float>(v[row_lp_cut]), static_cast<float>(v[row_lp_res]),
                     static_cast<float>(v[row_hp_cut]), static_cast<float>(v[row_hp_res]));
    // Comes last, so the reset acts on the settings just pushed and not on those duck_init left.
    if (new_rate) duck_reset(p);
}

void update_views(duck_engine* e) {
    const double* v = e->param_values;

    const int32_t lp = region_view(v[row_lp_on], v[row_lp_cut] >= 0.999, v[row_lp_cut], v[row_lp_res]);
    if (lp != e->lp_view_index) {
        e->lp_view_index = lp;
        ++e->change_counter;
    }
    const int32_t hp = region_view(v[row_hp_on], v[row_hp_cut] <= 0.001, v[row_hp_cut], v[row_hp_res]);
    if (hp != e->hp_view_index) {
        e->hp_view_index = hp;
        ++e->change_counter;
    }

    // 21 curve steps per time step make each pair unique, up to 21 * 28 + 20 = 608. An attack of
    // 10 ms with curve 0.5 gives 21 * 14 + 10 = 304.
    const int32_t atk = 21 * time_step(attack_time_ms(v[row_at_time]), 0.1) + picture_step(v[row_at_curve], 20);
    const int32_t rel = 21 * time_step(release_time_ms(v[row_rl_time]), 1.0) + picture_step(v[row_rl_curve], 20);
    if (atk != e->env_atk_index || rel != e->env_rel_index) {
        e->env_atk_index = atk;
        e->env_rel_index = rel;
        ++e->change_counter;
    }
}
