// Display texts with units, read as a key followed by "_display".
#pragma once
#include <cstdint>

struct duck_engine;

// key is the whole derived key, "_display" included. Returns the text's result
// length, or 0 with the buffer untouched when the base key has no display text.
int32_t display_text(const duck_engine* engine, const char* key, char* buffer, int32_t size);
