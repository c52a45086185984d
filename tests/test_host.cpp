/*
 * Gives the tests a plug-in host: it loads the library once, records what instances report through
 * the callback, and plays tracks through their plug-ins block by block. Every instance's reports
 * land in one map keyed by its effect pointer and guarded by one lock; closing an instance erases
 * its entry. The series runner fills a shared input block, sends the MIDI that falls in that
 * block, processes, then copies the output, track by track. A segment name unique to the process
 * is put in the environment during static initialisation.
 */
#include "test_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <mutex>

#include "midi_event.h"

namespace {

// Every test process links in Link Scope USER through a segment of its own,
// never the user's: ctest runs test processes side by side.
struct private_segment {
    // A forked child inherits this object with the parent's pid in it, so the destructor's
    // comparison fails there and the child's exit leaves the parent's segment in place.
    pid_t owner = getpid();
    std::string name = "/zelt-wump-link-test-" + std::to_string(getpid());
    private_segment() { setenv("ZW_LINK_SEGMENT", name.c_str(), 1); }
    ~private_segment() {
        if (getpid() != owner) return;  // not from a track's own process
        shm_unlink(name.c_str());
        // Where the user has a runtime directory, the segment lies there.
        if (const char* run = std::getenv("XDG_RUNTIME_DIR")) unlink((std::string(run) + name).c_str());
    }
} const segment;

std::mutex calls_lock;
// Built on first use. The callers hold calls_lock for as long as they touch the map or a reference
// into it.
std::map<const AEffect*, std::vector<host_call>>& calls_by_effect() {
    static std::map<const AEffect*, std::vector<host_call>> calls;
    return calls;
}

}  // namespace

const plugin_library& load_plugin_library(const char* path) {
    // The first call's path decides: a later call with another path still gets this library.
    static const plugin_library library = open_plugin_library(path);
    return library;
}

// The three questions answered before the lock leave no record, so a test sees only the other
// opcodes, which get 0.
intptr_t recording_host(AEffect* effect, int32_t opcode, int32_t index, intptr_t, void*, float opt) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterGetTime) return 0;  // a question, not news: this host keeps no time
    if (opcode == audioMasterGetCurrentProcessLevel) return 0;  // nor does it say how it runs
    std::lock_guard<std::mutex> guard(calls_lock);
    calls_by_effect()[effect].push_back(host_call{effect, opcode, index, opt});
    return 0;
}

std::vector<host_call> host_calls(const AEffect* effect) {
    std::lock_guard<std::mutex> guard(calls_lock);
    auto found = calls_by_effect().find(effect);
    // Returns a copy, which stays valid while further calls arrive, and looks up with find so that
    // asking adds no empty entry.
    return found == calls_by_effect().end() ? std::vector<host_call>{} : found->second;
}

void clear_host_calls(const AEffect* effect) {
    std::lock_guard<std::mutex> guard(calls_lock);
    calls_by_effect().erase(effect);
}

test_plugin::test_plugin(audioMasterCallback host) : hosted_plugin(load_plugin_library(), host) {}

test_plugin::~test_plugin() { close(); }

void test_plugin::close() {
    // Read before the base class closes, as the key is still needed afterwards. Erasing comes last
    // so that calls sent during the close are forgotten too.
    AEffect* fx = effect();
    hosted_plugin::close();
    if (fx) clear_host_calls(fx);  // the address may be reused by the next instance
}

intptr_t test_plugin::midi(uint8_t b0, uint8_t b1, uint8_t b2) {
    single_midi_event message(b0, b1, b2);
    return dispatch(effProcessEvents, 0, 0, &message.list);
}

intptr_t test_plugin::midi_list(const std::vector<std::vector<uint8_t>>& messages, const std::vector<int32_t>& deltas) {
    // Sized once and never grown, because the list below holds pointers into it.
    std::vector<VstMidiEvent> events(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        VstMidiEvent& e = events[i];
        e.type = kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = i < deltas.size() ? deltas[i] : 0;
        for (size_t b = 0; b < messages[i].size() && b < 4; ++b) e.midiData[b] = static_cast<char>(messages[i][b]);
    }
    // The list is declared with two entries and holds numEvents.
    const size_t slots = messages.size() < 2 ? 2 : messages.size();
    // Three messages need the header plus three pointers; none or one still gets two slots, so the
    // storage covers the declared struct.
    std::vector<char> storage(offsetof(VstEvents, events) + slots * sizeof(VstEvent*));
    auto* list = reinterpret_cast<VstEvents*>(storage.data());
    list->numEvents = static_cast<int32_t>(messages.size());
    auto** slot = reinterpret_cast<VstEvent**>(storage.data() + offsetof(VstEvents, events));
    for (size_t i = 0; i < messages.size(); ++i) slot[i] = reinterpret_cast<VstEvent*>(&events[i]);
    return dispatch(effProcessEvents, 0, 0, list);
}

namespace {

// The window is half open: with pos 1024 and period 512, frame 1100 goes out with delta 76, while
// frame 1536 waits for the next call and gets delta 0. Messages keep the order of the events
// given; they are not sorted by frame.
void send_midi_of_call(const std::vector<track_midi>& midi, test_plugin* plugin, int64_t pos, int32_t period) {
    for (const track_midi& m : midi) {
        if (m.plugin != plugin) continue;
        std::vector<std::vector<uint8_t>> messages;
        std::vector<int32_t> deltas;
        for (const timed_midi& e : m.events)
            if (e.frame >= pos && e.frame < pos + period) {
                messages.push_back({e.b0, e.b1, e.b2});
                deltas.push_back(static_cast<int32_t>(e.frame - pos));
            }
        if (!messages.empty()) plugin->midi_list(messages, deltas);
    }
}

}  // namespace

void run_in_series(const std::vector<host_track*>& order, int32_t period, int32_t total,
                   const std::vector<track_midi>& midi) {
    for (host_track* track : order) track->out = stereo_buffer(static_cast<size_t>(total));
    stereo_buffer in(static_cast<size_t>(period)), out(static_cast<size_t>(period));
    for (int32_t pos = 0; pos < total; pos += period) {
        for (host_track* track : order) {
            for (int32_t i = 0; i < period; ++i) {
                const bool inside = pos + i < track->in->frames();
                in.l[i] = inside ? track->in->l[pos + i] : 0.0f;
                in.r[i] = inside ? track->in->r[pos + i] : 0.0f;
            }
            send_midi_of_call(midi, track->plugin, pos, period);
            track->plugin->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), period);
            // The last block is processed whole but kept only up to total: with period 512 and
            // total 1000, the second call keeps 488 frames. The copy happens before the next track
            // overwrites the shared block.
            for (int32_t i = 0; i < period && pos + i < total; ++i) {
                track->out.l[pos + i] = out.l[i];
                track->out.r[pos + i] = out.r[i];
            }
        }
    }
}
