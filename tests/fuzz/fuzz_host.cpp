// A host's operations decoded from the bytes, on 1 to 4 instances that share
// the link: dispatcher opcodes with valid buffers, MIDI event lists (NRPN
// among them), process calls of 0 to 8192 frames with any samples, mode and
// bus changes, chunks handed between instances, instances closed and opened
// again. No crash, and every output sample finite and within ±1.0.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

constexpr int32_t max_frames = 8192;
// Audio is most of an input's time: one call of 8192 frames still fits, but
// not many, so that an input stays cheap and the fuzzer tries more of them.
constexpr int32_t frames_per_input = max_frames;
constexpr int32_t max_steps = 32;
// Each open starts the instance's notification thread, costly under ASan.
constexpr int32_t reopens_per_input = 2;
constexpr int32_t max_events = 48;

struct host_state {
    AEffect* fx[4] = {};
    int32_t count = 0;
    int32_t frames_left = frames_per_input;
    int32_t reopens_left = reopens_per_input;
    // Allocated once for the process: each call fills the input frames it
    // hands over, and the plug-in writes every output frame.
    static std::vector<float> in_l, in_r, out_l, out_r;
    static std::vector<char> buffer;  // the opcodes' ptr: larger than any text or chunk
};
std::vector<float> host_state::in_l(max_frames), host_state::in_r(max_frames), host_state::out_l(max_frames),
    host_state::out_r(max_frames);
std::vector<char> host_state::buffer(8192 + 64);

// The harness's own per-sample loops carry no coverage: their edges say
// nothing of the plug-in and would cost a trace on every sample.
#define ZW_NO_COVERAGE __attribute__((no_sanitize("coverage")))

ZW_NO_COVERAGE float sample(FuzzedDataProvider& in, int32_t kind, int32_t i, uint32_t* noise) {
    static const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                     1e30f, -1e30f, 1.0f, -1.0f, 32767.0f / 32768.0f, 0.0f};
    switch (kind) {
    case 0: return 0.0f;
    case 1: return 0.5f;                                  // DC
    case 2: return (i / 64) % 2 ? 1.0f : -1.0f;           // full-scale square
    case 3: return i == 0 ? 1.0f : 0.0f;                  // impulse
    case 4: *noise = *noise * 1664525u + 1013904223u;      // noise beyond full scale
            return static_cast<float>(static_cast<int32_t>(*noise)) * (1.5f / 2147483648.0f);
    case 5: return specials[(i * 7 + (*noise)++) % 10];
    default: {  // the input's own bytes as floats, then silence
        if (in.remaining_bytes() < 4) return 0.0f;
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    }
}

ZW_NO_COVERAGE void fill(host_state& h, FuzzedDataProvider& in, int32_t kind, int32_t frames, uint32_t noise) {
    for (int32_t i = 0; i < frames; ++i) {
        h.in_l[i] = sample(in, kind, i, &noise);
        h.in_r[i] = kind == 6 ? sample(in, kind, i, &noise) : h.in_l[i];
    }
}

void process(host_state& h, FuzzedDataProvider& in, AEffect* fx) {
    static const int32_t sizes[] = {0, 1, 2, 63, 64, 100, 127, 128, 129, 200, 256, 441, 512, 1000, 1024, 4096, 8192};
    // Any size up to a power of two, so that short calls are as likely as
    // long ones and one long call does not spend the input's frames at once.
    int32_t frames = in.ConsumeBool() ? sizes[in.ConsumeIntegralInRange<size_t>(0, sizeof sizes / sizeof sizes[0] - 1)]
                                      : in.ConsumeIntegralInRange(0, 1 << in.ConsumeIntegralInRange(0, 13));
    if (frames > h.frames_left) frames = h.frames_left;
    h.frames_left -= frames;
    const int32_t kind = in.ConsumeIntegralInRange(0, 6);
    uint32_t noise = in.ConsumeIntegral<uint8_t>();
    fill(h, in, kind, frames, noise);
    const bool in_place = in.ConsumeBool(), no_input = in.ConsumeIntegralInRange(0, 7) == 0;
    float* ins[2] = {h.in_l.data(), h.in_r.data()};
    float* outs[2] = {in_place ? h.in_l.data() : h.out_l.data(), in_place ? h.in_r.data() : h.out_r.data()};
    const bool accumulate = in.ConsumeBool();
    if (accumulate) {
        // process adds to what the output holds: start it silent, apart from
        // the input, so that the sum is the plug-in's output alone.
        std::memset(h.out_l.data(), 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(h.out_r.data(), 0, sizeof(float) * static_cast<size_t>(frames));
        outs[0] = h.out_l.data();
        outs[1] = h.out_r.data();
    }
    (accumulate ? fx->process : fx->processReplacing)(fx, no_input ? nullptr : ins, outs, frames);
    check_audio(outs[0], outs[1], frames, accumulate ? "process" : "processReplacing");
}

void events(FuzzedDataProvider& in, AEffect* fx) {
    struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[max_events];
    } list{};
    VstMidiEvent midi[max_events]{};
    static const uint8_t controllers[] = {99, 98, 6, 38, 100, 101, 123, 120};
    const int32_t n = in.ConsumeIntegralInRange(1, max_events);
    for (int32_t e = 0; e < n; ++e) {
        VstMidiEvent& m = midi[e];
        m.type = in.ConsumeIntegralInRange(0, 15) == 0 ? 6 : kVstMidiType;  // now and then a SysEx to skip
        m.byteSize = sizeof m;
        m.deltaFrames = in.ConsumeIntegral<int32_t>();
        // Controllers, notes (on, off, velocity 0) and raw bytes: data bytes in
        // a status's place, system messages.
        const int32_t kind = in.ConsumeIntegralInRange(0, 3);
        const bool cc = kind <= 1;
        static const uint8_t note_status[] = {0x90, 0x80};
        const uint8_t b0 = cc         ? static_cast<uint8_t>(0xB0 | in.ConsumeIntegralInRange(0, 15))
                           : kind == 2 ? static_cast<uint8_t>(note_status[in.ConsumeBool()] | in.ConsumeIntegralInRange(0, 15))
                                       : in.ConsumeIntegral<uint8_t>();
        const uint8_t b1 = cc && in.ConsumeBool() ? controllers[in.ConsumeIntegralInRange(0, 7)] : in.ConsumeIntegral<uint8_t>();
        m.midiData[0] = static_cast<char>(b0);
        m.midiData[1] = static_cast<char>(b1);
        m.midiData[2] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
        list.events[e] = in.ConsumeIntegralInRange(0, 31) == 0 ? nullptr : reinterpret_cast<VstEvent*>(&m);
    }
    list.numEvents = n;
    FUZZ_CHECK(dispatch(fx, effProcessEvents, 0, 0, &list) == 1, "effProcessEvents");
}

