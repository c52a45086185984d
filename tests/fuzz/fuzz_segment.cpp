// The shared link segment scribbled on while a sender and a receiver link
// through it in Link Scope USER: another program, or a process killed in the
// middle of a write, may leave any bytes anywhere in it. No crash, no
// undefined behaviour, no hang (libFuzzer's timeout), audio within full
// scale, and display texts within their limits.
//
// With ZW_FUZZ_REFUSED=1 the run's segment is refused (a folder lies under
// its name): the pair runs in Link Scope USER cut off from everyone, on the
// paths of no shared area, and the scribbles land on the process's own bus,
// which a cut-off receiver still reads its classes from.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "link/link_bus.h"
#include "link/link_place.h"
#include "link/link_segment.h"
#include "link/link_user.h"

namespace {

constexpr int32_t row_mode = 0, row_bus = 1, row_t_wait = 48, row_t_sync = 66, row_t_scope = 68;

VstTimeInfo time_now{};
// Flipped by run_call and kept from then on, through later inputs too, so a run without time info
// spans several calls.
bool answers_time = true;

// Both instances get a pointer to the same time_now, so run_call must fill it before it calls
// either of them. Everything but the time request goes on to fuzz_host, which keeps its checks on
// automation.
intptr_t segment_host(AEffect* fx, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    if (opcode == audioMasterGetTime) return answers_time ? reinterpret_cast<intptr_t>(&time_now) : 0;
    return fuzz_host(fx, opcode, index, value, ptr, opt);
}

struct linked {
    AEffect* sender;
    AEffect* receiver;
    unsigned char* area;  // the segment's bus, as bytes
    // The samplePos both instances are told at the next call.
    int64_t position;
};

AEffect* started(float mode) {
    AEffect* fx = VSTPluginMain(segment_host);
    FUZZ_CHECK(fx, "no instance");
    dispatch(fx, effOpen);
    dispatch(fx, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(fx, effSetBlockSize, 0, 1024);
    dispatch(fx, effMainsChanged, 0, 1);
    fx->setParameter(fx, row_t_scope, 1.0f);
    fx->setParameter(fx, row_mode, mode);
    fx->setParameter(fx, row_t_sync, 0.0f);
    return fx;
}

bool refused_run() {
    const char* v = std::getenv("ZW_FUZZ_REFUSED");
    return v && v[0] == '1';
}

char refused_path[320];

linked& the_pair() {
    static linked pair = [] {
        const bool refused = refused_run();
        if (refused) {
            link_place_path(link_place_find(), refused_path, sizeof refused_path);
            FUZZ_CHECK(mkdir(refused_path, 0700) == 0, "cannot plant %s", refused_path);
            std::atexit([] { rmdir(refused_path); });
        }
        linked p{started(0.5f), started(1.0f), nullptr, 0};
        // The link's thread opens the segment: wait for its answer.
        for (int32_t i = 0; i < 3000 && link_user_status() == link_segment_status::opening; ++i) {
            timespec nap{0, 1000000};
            nanosleep(&nap, nullptr);
        }
        const link_segment_status status = link_user_status();
        if (refused) {
            FUZZ_CHECK(status == link_segment_status::wrong_layout, "the planted folder was not refused");
            p.area = reinterpret_cast<unsigned char*>(link_bus_state());
        } else {
            FUZZ_CHECK(status == link_segment_status::mapped, "the segment was not mapped");
            p.area = reinterpret_cast<unsigned char*>(link_user_area());
        }
        return p;
    }();
    return pair;
}

// Where a scribble lands: the bus's counters, a slot's fields, or anywhere.
size_t scribble_at(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return in.ConsumeIntegralInRange<size_t>(0, offsetof(link_bus, slots) - 1);
    case 1: {
        const size_t slot = in.ConsumeIntegralInRange<size_t>(0, link_bus_slots - 1);
        // Stops short of the slot's words, so the scribble starts in the fields before them; its
        // up to 64 bytes may still run on into the words.
        return offsetof(link_bus, slots) + slot * sizeof(link_slot) +
               in.ConsumeIntegralInRange<size_t>(0, offsetof(link_slot, words) - 1);
    }
    default: return in.ConsumeIntegralInRange<size_t>(0, sizeof(link_bus) - 1);
    }
}

void run_call(linked& p, FuzzedDataProvider& in) {
    static const int32_t sizes[] = {1, 64, 100, 128, 256, 1000, 1024, 4096};
    const int32_t frames = sizes[in.ConsumeIntegralInRange<size_t>(0, sizeof sizes / sizeof sizes[0] - 1)];
    // As long as the largest size above; a longer size needs longer buffers. The input is
    // constant, so the fuzzer's bytes go to the segment and the timing instead.
    static std::vector<float> in_l(4096, 0.25f), in_r(4096, -0.25f), out_l(4096), out_r(4096);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: p.position = in.ConsumeIntegralInRange<int64_t>(-100000, 100000000); break;  // a jump
    case 1: answers_time = !answers_time; break;
    default: break;
    }
    time_now = VstTimeInfo{};
    time_now.samplePos = static_cast<double>(p.position);
    time_now.sampleRate = 44100.0;
    time_now.flags = kVstTransportPlaying;
    // The sender runs first, so the receiver's call for the same position comes after it. Both
    // write the same output buffers, hence the check before the next one overwrites them.
    for (AEffect* fx : {p.sender, p.receiver}) {
        float* ins[2] = {in_l.data(), in_r.data()};
        float* outs[2] = {out_l.data(), out_r.data()};
        fx->processReplacing(fx, ins, outs, frames);
        check_audio(out_l.data(), out_r.data(), frames, "a call on a scribbled segment");
    }
    // Advances even while no time is answered: after 256 frames at 1000 the next call is at 1256,
    // unless a jump replaces it.
    p.position += frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    linked& p = the_pair();
    FuzzedDataProvider in(data, size);
    for (int32_t op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: {
            const size_t at = scribble_at(in);
            const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
            // Cuts the write at the end of the bus: 64 bytes aimed 10 before the end become 10.
            // ConsumeBytes gives fewer than asked, perhaps none, when the input runs out.
            const size_t n = bytes.size() < sizeof(link_bus) - at ? bytes.size() : sizeof(link_bus) - at;
            if (n > 0) std::memcpy(p.area + at, bytes.data(), n);
            break;
        }
        case 1:
        case 2: run_call(p, in); break;
        case 3: {
            AEffect* fx = in.ConsumeBool() ? p.sender : p.receiver;
            static const int32_t rows[] = {row_bus, row_t_wait, row_t_sync};
            fx->setParameter(fx, rows[in.ConsumeIntegralInRange(0, 2)], in.ConsumeProbability<float>());
            break;
        }
        default:
            // Entry 2 is effGetParamDisplay with its 24-byte limit, read on the receiver after
            // whatever the scribbles left.
            for (int32_t row = 49; row <= 54; ++row) check_text_opcode(p.receiver, text_opcodes[2], row);
            check_text_opcode(p.receiver, text_opcodes[2], row_t_sync);
            check_text_opcode(p.receiver, text_opcodes[2], row_t_scope);
            break;
        }
    }
    return 0;
}
