#include "shell/dispatcher.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zw_version.h>

#include "shell/audio_bridge.h"
#include "shell/host_params.h"
#include "shell/plugin_instance.h"

namespace {

constexpr int32_t label_limit = 8;
constexpr int32_t display_limit = 24;  // parameter display texts and program names
constexpr int32_t name_limit = 32;     // parameter names, effect, vendor and product
constexpr intptr_t vendor_version = ZW_VERSION_NUMBER;
constexpr intptr_t vst_version = 2400;
// A host's event list longer than this is not believed; the rest is skipped.
constexpr int32_t max_events = 16384;

bool valid_row(int32_t index) { return index >= 0 && index < host_param_count; }

int32_t nearest_index(float v, int32_t n) {
    const float scaled = v * static_cast<float>(n - 1);
    if (!(scaled == scaled)) return 0;
    long index = std::lround(scaled);
    if (index < 0) index = 0;
    if (index > n - 1) index = n - 1;
    return static_cast<int32_t>(index);
}

// The option label the row's value selects.
void option_text(plugin_instance* inst, int32_t row, char* out) {
    const host_param_spec& desc = inst->rows[row];
    copy_host_text(out, desc.options[nearest_index(param_read(inst, row), desc.option_count)], display_limit);
}

// The engine's own display text of the row; false when it has none.
bool engine_display_text(plugin_instance* inst, int32_t row, char* out) {
    char key[key_buffer_size];
    char answer[answer_buffer_size];
    std::snprintf(key, sizeof key, "%s_display", inst->rows[row].key);
    if (locked_get(inst, key, answer, sizeof answer) <= 0) return false;
    copy_host_text(out, answer, display_limit);
    return true;
}

// The engine's plain value as a number with one decimal (none for whole
// numbers or wide ranges); an on/off row's text as it is. Empty when the
// engine does not answer.
void number_text(plugin_instance* inst, int32_t row, char* out) {
    const host_param_spec& desc = inst->rows[row];
    char answer[answer_buffer_size];
    if (locked_get(inst, desc.key, answer, sizeof answer) <= 0) return;
    if (desc.extra.has_on) {
        copy_host_text(out, answer, display_limit);
        return;
    }
    const float range = desc.max - desc.min;
    const int decimals = desc.extra.integer ? 0 : (range <= 20.0f && range >= -20.0f) ? 1 : 0;
    std::snprintf(out, display_limit, "%.*f", decimals, std::strtod(answer, nullptr));
}

intptr_t param_display(plugin_instance* inst, int32_t row, char* out) {
    if (row == 0) apply_deferred_mode(&inst->effect);
    out[0] = '\0';
    switch (inst->rows[row].kind) {
    case host_row_kind::list:
        if (!(inst->rows[row].extra.has_display && engine_display_text(inst, row, out))) option_text(inst, row, out);
        break;
    case host_row_kind::list_open: option_text(inst, row, out); break;
    case host_row_kind::value:
    case host_row_kind::info:
        if (!engine_display_text(inst, row, out)) number_text(inst, row, out);
        break;
    case host_row_kind::meter:
    case host_row_kind::button: number_text(inst, row, out); break;
    }
    return 1;
}

void param_name(plugin_instance* inst, int32_t row, char* out) {
    out[0] = '\0';
    const host_param_spec& desc = inst->rows[row];
    char key[key_buffer_size];
    char answer[answer_buffer_size];
    std::snprintf(key, sizeof key, "%s_name", desc.key);
    if (desc.extra.has_name && locked_get(inst, key, answer, sizeof answer) > 0)
        copy_host_text(out, answer, name_limit);
    else
        copy_host_text(out, desc.name, name_limit);
}

intptr_t chunk_out(plugin_instance* inst, void** out) {
    apply_deferred_mode(&inst->effect);
    const int32_t n = locked_get(inst, "state", inst->chunk, chunk_size);
    if (n <= 0) return 0;
    *out = inst->chunk;
    return n + 1;  // the host keeps the terminating NUL too
}

intptr_t chunk_in(plugin_instance* inst, intptr_t size, const void* data) {
    if (size < 1 || size > chunk_size) return 0;
    // The chunk buffer is shared by every chunk opcode: fill and hand it over under the lock.
    pthread_mutex_lock(&inst->lock);
    std::memmove(inst->chunk, data, static_cast<size_t>(size));  // the host may hand our own text back
    inst->chunk[size - 1] = '\0';
    inst->mode_pending.store(0, std::memory_order_release);  // a restored state wins over a deferred mode
    locked_set(inst, "state", inst->chunk);
    pthread_mutex_unlock(&inst->lock);
    report_delay(inst);  // a state with another Link Sync or mode, before the host resumes
    // The chunk was taken; whether the engine loaded or refused it as not
    // ours is the engine's answer, which a host has no use for.
    return 1;
}

// Resume: the engine and the housekeeping run at the host's rate from now
// on. A rate the engine does not take leaves both as they were.
void take_rate(plugin_instance* inst) {
    const float rate = inst->sample_rate.load(relaxed);
    if (!(rate >= engine_min_rate && rate <= engine_max_rate)) return;
    pthread_mutex_lock(&inst->lock);
    if (inst->ops->engine_set_rate) inst->ops->engine_set_rate(inst->engine, rate);
    pthread_mutex_unlock(&inst->lock);
    inst->frame_rate.store(static_cast<int32_t>(std::lround(rate)), relaxed);
}

// At its frame in the next process call, where the engine takes positions.
void pass_on_midi(plugin_instance* inst, const uint8_t bytes[3], int32_t delta) {
    pthread_mutex_lock(&inst->lock);
    if (inst->ops->engine_midi_at)
        inst->ops->engine_midi_at(inst->engine, bytes, 3, delta);
    else
        inst->ops->engine_on_midi(inst->engine, bytes, 3);
    pthread_mutex_unlock(&inst->lock);
}

// Suspend: no note outlives the audio it ducked.
void end_notes(plugin_instance* inst) {
    if (!inst->ops->engine_notes_off) return;
    pthread_mutex_lock(&inst->lock);
    inst->ops->engine_notes_off(inst->engine, 1);
    pthread_mutex_unlock(&inst->lock);
}

// NRPN control of host parameters; returns true when the message was consumed.
bool take_nrpn(plugin_instance* inst, uint8_t b0, uint8_t b1, uint8_t b2) {
    if ((b0 & 0xF0) != 0xB0) return false;
    const int32_t c = b1 & 0x7F;
    const int32_t v = b2 & 0x7F;
    const int32_t number = inst->nrpn_number.load(relaxed);
    const bool addressed = number >= 0 && number < host_param_count;
    switch (c) {
    case 99:
        inst->nrpn_number.store(v * 128 + (number >= 0 ? number & 0x7F : 0), relaxed);
        return true;
    case 98:
        inst->nrpn_number.store(number >= 0 ? (number & ~0x7F) | v : v, relaxed);
        return true;
    case 100:
    case 101:
        inst->nrpn_number.store(-1, relaxed);
        return false;
    case 6:
        if (!addressed) return false;
        inst->nrpn_msb.store(v, relaxed);
        nrpn_set(inst, number, static_cast<float>(v) / 127.0f);
        return true;
    case 38:
        if (!addressed) return false;
        nrpn_set(inst, number, static_cast<float>(inst->nrpn_msb.load(relaxed) * 128 + v) / 16383.0f);
        return true;
    default:
        return false;
    }
}

void process_events(plugin_instance* inst, const VstEvents* list) {
    int32_t count = list->numEvents;
    if (count < 0) count = 0;
    if (count > max_events) count = max_events;
    // The list is declared with two entries but holds numEvents: index it
    // through a pointer, never the declared array, or i >= 2 is out of bounds.
    const VstEvent* const* events = list->events;
    for (int32_t i = 0; i < count; ++i) {
        const VstEvent* event = events[i];
        if (!event || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const uint8_t bytes[3] = {static_cast<uint8_t>(midi->midiData[0]),
                                  static_cast<uint8_t>(midi->midiData[1]),
                                  static_cast<uint8_t>(midi->midiData[2])};
        if (!take_nrpn(inst, bytes[0], bytes[1], bytes[2])) pass_on_midi(inst, bytes, midi->deltaFrames);
    }
}

intptr_t can_do(const char* text) {
    static const char* const answers[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"};
    for (const char* answer : answers)
        if (std::strcmp(text, answer) == 0) return 1;
    return -1;
}

// Opcodes that read or write through ptr.
bool needs_ptr(int32_t opcode) {
    switch (opcode) {
    case effGetProgramName: case effGetParamLabel: case effGetParamDisplay: case effGetParamName:
    case effGetChunk: case effSetChunk: case effProcessEvents: case effGetProgramNameIndexed:
    case effGetEffectName: case effGetVendorString: case effGetProductString: case effCanDo:
        return true;
    default:
        return false;
    }
}

}  // namespace

void copy_host_text(char* dst, const char* src, int32_t limit) {
    // At most limit - 1 characters and the NUL, nothing beyond: hosts size
    // their buffers by the text they expect (8 bytes for a label, say), not
    // by our limits.
    if (limit < 1) return;
    int32_t i = 0;
    for (; i < limit - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
}

intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    plugin_instance* inst = instance_of(effect);
    if (!inst) return 0;
    if (!ptr && needs_ptr(opcode)) return 0;
    char* text = static_cast<char*>(ptr);

    switch (opcode) {
    case effOpen: return 1;
    case effClose: plugin_close(inst); return 1;
    case effSetProgram: apply_deferred_mode(effect); return 1;
    case effGetProgram: return 0;
    case effGetProgramName: copy_host_text(text, "Init", display_limit); return 1;
    case effGetParamLabel:
        if (valid_row(index)) copy_host_text(text, "", label_limit);  // no row has a unit label
        return 1;
    case effGetParamDisplay: return valid_row(index) ? param_display(inst, index, text) : 0;
    case effGetParamName:
        if (valid_row(index)) param_name(inst, index, text);
        return 1;
    case effSetSampleRate:
        // Taken at the next resume; the link reads it at once, to tell a
        // host that renders faster than its rate.
        inst->sample_rate.store(opt > 0.0f && opt < 1e7f ? opt : 0.0f, relaxed);
        return 1;
    case effSetBlockSize:
        // The link's EXACT delay follows it; the host reads the delay when it resumes.
        inst->block_size.store(value > 0 && value <= (1 << 20) ? static_cast<int32_t>(value) : 0, relaxed);
        report_delay(inst);
        return 1;
    case effMainsChanged:
        // Suspend and resume start the delay afresh: a smaller block size
        // gives a smaller delay.
        if (value) {
            take_rate(inst);
            report_delay(inst, true);
        } else {
            end_notes(inst);
            // Told at the resume, once the block size is known.
            pthread_mutex_lock(&inst->lock);
            inst->ops->engine_link_delay(inst->engine, inst->block_size.load(relaxed), 1);
            pthread_mutex_unlock(&inst->lock);
        }
        return 1;
    case effGetChunk: return chunk_out(inst, static_cast<void**>(ptr));
    case effSetChunk: return chunk_in(inst, value, ptr);
    case effProcessEvents: process_events(inst, static_cast<const VstEvents*>(ptr)); return 1;
    case effCanBeAutomated: return valid_row(index) ? 1 : 0;
    case effGetProgramNameIndexed:
        copy_host_text(text, index == 0 ? "Init" : "", display_limit);
        return index == 0 ? 1 : 0;
    case effGetPlugCategory: return kPlugCategEffect;
    case effGetEffectName: copy_host_text(text, "ZELT Wump", name_limit); return 1;
    case effGetVendorString: copy_host_text(text, "ZELT", name_limit); return 1;
    case effGetProductString: copy_host_text(text, "ZELT Wump", name_limit); return 1;
    case effGetVendorVersion: return vendor_version;
    case effCanDo: return can_do(text);
    case effGetVstVersion: return vst_version;
    case effQueryMomentary: return valid_row(index) && inst->rows[index].kind == host_row_kind::button ? 1 : 0;
    default: return 0;
    }
}
