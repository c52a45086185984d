// Link Scope USER over a session's life, tracks in processes of their own:
// a process that dies (killed, or ending without closing its instances) is
// no longer heard or counted; a creator killed midway stops nobody; no call
// waits for a segment another process holds; another user's file in
// /dev/shm stops nobody whose runtime directory is set.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process_host.h"
#include "link/link_layout.h"
#include "link/link_place.h"
#include "link/link_segment.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_bus = 1, row_t_sync = 66, row_t_scope = 68;
constexpr float sender_mode = 0.5f, receiver_mode = 1.0f, bus_3 = 3.0f / 7.0f;

// A runtime directory of the test's own, as the system makes one: every
// process it starts finds its segment there, and nowhere else.
struct runtime_dir {
    std::string dir;
    std::string saved;
    bool had = false;
    runtime_dir() {
        char pattern[] = "/dev/shm/zw-run-XXXXXX";
        dir = mkdtemp(pattern);
        chmod(dir.c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            had = true;
            saved = old;
        }
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~runtime_dir() {
        if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) unlinkat(dirfd(d), e->d_name, 0);
            closedir(d);
        }
        rmdir(dir.c_str());
    }
    std::string segment() const { return dir + "/" + link_place_find().file; }
};

process_track track(float mode, float scope, const stereo_buffer& in) {
    process_track t;
    t.rows = {{row_mode, mode}, {row_bus, bus_3}, {row_t_scope, scope}};
    t.in = &in;
    return t;
}

int64_t differing(const stereo_buffer& a, const stereo_buffer& b) {
    int64_t n = 0;
    for (int64_t t = 0; t < a.frames() && t < b.frames(); ++t) n += a.l[t] != b.l[t] || a.r[t] != b.r[t];
    return n;
}

// An unfinished segment under the name, as a creator of an older build killed midway left one.
void plant_unfinished(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(link_segment_size)), 0);
    link_segment_header header{};
    header.magic = link_segment_magic;
    header.identity = link_layout_identity();
    ASSERT_EQ(pwrite(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    close(fd);
}

}  // namespace

// A USER sender's process dies 6 s into a session, SIGKILLed or ending
// without closing its instance. A receiver in a new process then plays the
// same 0-6 s: nothing ducks it, Link Inst counts it alone, and it brings its
// own Link Sync to the bus the dead sender left.
TEST(UserScope, a_dead_processs_sender_is_never_heard_nor_counted_by_a_later_session) {
    constexpr int32_t period = 1024;
    constexpr int64_t six_seconds = 6 * 44100;
    const stereo_buffer kicks = burst_kicks(six_seconds + 4 * period, 3), music = sine_program(six_seconds, 3);
    for (bool exits : {false, true}) {
        SCOPED_TRACE(exits ? "exits without closing" : "SIGKILLed");
        runtime_dir run;
        process_track sender = track(sender_mode, 1.0f, kicks);
        sender.rows.push_back({row_t_sync, 0.0f});  // WAIT: the bus holds it while the sender lives
        process_session first;
        first.period = period;
        first.total = six_seconds + 4 * period;
        first.kill_track = 0;
        first.kill_cycle = six_seconds / period;
        first.kill_exits = exits;
        run_in_processes(first, {&sender});
        ASSERT_TRUE(sender.killed);

        process_session second;
        second.period = period;
        second.total = six_seconds;
        process_track receiver = track(receiver_mode, 1.0f, music);  // Link Sync as it starts: EXACT
        process_track unlinked = track(receiver_mode, 0.0f, music);
        run_in_processes(second, {&receiver});
        run_in_processes(second, {&unlinked});
        EXPECT_FALSE(receiver.crashed);
        EXPECT_TRUE(receiver.scope_opened);
        EXPECT_EQ(differing(receiver.out, unlinked.out), 0) << "frames ducked by a dead sender";
        EXPECT_EQ(receiver.instances, "1");
        EXPECT_EQ(receiver.senders, "0");
        EXPECT_EQ(receiver.delay, unlinked.delay) << "the dead sender's Link Sync WAIT was taken";
        EXPECT_GT(receiver.delay, 0);
    }
}