void opcode(host_state& h, FuzzedDataProvider& in, AEffect* fx) {
    static const int32_t opcodes[] = {effOpen, effSetProgram, effGetProgram, effGetProgramName, effGetParamLabel,
                                      effGetParamDisplay, effGetParamName, effSetSampleRate, effSetBlockSize,
                                      effMainsChanged, effCanBeAutomated, effGetProgramNameIndexed,
                                      effGetPlugCategory, effGetEffectName, effGetVendorString, effGetProductString,
                                      effGetVendorVersion, effCanDo, effGetVstVersion, effQueryMomentary, 4, 9, 13, 19,
                                      27, 59, 70, -1};
    int32_t op = opcodes[in.ConsumeIntegralInRange<size_t>(0, sizeof opcodes / sizeof opcodes[0] - 1)];
    if (in.ConsumeIntegralInRange(0, 15) == 0) op = in.ConsumeIntegral<int32_t>();
    if (op == effClose || op == effGetChunk || op == effSetChunk || op == effProcessEvents) op = effGetVstVersion;
    const int32_t index = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 71) : in.ConsumeIntegral<int32_t>();
    const intptr_t value = in.ConsumeIntegralInRange<intptr_t>(-1, 9000);
    const std::string text = in.ConsumeRandomLengthString(40);
    std::memset(h.buffer.data(), 0, h.buffer.size());
    std::memcpy(h.buffer.data(), text.data(), text.size());
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float opt;
    std::memcpy(&opt, &bits, sizeof opt);
    dispatch(fx, op, index, value, h.buffer.data(), opt);
    FUZZ_CHECK(std::memchr(h.buffer.data(), 0, 64) != nullptr, "opcode %d left a text without its NUL", op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    host_state h;
    h.count = in.ConsumeIntegralInRange(1, 4);
    for (int32_t k = 0; k < h.count; ++k) FUZZ_CHECK((h.fx[k] = VSTPluginMain(fuzz_host)) != nullptr, "no instance");
    for (int32_t step = 0; step < max_steps && in.remaining_bytes() > 0; ++step) {
        const int32_t k = in.ConsumeIntegralInRange(0, h.count - 1);
        AEffect* fx = h.fx[k];
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: case 1: process(h, in, fx); break;
        case 2: {
            const int32_t row = in.ConsumeIntegralInRange(-1, 71);
            const uint32_t bits = in.ConsumeIntegral<uint32_t>();
            float v;
            std::memcpy(&v, &bits, sizeof v);
            fx->setParameter(fx, row, in.ConsumeBool() ? v : static_cast<float>(bits % 1001) / 1000.0f);
            break;
        }
        case 3: events(in, fx); break;
        case 4:  // a role or a bus on the link
            fx->setParameter(fx, in.ConsumeBool() ? 0 : 1, static_cast<float>(in.ConsumeIntegralInRange(0, 14)) / 14.0f);
            break;
        case 5: {  // a chunk from one instance into another, as a host copies a track
            const std::string text = chunk_text(fx);
            FUZZ_CHECK(!text.empty(), "no chunk");
            set_chunk(h.fx[in.ConsumeIntegralInRange(0, h.count - 1)], text);
            break;
        }
        case 6: {  // a chunk of the input's bytes, often after the header
            std::string text = in.ConsumeBool() ? "zelt_wump:1;" : "";
            text += in.ConsumeRandomLengthString(400);
            set_chunk(fx, text);
            break;
        }
        case 7: opcode(h, in, fx); break;
        case 8: {
            const int32_t row = in.ConsumeIntegralInRange(-1, 71);
            const float v = fx->getParameter(fx, row);
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f, "row %d reads %g", row, static_cast<double>(v));
            check_text_opcode(fx, {effGetParamDisplay, 24}, row);
            break;
        }
        default:  // the host removes a track and adds another
            if (h.reopens_left == 0) break;
            --h.reopens_left;
            FUZZ_CHECK(dispatch(fx, effClose) == 1, "effClose");
            FUZZ_CHECK((h.fx[k] = VSTPluginMain(fuzz_host)) != nullptr, "no instance");
            break;
        }
    }
    for (int32_t k = 0; k < h.count; ++k) dispatch(h.fx[k], effClose);
    return 0;
}
