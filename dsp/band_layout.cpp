#include "dsp/band_layout.h"

#include <cmath>

#include "dsp/duck_processor.h"

const int32_t slope_orders[slope_count] = {1, 2, 3, 4, 8, 16};

namespace {

// Deepest depth a band can be given; keeps the smoothed figures finite.
constexpr float depth_floor_db = -1000.0f;

float limit_unit(float x, float fallback) {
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

void append(crossover_list* list, double freq, int32_t order, band_kind kind) {
    list->freq[list->count] = freq;
    list->order[list->count] = order;
    list->kind[list->count] = kind;
    ++list->count;
}

}  // namespace

float cutoff_curve(float x) {
    x = limit_unit(x, 0.0f);
    return 20.0f * std::pow(1000.0f, x);
}

void duck_set_band_depths(duck_processor* p, int32_t eq_on, const float levels[3], float depth_db) {
    if (!p) return;
    if (depth_db != depth_db) depth_db = 0.0f;
    for (int32_t i = 0; i < 3; ++i) {
        float d = depth_db;
        if (eq_on && levels) {
            const float level = levels[i] == levels[i] ? levels[i] : 0.0f;
            d = level <= -100.0f ? 0.0f : depth_db - level;
        }
        if (d > 0.0f) d = 0.0f;
        if (d < depth_floor_db) d = depth_floor_db;
        p->band_depth_db[i] = d;
    }
    layout_request(p);
}

void duck_set_regions(duck_processor* p, int32_t lp_on, int32_t lp_slope, int32_t hp_on, int32_t hp_slope,
                      float lp_cut, float lp_res, float hp_cut, float hp_res) {
    if (!p) return;
    // A NaN cutoff counts as the end of its range, where the region is off.
    if (lp_cut != lp_cut) lp_cut = 1.0f;
    if (hp_cut != hp_cut) hp_cut = 0.0f;
    p->lp_active = lp_on && lp_cut < 0.999f;
    p->hp_active = hp_on && hp_cut > 0.001f;
    p->lp_cut_hz = cutoff_curve(lp_cut);
    p->hp_cut_hz = cutoff_curve(hp_cut);
    p->lp_order = slope_order(lp_slope);
    p->hp_order = slope_order(hp_slope);
    p->lp_res = limit_unit(lp_res, 0.0f);
    p->hp_res = limit_unit(hp_res, 0.0f);
    layout_request(p);
}

void layout_build(const duck_processor* p, band_layout* layout, band_kind kinds[max_crossovers]) {
    crossover_list list{};
    if (p->hp_active) {
        append(&list, p->hp_cut_hz, p->hp_order, kind_hp_cut);
        if (p->hp_res > 0.01f) append(&list, 1.5 * p->hp_cut_hz, 2, kind_hp_res);
    }
    const float* depth = p->band_depth_db;
    if (depth[0] != depth[1] || depth[1] != depth[2]) {
        append(&list, 250.0, 2, kind_eq_low);
        append(&list, 2500.0, 2, kind_eq_high);
    }
    if (p->lp_active) {
        if (p->lp_res > 0.01f) append(&list, p->lp_cut_hz / 1.5, 2, kind_lp_res);
        append(&list, p->lp_cut_hz, p->lp_order, kind_lp_cut);
    }

    // Stable insertion sort: equal frequencies keep their append order.
    for (int32_t i = 1; i < list.count; ++i) {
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

int32_t band_targets(const duck_processor* p, const band_bank* bank, const band_kind* kinds,
                     float targets[max_bands]) {
    const int32_t n = bank->count;
    for (int32_t j = 0; j <= n; ++j) {
        const double lo = j == 0 ? 10.0 : bank->sections[j - 1].target_cutoff;
        const double hi = j < n ? bank->sections[j].target_cutoff : p->sample_rate / 2.0;
        const double c = std::sqrt(lo * hi);
        float d;
        if (p->hp_active && p->hp_cut_hz >= c) {
            d = 0.0f;
        } else if (p->lp_active && p->lp_cut_hz <= c) {
            d = 0.0f;
        } else {
            d = c < 250.0 ? p->band_depth_db[0] : c < 2500.0 ? p->band_depth_db[1] : p->band_depth_db[2];
            // The band between a region's cutoff and its resonance partner.
            if (j > 0 && j < n) {
                if (kinds[j - 1] == kind_lp_res && kinds[j] == kind_lp_cut)
                    d = (p->lp_res + 1.0f) * d;
                else if (kinds[j - 1] == kind_hp_cut && kinds[j] == kind_hp_res)
                    d = (p->hp_res + 1.0f) * d;
            }
        }
        targets[j] = d;
    }
    return n + 1;
}
