#include "dsp/duck_processor.h"

#include <cmath>
#include <cstring>

// Placeholder until the processor is built: passes audio through unchanged
// and reports no gain reduction.
void duck_init(duck_processor* p, float sample_rate) {
    std::memset(p, 0, sizeof *p);
    p->sample_rate = sample_rate;
}
void duck_reset(duck_processor*) {}
void duck_set_trigger(duck_processor*, int32_t, float, float) {}
void duck_set_envelope(duck_processor*, float, float, float, float, float) {}
void duck_set_band_depths(duck_processor*, int32_t, const float*, float) {}
void duck_set_mix(duck_processor* p, float amount) { p->mix_target = amount; }
void duck_set_regions(duck_processor*, int32_t, int32_t, int32_t, int32_t, float, float, float, float) {}
void duck_process(duck_processor* p, float*, float*, const float*, const float*, int32_t, int32_t) {
    p->duck_meter = 0.0f;
}
float cutoff_curve(float x) {
    x = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
    return 20.0f * std::pow(1000.0f, x);
}