// A receiver that lives on after its sender's process is killed counts it
// out of Link Inst, and the bus out of its Link Sync, within a second of
// real time, however fast the host renders meanwhile.
TEST(UserScope, a_live_receiver_counts_a_killed_sender_out_within_a_second) {
    runtime_dir run;
    const stereo_buffer kicks = burst_kicks(65536, 9), music = sine_program(65536, 9);
    process_track sender = track(sender_mode, 1.0f, kicks), receiver = track(receiver_mode, 1.0f, music);
    process_session s;
    // Link Send tells the most senders of a one-second window of audio: the
    // audio after the kill closes a window that began after it.
    s.total = 40 * 1024 + 90 * 1024;
    s.kill_track = 0;
    s.kill_cycle = 40;
    s.pause_after_kill_ms = 1000;
    run_in_processes(s, {&sender, &receiver});
    EXPECT_TRUE(sender.killed);
    EXPECT_FALSE(receiver.crashed);
    EXPECT_EQ(receiver.instances, "1");
    EXPECT_EQ(receiver.senders, "0");
}

// After a creator killed once it has made, sized or mapped its segment, or
// an unfinished one of an older build under the name, the next processes
// link within a second.
TEST(UserScope, a_creator_killed_midway_stops_nobody) {
    const stereo_buffer kicks = burst_kicks(65536, 4), music = sine_program(65536, 4);
    for (int32_t step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        runtime_dir run;
        if (step < 3) {
            static link_create_step kill_at;
            kill_at = static_cast<link_create_step>(step);
            const pid_t child = fork();
            if (child == 0) {
                link_segment s{};
                link_segment_open(link_place_find(), &s, [](link_create_step now) {
                    if (now == kill_at) raise(SIGKILL);
                });
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
        } else {
            plant_unfinished(run.segment());
        }
        process_track sender = track(sender_mode, 1.0f, kicks), receiver = track(receiver_mode, 1.0f, music);
        process_session s;
        s.scope_wait_ms = 1000;
        run_in_processes(s, {&sender, &receiver});
        EXPECT_FALSE(sender.crashed || receiver.crashed);
        EXPECT_TRUE(sender.scope_opened);
        EXPECT_TRUE(receiver.scope_opened);
        EXPECT_EQ(receiver.senders, "1");
    }
}

// Row 68 set to USER by setParameter and by NRPN while another process holds
// the folder's creation lock over an unfinished segment: every call returns
// while it still holds it (a call that waited would end in BUSY, or never),
// the instances link with nobody and say so, and they link once it lets go.
TEST(UserScope, no_call_waits_for_a_segment_another_process_holds) {
    runtime_dir run;
    plant_unfinished(run.segment());
    const int dir = open(run.dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX), 0);
    const pid_t holder = fork();  // the other process: holds the lock it inherited until told
    if (holder == 0) {
        pause();
        _exit(0);
    }
    close(dir);

    test_plugin by_parameter, by_nrpn;
    stereo_buffer block = sine_program(128, 6), out(128);
    for (test_plugin* p : {&by_parameter, &by_nrpn}) p->start(44100.0f, 128);
    by_parameter.set(row_t_scope, 1.0f);
    by_nrpn.midi(0xB0, 99, 0);
    by_nrpn.midi(0xB0, 98, row_t_scope);
    by_nrpn.midi(0xB0, 6, 127);
    for (int32_t i = 0; i < 20; ++i)
        for (test_plugin* p : {&by_parameter, &by_nrpn}) p->process(block.l.data(), block.r.data(), out.l.data(), out.r.data(), 128);
    EXPECT_EQ(by_parameter.display(row_t_scope), "USER: OPENING");
    EXPECT_EQ(by_nrpn.display(row_t_scope), "USER: OPENING");
    EXPECT_EQ(kill(holder, 0), 0) << "the lock was still held";

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    for (test_plugin* p : {&by_parameter, &by_nrpn}) {
        EXPECT_TRUE(p->wait_for_link_scope(2500));
        p->process(block.l.data(), block.r.data(), out.l.data(), out.r.data(), 128);
        EXPECT_EQ(p->display(row_t_scope), "USER");
    }
}

