/*
 * Turns host controls into crossover positions and a target depth for each band. The setters bring
 * raw values into range and store them in band_settings. layout_build reads that record and writes
 * a sorted layout with a parallel array of kinds. band_targets reads the same record again beside
 * the bank designed from that layout, so the kinds it gets must match the bank's sections index
 * for index.
 */
#include "dsp/band_layout.h"

#include <cmath>

const int32_t slope_orders[slope_count] = {1, 2, 3, 4, 8, 16};

namespace {

// Deepest depth a band can be given; keeps the smoothed figures finite.
constexpr float depth_floor_db = -1000.0f;

float limit_unit(float x, float fallback) {
    // NaN fails both range comparisons below and would pass through unchanged, so it is caught
    // first.
    if (x != x) return fallback;
    return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
}

int32_t slope_order(int32_t slope) {
    if (slope < 0) slope = 0;
    if (slope > slope_count - 1) slope = slope_count - 1;
    return slope_orders[slope];
}

struct crossover_list {
    int32_t count;
    double freq[max_crossovers];
    int32_t order[max_crossovers];
    band_kind kind[max_crossovers];
};

// Does not check for space: layout_build appends at most two entries each for high-pass, equaliser
// and low-pass, which just fills max_crossovers.
void append(crossover_list* list, double freq, int32_t order, band_kind kind) {
    list->freq[list->count] = freq;
    list->order[list->count] = order;
    list->kind[list->count] = kind;
    ++list->count;
}

}  // namespace

float cutoff_curve(float x) {
    x = limit_unit(x, 0.0f);
    // 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives 20 kHz.
    return 20.0f * std::pow(1000.0f, x);
}

void bands_set_depths(band_settings* s, int32_t eq_on, const float levels[3], float depth_db) {
    if (depth_db != depth_db) depth_db = 0.0f;
    for (int32_t i = 0; i < 3; ++i) {
        float d = depth_db;
        if (eq_on && levels) {
            const float level = levels[i] == levels[i] ? levels[i] : 0.0f;
            // With depth -24, a level of -6 gives -18, while -30 gives +6, which the next line
            // limits to 0 so a band is never boosted.
            d = level <= -100.0f ? 0.0f : depth_db - level;
        }
        if (d > 0.0f) d = 0.0f;
        if (d < depth_floor_db) d = depth_floor_db;
        s->depth_db[i] = d;
    }
}

void bands_set_regions(band_settings* s, int32_t lp_on, int32_t lp_slope, int32_t hp_on, int32_t hp_slope,
                       float lp_cut, float lp_res, float hp_cut, float hp_res) {
    // A NaN cutoff counts as the end of its range, where the region is off.
    if (lp_cut != lp_cut) lp_cut = 1.0f;
    if (hp_cut != hp_cut) hp_cut = 0.0f;
    s->lp_active = lp_on && lp_cut < 0.999f;
    s->hp_active = hp_on && hp_cut > 0.001f;
    s->lp_cut_hz = cutoff_curve(lp_cut);
    s->hp_cut_hz = cutoff_curve(hp_cut);
    s->lp_order = slope_order(lp_slope);
    s->hp_order = slope_order(hp_slope);
    s->lp_res = limit_unit(lp_res, 0.0f);
    s->hp_res = limit_unit(hp_res, 0.0f);
}

void layout_build(const band_settings* s, band_layout* layout, band_kind kinds[max_crossovers]) {
    crossover_list list{};
    if (s->hp_active) {
        append(&list, s->hp_cut_hz, s->hp_order, kind_hp_cut);
        if (s->hp_res > 0.01f) append(&list, 1.5 * s->hp_cut_hz, 2, kind_hp_res);
    }
    const float* depth = s->depth_db;
    // Equal depths need no equaliser split; with both regions off too, the list stays empty and no
    // filter is needed.
    if (depth[0] != depth[1] || depth[1] != depth[2]) {
        append(&list, 250.0, 2, kind_eq_low);
        append(&list, 2500.0, 2, kind_eq_high);
    }
    if (s->lp_active) {
        if (s->lp_res > 0.01f) append(&list, s->lp_cut_hz / 1.5, 2, kind_lp_res);
        append(&list, s->lp_cut_hz, s->lp_order, kind_lp_cut);
    }

    // Stable insertion sort: equal frequencies keep their append order.
    for (int32_t i = 1; i < list.count; ++i) {
        // The sort is needed because groups can overlap: a 200 Hz high-pass with resonance appends
        // 200 and 300, then 250 follows. Order and kind move with their frequency.
        const double f = list.freq[i];
        const int32_t o = list.order[i];
        const band_kind k = list.kind[i];
        int32_t j = i;
        for (; j > 0 && f < list.freq[j - 1]; --j) {
            list.freq[j] = list.freq[j - 1];
            list.order[j] = list.order[j - 1];
            list.kind[j] = list.kind[j - 1];
        }
        list.freq[j] = f;
        list.order[j] = o;
        list.kind[j] = k;
    }

    *layout = band_layout{};
    layout->count = list.count;
    for (int32_t i = 0; i < list.count; ++i) {
        layout->freq[i] = list.freq[i];
        layout->order[i] = list.order[i];
        kinds[i] = list.kind[i];
    }
}

int32_t band_targets(const band_settings* s, const band_bank* bank, const band_kind* kinds,
                     float targets[max_bands]) {
    const int32_t n = bank->count;
    for (int32_t j = 0; j <= n; ++j) {
        // Target cutoffs, not the gliding ones, so depths do not drift during a glide.
        const double lo = j == 0 ? 10.0 : bank->sections[j - 1].target_cutoff;
        const double hi = j < n ? bank->sections[j].target_cutoff : bank->sample_rate / 2.0;
        // The geometric mean is the band's centre on a log scale. Crossovers at 250 and 2500 Hz at
        // 48 kHz give about 50, 791 and 7746 Hz, one in each depth range.
        const double c = std::sqrt(lo * hi);
        float d;
        // A band centred outside an active region stays unducked.
        if (s->hp_active && s->hp_cut_hz >= c) {
            d = 0.0f;
        } else if (s->lp_active && s->lp_cut_hz <= c) {
            d = 0.0f;
        } else {
            d = c < 250.0 ? s->depth_db[0] : c < 2500.0 ? s->depth_db[1] : s->depth_db[2];
            // The band between a region's cutoff and its resonance partner.
            if (j > 0 && j < n) {
                // Resonance deepens this band by up to double: 0.5 turns -12 dB into -18 dB.
                if (kinds[j - 1] == kind_lp_res && kinds[j] == kind_lp_cut)
                    d = (s->lp_res + 1.0f) * d;
                else if (kinds[j - 1] == kind_hp_cut && kinds[j] == kind_hp_res)
                    d = (s->hp_res + 1.0f) * d;
            }
        }
        targets[j] = d;
    }
    return n + 1;
}
