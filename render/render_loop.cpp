#include "render/render_loop.h"

#include <cmath>

#include "engine/duck_engine.h"

db_steps quantise_db(float x) {
    if (!(x >= -60.05f)) return db_steps{0, 10};  // below range, NaN included
    if (x > 24.9f) return db_steps{86, 9};
    const long r = std::lround(x * 10.0f);
    if (r < -600) return db_steps{1, 0};
    if (r < 0) {
        const long m = -r;
        return db_steps{static_cast<int32_t>(61 - m / 10), static_cast<int32_t>(m % 10)};
    }
    return db_steps{static_cast<int32_t>(62 + r / 10), static_cast<int32_t>(r % 10)};
}

// Placeholder until the render loop is built: copies input to output.
void engine_render(duck_engine*, const int16_t* in, int16_t* out, int32_t frames) {
    if (!in || !out || frames <= 0) return;
    for (int32_t i = 0; i < 2 * frames; ++i) out[i] = in[i];
}
