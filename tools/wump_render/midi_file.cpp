/*
 * Turns the bytes of a Standard MIDI File into trigger events timed in frames, and reduces the
 * notes held at a moment to a single level. Reading goes in two passes: each track is decoded to
 * events in ticks, then all tracks are sorted together and walked once, because a tempo found in
 * one track times the notes of the others. A damaged track keeps the events read before the
 * damage, while a bad header or too many events fails the whole file. The events that come out are
 * what held_notes takes, in order, to follow the loudest held note.
 */
#include "tools/wump_render/midi_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t max_file_bytes = size_t{64} << 20;
constexpr size_t max_events = size_t{8} << 20;
constexpr uint32_t default_tempo_us = 500000;  // 120 BPM until the file says otherwise

// Reads n bytes, at most four, as a big-endian number; the caller has already checked that they
// are there.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct raw_event {
    uint64_t tick;
    uint32_t order;  // file order, for a stable sort
    uint8_t status, data1, data2;
    bool tempo;
    uint32_t tempo_us;
};

// Reads through one track's bytes; a track that breaks off ends there.
class track_reader {
public:
    track_reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}

    // Seven bits a byte, highest first, the top bit set while more follow: 0x81 0x48 gives 1 * 128
    // + 72 = 200.
    bool varlen(uint32_t* v) {
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ == end_) return false;
            const uint8_t b = *p_++;
            *v = *v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return false;  // longer than four bytes
    }
    bool byte(uint8_t* b) {
        if (p_ == end_) return false;
        *b = *p_++;
        return true;
    }
    // The length is held against what remains before the pointer moves, so an oversized one from
    // the file cannot carry p_ past end_.
    bool skip(uint32_t n) {
        if (static_cast<size_t>(end_ - p_) < n) return false;
        p_ += n;
        return true;
    }
    const uint8_t* at() const { return p_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool wanted(uint8_t status, uint8_t d1) {
    const uint8_t kind = status & 0xF0;
    return kind == 0x80 || kind == 0x90 || (kind == 0xB0 && (d1 == 120 || d1 == 123));
}

// A note-on of velocity 0 is a note-off by the MIDI convention, so it must sort with the
// note-offs.
bool note_on(const raw_event& e) { return (e.status & 0xF0) == 0x90 && e.data2 > 0; }

// Every event of one track; false when there are too many.
bool read_track(const uint8_t* data, size_t size, std::vector<raw_event>* out, uint32_t* order) {
    track_reader r(data, size);
    uint64_t tick = 0;
    uint8_t running = 0;
    for (;;) {
        uint32_t delta = 0;
        if (!r.varlen(&delta)) return true;
        // Counted before the event is looked at: the time of events that are left out still delays
        // those after them.
        tick += delta;
        uint8_t b = 0;
        if (!r.byte(&b)) return true;
        if (b == 0xFF) {  // meta: type, length, data
            uint8_t type = 0;
            uint32_t len = 0;
            if (!r.byte(&type) || !r.varlen(&len)) return true;
            const uint8_t* body = r.at();
            // Once this succeeds, the len bytes at body lie inside the track, so the tempo below
            // can be read without another check.
            if (!r.skip(len)) return true;
            if (type == 0x2F) return true;  // end of track
            if (type == 0x51 && len == 3) {
                const uint32_t us = be(body, 3);
                if (us > 0) out->push_back(raw_event{tick, (*order)++, 0, 0, 0, true, us});
            }
            continue;
        }
        if (b == 0xF0 || b == 0xF7) {  // SysEx: a length and its bytes; running status ends
            uint32_t len = 0;
            if (!r.varlen(&len) || !r.skip(len)) return true;
            running = 0;
            continue;
        }
        uint8_t status = b;
        uint8_t d1 = 0, d2 = 0;
        // Running status: a byte below 0x80 is already the first data byte of another message of
        // the last kind. After 90 3C 64, the bytes 00 3E 64 are a delta of 0 and a second note-on,
        // for note 62.
        if (b < 0x80) {
            if (!running) return true;  // a data byte with no status to run on
            status = running;
            d1 = b;
        } else {
            if (b >= 0xF0) return true;  // a system message has no place in a file
            running = b;
            if (!r.byte(&d1)) return true;
        }
        const uint8_t kind = status & 0xF0;
        // Program change and channel pressure carry one data byte; reading a second would swallow
        // the next delta and put the rest of the track out of step.
        if (kind != 0xC0 && kind != 0xD0 && !r.byte(&d2)) return true;
        // A data byte with its top bit set means the bytes are no longer in step, so the track
        // ends here with what it gave so far.
        if (d1 > 0x7F || d2 > 0x7F) return true;
        if (!wanted(status, d1)) continue;
        if (out->size() >= max_events) return false;
        out->push_back(raw_event{tick, (*order)++, status, d1, d2, false, 0});
    }
}

}  // namespace

