// The link in a DAW's worker pool, at real-time pace, against the one-thread
// render. Prints figures; a measurement, not a test: they depend on the
// machine and its load.
//
// A kick SENDER and a music RECEIVER are independent tracks among a few
// pass-through ones, queued every cycle for N workers, transport playing,
// default link settings. For each case: the share of kicks whose ducking
// starts on the same sample as in a one-thread render of 128-frame calls,
// the share of 10 ms windows that are sample-exact, and the receiver's
// thread CPU time per call against a one-thread render at the same period.
//
//     link_pool_timing [seconds of audio per case, default 5]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "daw_host.h"
#include "engine/duck_engine.h"
#include "shell/plugin_instance.h"
#include "test_signals.h"

namespace {

constexpr int32_t kick_spacing = 11025;  // eighths at 120 BPM
constexpr int32_t kick_onset = 700;      // inside a 128-frame block, not at its start
constexpr int32_t window = 441;          // 10 ms

stereo_buffer kicks(int64_t frames) {
    stereo_buffer s(static_cast<size_t>(frames));
    for (int64_t t = 0; t < frames; ++t) {
        const int64_t u = t % kick_spacing - kick_onset;
        const float x = static_cast<float>(u);
        s.l[t] = s.r[t] = u >= 0 && u < 3000 ? 0.9f * std::exp(-x / 600.0f) * std::sin(0.02f * x) : 0.0f;
    }
    return s;
}

struct render_result {
    stereo_buffer out;
    double call_us;
    link_totals link;  // the receiver's link classes
};

// The receiver's output. `order` names the queue: 'S' sender, 'R' receiver,
// 'P' a pass-through track; `sender_plays` false leaves the sender unprocessed.
render_result render(const char* order, int32_t period, int32_t workers, double pace, int64_t total, bool sender_plays = true) {
    const stereo_buffer trigger = kicks(total), program = sine_program(total, 0);
    std::vector<std::unique_ptr<test_plugin>> plugins;
    std::vector<daw_track> tracks;
    for (const char* c = order; *c; ++c) {
        plugins.push_back(std::make_unique<test_plugin>(daw_host));
        const float mode = *c == 'S' ? 0.5f : *c == 'R' ? 1.0f : 0.0f;
        plugins.back()->set(0, mode);
        // WAIT unless ZW_LINK_SYNC says otherwise: what is timed is the wait.
        const char* sync = std::getenv("ZW_LINK_SYNC");
        plugins.back()->set(66, sync ? static_cast<float>(std::atof(sync)) : 0.0f);
        if (const char* wait = std::getenv("ZW_LINK_WAIT")) plugins.back()->set(48, static_cast<float>(std::atof(wait)));
        daw_track t;
        t.plugin = plugins.back().get();
        t.in = *c == 'S' ? &trigger : &program;
        if (*c == 'S' && !sender_plays) t.first_cycle = total;
        tracks.push_back(t);
    }
    std::vector<daw_track*> queue;
    for (daw_track& t : tracks) queue.push_back(&t);
    daw_session s;
    s.period = period;
    s.total = total;
    s.workers = workers;
    s.pace = pace;
    run_daw(s, queue);
    const daw_track& r = tracks[static_cast<size_t>(std::strchr(order, 'R') - order)];
    const auto* inst = static_cast<const plugin_instance*>(r.plugin->effect()->object);
    return {r.out, r.cpu_us / static_cast<double>(r.calls.size()), inst->engine->render.totals};
}

// Where the ducking of each kick starts: the first sample that differs from the undriven output.
std::vector<int64_t> duck_starts(const stereo_buffer& out, const stereo_buffer& dry) {
    std::vector<int64_t> starts;
    for (int64_t k = kick_onset; k + kick_spacing / 2 <= out.frames(); k += kick_spacing) {
        int64_t t = k - 2000 < 0 ? 0 : k - 2000;
        while (t < k + kick_spacing / 2 && out.l[t] == dry.l[t] && out.r[t] == dry.r[t]) ++t;
        starts.push_back(t);
    }
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const auto total = static_cast<int64_t>(seconds * daw_sample_rate);
    if (!load_plugin_library().main) {
        std::fprintf(stderr, "link_pool_timing: %s\n", load_plugin_library().error.c_str());
        return 1;
    }
    const render_result reference = render("SRPPP", 128, 0, 0.0, total);
    const render_result dry = render("SRPPP", 128, 0, 0.0, total, false);
    const std::vector<int64_t> want = duck_starts(reference.out, dry.out);
    for (size_t k = 0; k < want.size(); ++k) {
        const int64_t offset = want[k] - static_cast<int64_t>(k) * kick_spacing - kick_onset;
        if (offset <= -2000 || offset >= kick_spacing / 2)
            std::printf("note: kick %zu of the reference is not a clean duck (%lld frames from its onset)\n", k, static_cast<long long>(offset));
    }
    const int32_t periods[] = {128, 1024, 4096};
    std::vector<double> one_thread_us;  // the receiver's call in a one-thread render, by period
    for (int32_t period : periods) one_thread_us.push_back(render("SRPPP", period, 0, 1.0, total).call_us);

    std::printf("Worker pool at real-time pace, %.1f s of audio per case, %zu kicks\n", seconds, want.size());
    std::printf("%-7s %6s %-6s %9s %9s %12s %12s %7s %7s %7s %7s %6s %7s\n", "workers", "period", "queue", "kicks %", "10 ms %",
                "call us", "1-thread us", "same %", "late %", "none %", "saved %", "waits", "in time");
    for (int32_t workers : {2, 14})
        for (size_t p = 0; p < 3; ++p)
            for (const char* order : {"SRPPP", "PRPSP"}) {
                const int32_t period = periods[p];
                const render_result got = render(order, period, workers, 1.0, total);
                const std::vector<int64_t> starts = duck_starts(got.out, dry.out);
                int64_t same_kicks = 0;
                for (size_t k = 0; k < want.size(); ++k) same_kicks += starts[k] == want[k];
                int64_t exact = 0, windows = 0;
                for (int64_t w = 0; w + window <= total; w += window, ++windows) {
                    bool same = true;
                    for (int64_t t = w; t < w + window && same; ++t)
                        same = got.out.l[t] == reference.out.l[t] && got.out.r[t] == reference.out.r[t];
                    exact += same;
                }
                const double classed = static_cast<double>(got.link.same + got.link.late + got.link.none);
                const auto share = [&](int64_t n) { return classed > 0 ? 100.0 * static_cast<double>(n) / classed : 0.0; };
                std::printf("%-7d %6d %-6s %9.1f %9.1f %12.1f %12.1f %7.1f %7.1f %7.1f %7.1f %6lld %7lld\n", workers, period, order,
                            100.0 * static_cast<double>(same_kicks) / static_cast<double>(want.size()),
                            100.0 * static_cast<double>(exact) / static_cast<double>(windows), got.call_us, one_thread_us[p],
                            share(got.link.same), share(got.link.late), share(got.link.none), share(got.link.saved),
                            static_cast<long long>(got.link.waits), static_cast<long long>(got.link.arrivals));
            }
    return 0;
}
