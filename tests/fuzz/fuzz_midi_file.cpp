// The MIDI file reader of wump-render on any bytes: no crash, and what it
// gives is in frame order, of the kinds it keeps, within the file's reach.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/wump_render/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<midi_trigger_event> events;
    std::string error;
    const bool ok = parse_midi_file(data, size, 48000.0, &events, &error);
    if (ok != error.empty()) std::abort();
    held_notes held;
    for (size_t i = 0; i < events.size(); ++i) {
        const midi_trigger_event& e = events[i];
        const uint8_t kind = e.status & 0xF0;
        if (e.frame < 0 || (i > 0 && e.frame < events[i - 1].frame)) std::abort();
        if (kind != 0x80 && kind != 0x90 && kind != 0xB0) std::abort();
        if (e.data1 > 0x7F || e.data2 > 0x7F) std::abort();
        held.take(e);
        if (!(held.level() >= 0.0f && held.level() <= 1.0f)) std::abort();
    }
    return 0;
}
