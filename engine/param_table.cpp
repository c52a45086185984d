/*
 * Answers lookups over the constant param_table by scanning it, or a row's options text, afresh on
 * each call; no state is kept. A row outside the table gets a fallback value, so the -1 of
 * param_find can go straight into the other functions.
 */
#include "engine/param_table.h"

#include <cstring>
#include <strings.h>

int32_t param_find(const char* key) {
    if (!key) return -1;
    for (int32_t i = 0; i < param_count; ++i)
        if (std::strcmp(param_table[i].key, key) == 0) return i;
    return -1;
}

int32_t param_option_count(int32_t row) {
    if (row < 0 || row >= param_count) return 1;
    int32_t count = 1;
    for (const char* c = param_table[row].options; *c; ++c)
        if (*c == '|') ++count;
    return count;
}

int32_t param_option_index(int32_t row, const char* text) {
    if (row < 0 || row >= param_count || !text) return -1;
    const size_t text_len = std::strlen(text);
    const char* name = param_table[row].options;
    for (int32_t index = 0;; ++index) {
        const char* bar = std::strchr(name, '|');
        const size_t name_len = bar ? static_cast<size_t>(bar - name) : std::strlen(name);
        // Lengths are compared before letters, so "EXA" does not match EXACT, and the empty
        // options of a meter row match nothing.
        if (name_len == text_len && name_len > 0 && strncasecmp(name, text, name_len) == 0)
            return index;
        if (!bar) return -1;
        name = bar + 1;
    }
}

bool param_is_settable(int32_t row) {
    if (row < 0 || row >= param_count) return false;
    const param_kind kind = param_table[row].kind;
    return kind == choice || kind == continuous || kind == toggle;
}
