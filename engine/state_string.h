// The whole settable state as one line: "zelt_wump:1;" then key=integer; entries.
#pragma once
#include <cstdint>

struct duck_engine;

// Length of the text written, or 0 when it does not fit with its NUL.
int32_t save_state(const duck_engine* engine, char* buffer, int32_t size);

// What became of a state load; a refused one changes nothing.
enum class state_load { loaded, no_text, not_ours /* another header or version */ };
state_load load_state(duck_engine* engine, const char* text);
