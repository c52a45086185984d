// Setting and reading engine keys as text.
#pragma once
#include <cstdint>

struct duck_engine;

// Sets a key from a NUL-terminated value text (engine_set_result). Key
// "state" loads a state string.
int32_t engine_set_param(duck_engine* engine, const char* key, const char* value);

// Writes a key's value text into buffer (size bytes, NUL-terminated) and returns
// its full length; 0 when the key has no value.
int32_t engine_get_param(duck_engine* engine, const char* key, char* buffer, int32_t size);
