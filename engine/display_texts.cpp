#include "engine/display_texts.h"

// Placeholder until the display texts are built: no key has one.
int32_t display_text(const duck_engine*, const char*, char*, int32_t) { return 0; }
