#include "render/peak_meter.h"

// Placeholder until the meters are built: keeps levels at zero.
void peak_meter_init(peak_meter* meter, float rate) {
    meter->sample_rate = rate;
    meter->level_l = 0.0f;
    meter->level_r = 0.0f;
}
void peak_meter_step(peak_meter*, int32_t, float, float) {}
void peak_meter_feed(peak_meter*, const float*, const float*, int32_t) {}
float block_peak(const float*, const float*, int32_t) { return 0.0f; }
void peak_hold_update(peak_hold*, float, int32_t) {}
void meter_update(peak_meter*, peak_hold*, const float*, const float*, int32_t) {}
float peak_meter_norm(const peak_meter*, int32_t) { return 0.0f; }
