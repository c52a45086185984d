// Timing of the link between instances as DAWs drive it. Prints figures; a
// measurement, not a test: the shares depend on the machine and its load.
//
// 1. Parallel tracks: a sender and a receiver on two worker threads released
//    together every host period, paced at real time and at 20 x real time.
//    The share of receiver sub-blocks that summed the sender's block of the
//    same sub-block and period ("same"), at the default wait budget. Workers
//    pinned to cores of their own, left to the scheduler, and at real-time
//    priority on any core (where a receiver's wait can hold the core its
//    sender is queued on).
// 2. One thread, the receiver's track first: what a receiver call costs when
//    its sender runs after it, against the sender's track first.
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "cycle_gate.h"
#include "real_time.h"
#include "engine/duck_engine.h"
#include "shell/plugin_instance.h"

namespace {

constexpr double rate = 44100.0;

intptr_t quiet_host(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

struct track {
    AEffect* fx;
    std::vector<float> in_l, in_r, out_l, out_r;
    int64_t calls = 0;
    double busy_us = 0.0;

    track(float mode, int32_t period) : fx(VSTPluginMain(quiet_host)) {
        fx->setParameter(fx, 0, mode);
        fx->setParameter(fx, 66, 0.0f);  // Link Sync WAIT: what is timed is the wait
        fx->setParameter(fx, 1, 5.0f / 7.0f);  // bus 6
        in_l.resize(period);
        in_r.resize(period);
        out_l.resize(period);
        out_r.resize(period);
    }
    ~track() { fx->dispatcher(fx, effClose, 0, 0, nullptr, 0.0f); }

    void process(int64_t first_frame) {
        const auto n = static_cast<int32_t>(in_l.size());
        for (int32_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first_frame + i);
            in_l[i] = in_r[i] = static_cast<float>(0.5 * std::sin(t * 0.05));
        }
        float* inputs[2] = {in_l.data(), in_r.data()};
        float* outputs[2] = {out_l.data(), out_r.data()};
        const double t0 = now_us();
        fx->processReplacing(fx, inputs, outputs, n);
        busy_us += now_us() - t0;
        ++calls;
    }
    const link_totals& totals() const { return static_cast<plugin_instance*>(fx->object)->engine->render.totals; }
};

// Workers on cores of their own, as a DAW with a worker per core has them.
// Two workers that share a core cannot meet: the receiver's wait holds the
// core the sender needs, and the sender runs only once the budget is spent.
void pin_to_core(int32_t core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core % static_cast<int32_t>(std::thread::hardware_concurrency()), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

enum class workers { pinned, free, realtime };
const char* const worker_names[] = {"pinned", "free", "fifo"};

void parallel_case(int32_t period, double speed, double audio_seconds, workers kind) {
    track sender(0.5f, period), receiver(1.0f, period);
    cycle_gate gate(2);
    auto worker = [&gate, period, kind](track* t, int32_t core) {
        if (kind == workers::pinned) pin_to_core(core);
        if (kind == workers::realtime) {  // as DAWs run them where they may, on any core
            sched_param param{};
            param.sched_priority = 70;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
        int64_t seen = 0;
        int64_t cycle = 0;
        while (gate.wait_cycle(&seen)) {
            t->process(cycle++ * period);
            gate.finish();
        }
    };
    std::thread a(worker, &sender, 1), b(worker, &receiver, 2);
    const double period_us = period / rate * 1e6 / speed;
    const auto cycles = static_cast<int64_t>(audio_seconds * rate / period);
    const double start = now_us();
    for (int64_t c = 0; c < cycles; ++c) {
        sleep_until_us(start + static_cast<double>(c) * period_us);
        gate.run_cycle(true);
    }
    gate.run_cycle(false);
    a.join();
    b.join();
    const link_totals& t = receiver.totals();
    const double classified = static_cast<double>(t.same + t.late + t.none);
    std::printf("%-8s %6d %5.0fx %9lld %8.3f %7.3f %7.3f %7.3f %9.1f\n", worker_names[static_cast<int>(kind)], period, speed, static_cast<long long>(t.collects),
                100.0 * t.same / classified, 100.0 * t.late / classified, 100.0 * t.none / classified,
                100.0 * t.saved / classified, receiver.busy_us / receiver.calls);
}

void series_case(bool receiver_first, float wait) {
    const int32_t period = 128;
    track sender(0.5f, period), receiver(1.0f, period);
    receiver.fx->setParameter(receiver.fx, 48, wait);
    const double period_us = period / rate * 1e6;
    const int64_t cycles = 1000;
    const double start = now_us();
    for (int64_t c = 0; c < cycles; ++c) {
        sleep_until_us(start + static_cast<double>(c) * period_us);
        if (receiver_first) receiver.process(c * period);
        sender.process(c * period);
        if (!receiver_first) receiver.process(c * period);
    }
    std::printf("%-15s %8s %12.1f %12.1f\n", receiver_first ? "receiver first" : "sender first",
                wait > 0.9f ? "1 MS" : "0.25 MS", receiver.busy_us / receiver.calls, sender.busy_us / sender.calls);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;  // audio per real-time case
    std::printf("Parallel tracks, wait budget 0.25 ms (shares of receiver sub-blocks, %%)\n");
    std::printf("%-8s %6s %6s %9s %8s %7s %7s %7s %9s\n", "workers", "period", "pace", "sub-blks", "same", "late",
                "none", "saved", "call us");
    for (workers kind : {workers::pinned, workers::free, workers::realtime})
        for (double speed : {1.0, 20.0})
            for (int32_t period : {128, 256, 512, 1024, 2048}) parallel_case(period, speed, speed * seconds, kind);

    std::printf("\nOne thread, 128-frame periods at real time (mean call, us)\n");
    std::printf("%-15s %8s %12s %12s\n", "order", "wait", "receiver", "sender");
    for (float wait : {1.0f / 3.0f, 1.0f})
        for (bool receiver_first : {false, true}) series_case(receiver_first, wait);
    return 0;
}
