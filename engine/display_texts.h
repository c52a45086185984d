// Display texts with units, read as a key followed by "_display".
#pragma once
#include <cstdint>

struct duck_engine;

// A key longer than "_display" that ends in it.
bool is_display_key(const char* key);

// key is the whole derived key, "_display" included. Returns the text's result
// length, or 0 with the buffer untouched when the base key has no display text.
int32_t display_text(const duck_engine* engine, const char* key, char* buffer, int32_t size);

// Slope texts by slope index 0..5.
constexpr int32_t slope_name_count = 6;
extern const char* const slope_names[slope_name_count];

// Unit formatters: v in dB, Hz, ms or 0..1. Each writes a NUL-terminated text
// (cut to size) and returns the characters actually stored; 0 when nothing fits.
// -inf is any v <= -100 dB.
int32_t format_db_signed(float v, char* buffer, int32_t size);   // "+1.5 dB"
int32_t format_db(float v, char* buffer, int32_t size);          // "-32.0 dB", never "-0.0 dB"
int32_t format_hz(float v, char* buffer, int32_t size);          // "632 Hz", "2.00 kHz"
int32_t format_time(float v, char* buffer, int32_t size);        // "6.00 ms", "10 ms", "1.00 s"
int32_t format_percent(float v, char* buffer, int32_t size);     // "100 %"
int32_t format_band_level(float v, char* buffer, int32_t size);  // "KILL", "-13.0 dB"

// The formatters' common ending, n being what snprintf returned: limits n to
// what the buffer holds and turns every "," into "." so the texts read the same
// in any numeric locale. A negative n empties the buffer and gives 0.
int32_t finish_unit_text(char* buffer, int32_t size, int32_t n);