// Another local user plants a file under the segment's name in /dev/shm.
// Without a runtime directory that is refused, as it must be; with one, the
// segment lives there and the plant is never looked at.
TEST(UserScope, another_users_file_in_dev_shm_stops_nobody_with_a_runtime_directory) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a second user";
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0)
        GTEST_SKIP() << "no useradd";
    const std::string user = "zwlink" + std::to_string(getpid() % 100000);
    ASSERT_EQ(std::system(("/usr/sbin/useradd -M -N -r -s /usr/sbin/nologin " + user + " 2>/dev/null").c_str()), 0);
    const passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;

    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_dir = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    const std::string planted = std::string("/dev/shm/") + link_place_find().file;
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(1);
        const int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const stereo_buffer kicks = burst_kicks(65536, 5), music = sine_program(65536, 5);
    {
        process_track sender = track(sender_mode, 1.0f, kicks), receiver = track(receiver_mode, 1.0f, music);
        run_in_processes(process_session{}, {&sender, &receiver});
        EXPECT_EQ(receiver.scope, "USER OFF: OWNER");
        EXPECT_EQ(receiver.senders, "0");
    }
    {
        runtime_dir run;
        process_track sender = track(sender_mode, 1.0f, kicks), receiver = track(receiver_mode, 1.0f, music);
        run_in_processes(process_session{}, {&sender, &receiver});
        EXPECT_EQ(receiver.scope, "USER");
        EXPECT_EQ(receiver.senders, "1");
    }
    unlink(planted.c_str());
    std::system(("/usr/sbin/userdel " + user + " 2>/dev/null").c_str());
    if (saved) setenv("XDG_RUNTIME_DIR", saved_dir.c_str(), 1);
}

// A receiver whose segment is refused links with nobody, says why, and
// plays as a receiver that links with nobody: with and without the host's
// timeline, whose calls then have no key at all.
TEST(UserScope, a_receiver_on_a_refused_segment_plays_as_one_that_hears_nobody) {
    runtime_dir run;
    const int fd = open(run.segment().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    close(fd);
    const stereo_buffer music = sine_program(65536, 8);
    for (bool time_info : {true, false}) {
        SCOPED_TRACE(time_info ? "timeline" : "no time info");
        process_session s;
        s.time_info = time_info;
        process_track refused = track(receiver_mode, 1.0f, music), unlinked = track(receiver_mode, 0.0f, music);
        run_in_processes(s, {&refused});
        run_in_processes(s, {&unlinked});
        EXPECT_FALSE(refused.crashed) << "undefined behaviour aborts a sanitized build";
        EXPECT_EQ(refused.scope, "USER OFF: OPEN");
        EXPECT_EQ(refused.senders, "0");
        EXPECT_EQ(differing(refused.out, unlinked.out), 0);
    }
}

// A receiver cut off from the bus (its segment refused, or not open yet)
// after ducking hears nobody from then on: its trigger keeps nothing of the
// sender's last frames, and its audio passes unducked.
TEST(UserScope, a_receiver_cut_off_after_ducking_passes_its_audio_unducked) {
    runtime_dir run;
    const int fd = open(run.segment().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    close(fd);
    test_plugin sender, receiver;
    sender.set(row_mode, sender_mode);
    receiver.set(row_mode, receiver_mode);
    for (test_plugin* p : {&sender, &receiver}) p->set(row_t_sync, 0.0f);  // WAIT: no delay
    constexpr int32_t block = 128;
    std::vector<float> kick(block, 0.5f), tone(block), out_l(block), out_r(block), sink_l(block), sink_r(block);
    for (int32_t i = 0; i < block; ++i) tone[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    float largest_step = 0.0f;
    for (int32_t b = 0; b < 80; ++b) {
        if (b == 20) receiver.set(row_t_scope, 1.0f);  // USER, refused
        sender.process(kick.data(), kick.data(), sink_l.data(), sink_r.data(), block);
        receiver.process(tone.data(), tone.data(), out_l.data(), out_r.data(), block);
        if (b == 19) {
            ASSERT_LT(std::fabs(out_l[100]), 0.05f * std::fabs(tone[100]) + 1e-4f) << "ducked while linked";
        }
        if (b < 60) continue;  // past the gate, hold and release
        for (int32_t i = 0; i < block; ++i) largest_step = std::fmax(largest_step, std::fabs(out_l[i] - tone[i]));
    }
    const std::string scope = receiver.display(row_t_scope);
    EXPECT_TRUE(scope == "USER: OPENING" || scope == "USER OFF: OPEN") << scope;
    EXPECT_LE(largest_step, 1.0f / 32768.0f);
}