bool parse_midi_file(const uint8_t* data, size_t size, double rate, std::vector<midi_trigger_event>* events,
                     std::string* error) {
    events->clear();
    if (!(rate > 0.0)) {
        *error = "no rate to time the notes by";
        return false;
    }
    // 14 bytes are the two chunk fields and the six header bytes read below, so those reads stay
    // within the data.
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0 || be(data + 4, 4) < 6) {
        *error = "not a Standard MIDI File";
        return false;
    }
    const size_t header_len = be(data + 4, 4);
    const uint32_t format = be(data + 8, 2);
    const uint32_t division = be(data + 12, 2);
    if (format > 1) {
        *error = "a MIDI file of type " + std::to_string(format) + ": only types 0 and 1 are read";
        return false;
    }
    // With the top bit set, the low byte is ticks per frame, and 0 there would leave nothing to
    // divide by.
    if (division == 0 || (division & 0x8000 && (division & 0xFF) == 0)) {
        *error = "a MIDI file with no time division";
        return false;
    }
    std::vector<raw_event> raw;
    uint32_t order = 0;
    // A header longer than six bytes is stepped over by its own length. One that claims more than
    // the file holds puts `at` at the end: no tracks, and an empty list that still counts as
    // success.
    size_t at = header_len <= size - 8 ? 8 + header_len : size;
    // `at` never passes size, since `take` is capped to what is left; the unsigned subtraction
    // relies on that. Chunks of other kinds are stepped over.
    while (size - at >= 8) {
        const size_t len = be(data + at + 4, 4);
        const size_t body = at + 8;
        const size_t take = std::min(len, size - body);  // a last chunk cut short is read as far as it goes
        if (std::memcmp(data + at, "MTrk", 4) == 0 && !read_track(data + body, take, &raw, &order)) {
            *error = "a MIDI file of more than " + std::to_string(max_events) + " notes";
            return false;
        }
        at = body + take;
    }
    // Merges the tracks into one timeline. Controllers count as not being note-ons, so at one tick
    // a note that starts is not silenced by an all-notes-off beside it.
    std::stable_sort(raw.begin(), raw.end(), [](const raw_event& a, const raw_event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.tempo != b.tempo) return a.tempo;  // a tempo applies from its own tick
        return !note_on(a) && note_on(b);
    });

    // Seconds of a tick: by the tempo map for pulses per quarter note, by the
    // frame rate for SMPTE divisions.
    const bool smpte = division & 0x8000;
    double ticks_per_second = 0.0;
    if (smpte) {
        // The high byte is the frame rate negated: 0xE728 is -25 and 40, hence 25 * 40 = 1000
        // ticks a second. 29 stands for the 29.97 of drop-frame time code.
        const int fps = -static_cast<int8_t>(division >> 8);
        ticks_per_second = (fps == 29 ? 30000.0 / 1001.0 : fps) * static_cast<double>(division & 0xFF);
        if (!(ticks_per_second > 0.0)) {
            *error = "a MIDI file with no time division";
            return false;
        }
    }
    const double ppq = static_cast<double>(division);
    uint64_t tempo_tick = 0;
    double tempo_start_s = 0.0;
    uint32_t tempo_us = default_tempo_us;
    for (const raw_event& e : raw) {
        // Time runs on from the last tempo change. At 480 ticks a quarter and 120 BPM, tick 960 is
        // 1.0 s; if the tempo becomes 250000 us there, tick 1440 is 1.0 + 0.25 = 1.25 s, frame
        // 60000 at 48 kHz. The sort keeps the difference from going below zero.
        const double since = static_cast<double>(e.tick - tempo_tick);
        const double s = smpte ? static_cast<double>(e.tick) / ticks_per_second
                               : tempo_start_s + since * tempo_us / 1e6 / ppq;
        if (e.tempo) {
            tempo_tick = e.tick;
            tempo_start_s = s;
            tempo_us = e.tempo_us;
            continue;
        }
        const double frame = std::floor(s * rate + 0.5);
        // Written as a negation so that NaN fails too. Below this bound a double holds whole
        // frames exactly and the cast to int64_t cannot overflow. Events already added stay in the
        // list, so the return value decides whether it counts.
        if (!(frame < 9.0e15)) {
            *error = "a MIDI file whose notes lie beyond any render";
            return false;
        }
        events->push_back(midi_trigger_event{static_cast<int64_t>(frame), e.status, e.data1, e.data2});
    }
    return true;
}

