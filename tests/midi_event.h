// One MIDI message packed as a host hands it to effProcessEvents.
#pragma once
#include <cstdint>

#include "shell/vst_abi.h"

struct single_midi_event {
    VstMidiEvent event{};
    VstEvents list{};

    single_midi_event(uint8_t b0, uint8_t b1, uint8_t b2) {
        event.type = kVstMidiType;
        event.byteSize = sizeof event;
        event.midiData[0] = static_cast<char>(b0);
        event.midiData[1] = static_cast<char>(b1);
        event.midiData[2] = static_cast<char>(b2);
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&event);
    }
    single_midi_event(const single_midi_event&) = delete;  // the list points into the record
    single_midi_event& operator=(const single_midi_event&) = delete;
};