bool read_midi_file(const std::string& path, double rate, std::vector<midi_trigger_event>* events, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    char chunk[65536];
    // The last, short read sets the stream's fail state but still delivers bytes, which gcount()
    // catches; without it the tail of the file would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > max_file_bytes) {
            *error = path + " is larger than a MIDI trigger may be (64 MB)";
            return false;
        }
    }
    if (!parse_midi_file(bytes.data(), bytes.size(), rate, events, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool is_midi_file(const std::string& path) {
    // Only a regular file is looked into: reading a pipe's first bytes would
    // take them from the audio reader. A stream is MIDI by its name alone.
    struct stat st;
    if (path == "-" || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const size_t dot = path.rfind('.');
        // A slash after the last dot means that the dot belongs to a folder's name, as in
        // "a.b/kick", and the file has no extension.
        if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
        std::string ext = path.substr(dot + 1);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext == "mid" || ext == "midi" || ext == "smf";
    }
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    // A file of fewer than four bytes fails the read and is not MIDI.
    return in.read(head, 4) && std::memcmp(head, "MThd", 4) == 0;
}

float midi_velocity_level(int32_t v) {
    if (v <= 0) return 0.0f;
    if (v > 127) v = 127;
    // Rounded to the nearest step in integers; 16129 is 127 squared. Velocity 64 gives 8321 /
    // 32768, about 0.254, and 127 gives 32767 / 32768, just under full scale. The largest product,
    // 16129 * 32767, fits in 32 bits.
    return static_cast<float>((v * v * 32767 + 16129 / 2) / 16129) / 32768.0f;
}

void held_notes::take(const midi_trigger_event& e) {
    const uint8_t kind = e.status & 0xF0;
    // Any controller clears the notes of all channels, which holds only because the parser lets
    // none but 120 and 123 through.
    if (kind == 0xB0) {
        std::memset(velocity_, 0, sizeof velocity_);
        std::memset(count_, 0, sizeof count_);
        level_ = 0.0f;
        return;
    }
    uint8_t& held = velocity_[e.status & 0x0F][e.data1 & 0x7F];
    // The note's former velocity leaves the count before the new one enters, so a note struck
    // again without a note-off is counted once.
    if (held) --count_[held];
    held = kind == 0x90 ? (e.data2 & 0x7F) : 0;
    if (held) ++count_[held];
    // The loudest held note sets the level: with 100 and 80 held, releasing the 100 falls back to
    // 80. When none is held the search ends at 0, which is silence.
    int32_t v = 127;
    while (v > 0 && count_[v] == 0) --v;
    level_ = midi_velocity_level(v);
}
