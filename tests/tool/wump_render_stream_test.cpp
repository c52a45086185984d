// wump-render in pipelines: standard input and output, pipes and process
// substitutions, a reader that goes, an output that cannot be written.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "tool_fixture.h"

namespace {

// The first list is taken by value, so the caller's own list stays as it was and can be extended
// again for the next run.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Binary mode and an explicit length keep the bytes as they are, zero bytes included: the pipe
// test stores a captured WAV with it.
void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Sets a file's times `seconds` into the past.
void age(const std::string& path, double seconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    now.tv_sec -= static_cast<time_t>(seconds);
    const struct timeval times[2] = {now, now};
    utimes(path.c_str(), times);
}

// A PID no process has: one of a child that has been reaped.
pid_t gone_pid() {
    const pid_t pid = fork();
    // _exit ends the child without running the exit handlers or flushing the buffers it copied
    // from the test process.
    if (pid == 0) _exit(0);
    // Until it is reaped, a finished child is a zombie whose PID still exists, and a check for a
    // live process would find it.
    waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace

TEST(WumpRenderStream, pipes_and_standard_streams_render_sample_for_sample_as_files) {
    struct source {
        double rate;
        int format;
    };
    const source sources[] = {
        {44100.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {44100.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {96000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {96000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        // FLAC reads its header twice: from a pipe, the first bytes are kept for it.
        {44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    struct route {
        const char* what;
        bool program_in, trigger_piped, out_to_stdout;
    };
    // The first three rows move one stream each off plain files, so that a failure points at its
    // route; the last uses the three together, where program, trigger and output must not disturb
    // one another.
    const route routes[] = {
        {"program on standard input", true, false, false},
        {"trigger from a process substitution", false, true, false},
        {"output to standard output", false, false, true},
        {"all three", true, true, true},
    };
    for (const source& src : sources) {
        scratch_dir dir;
        const bool flac = (src.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        const std::string program = dir / (flac ? "program.flac" : "program.wav"), trigger = dir / "trigger.wav";
        // Odd lengths, so that nothing lines up with a block by chance.
        write_sound(program, mixed(sine(src.rate, 1.3, 440.0, 0.25f), sine(src.rate, 1.3, 3000.0, 0.1f)), 2, src.format);
        // The mask strips the container and keeps the encoding, so with the FLAC program the
        // trigger is a 16-bit WAV. It ends 0.2 s before the program, so the render also has to go
        // on past the trigger's end.
        write_sound(trigger, sine(src.rate, 1.1, 90.0, 0.8f, 0.4, 0.7), 2, (src.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAV);
        // A WAV output in the program's encoding, as standard output gives.
        const std::string reference = dir / "reference.wav";
        const tool_result files = run_wump_render({"--quiet", "--program", program, "--trigger", trigger, "--out",
                                                   reference, "--format", "wav"});
        ASSERT_EQ(files.status, 0) << files.err;
        const stereo_audio expected = read_audio(reference);
        // Two empty files would compare equal, so the comparison below needs a reference that
        // holds audio.
        ASSERT_GT(expected.frames(), 0);

        for (const route& how : routes) {
            SCOPED_TRACE(std::string(how.what) + " at " + std::to_string(static_cast<int>(src.rate)) + " Hz, format " +
                         std::to_string(src.format));
            run_setup setup;
            if (how.program_in) setup.stdin_file = program;
            if (how.trigger_piped) setup.piped = {trigger};
            setup.stdout_pipe = how.out_to_stdout;
            const std::string out = dir / "out.wav";
            // A dash stands for the standard stream, and piped_path(0) names the first entry of
            // setup.piped. Apart from --quiet the other arguments match the reference run, so a
            // difference in the audio comes from the route.
            const tool_result r = run_wump_render(
                {"--program", how.program_in ? "-" : program, "--trigger", how.trigger_piped ? piped_path(0) : trigger,
                 "--out", how.out_to_stdout ? "-" : out, "--format", "wav"},
                setup);
            ASSERT_EQ(r.status, 0) << r.err;
            if (how.out_to_stdout) {
                // The audio alone on standard output; the summary on stderr.
                ASSERT_EQ(r.out.compare(0, 4, "RIFF"), 0);
                EXPECT_NE(r.err.find("the trigger rose above"), std::string::npos) << r.err;
                write_text(out, r.out);
            }
            const stereo_audio got = read_audio(out);
            ASSERT_EQ(got.frames(), expected.frames());
            EXPECT_TRUE(got.l == expected.l && got.r == expected.r);
            EXPECT_EQ(got.rate, expected.rate);
        }
    }
}

TEST(WumpRenderStream, meters_on_standard_output_leave_it_to_them_alone) {
    scratch_dir dir;
    write_sound(dir / "program.wav", sine(44100.0, 0.5, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(44100.0, 0.5, 90.0, 0.8f, 0.1, 0.2));
    run_setup setup;
    setup.stdout_pipe = true;
    const tool_result r = run_wump_render({"--program", dir / "program.wav", "--trigger", dir / "trigger.wav", "--out",
                                           dir / "o.wav", "--meters", "-", "--set", "peak=-20dB"},
                                          setup);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("time_s,program_db,", 0), 0u) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 51);  // the header and 50 windows
    EXPECT_NE(r.err.find("peak: -20.0 dB\nthe trigger rose above"), std::string::npos) << r.err;
}

TEST(WumpRenderStream, one_stream_cannot_feed_two_inputs) {
    scratch_dir dir;
    write_sound(dir / "a.wav", sine(44100.0, 0.5, 440.0, 0.25f));
    struct shared {
        std::vector<std::string> args;
        std::string message;
    };
    // The second case has a valid trigger first and names standard input by its device path, so
    // the clash has to be found across two spellings and for a trigger that is not the first.
    const shared cases[] = {
        {{"--program", "-", "--trigger", "-"},
         "--program - and --trigger - both read standard input: only one input can come from it"},
        {{"--program", "-", "--trigger", dir / "a.wav", "--trigger", "/dev/stdin"},
         "--program - and --trigger /dev/stdin are one stream, which only one input can read"},
    };
    for (const shared& c : cases) {
        run_setup setup;
        setup.stdin_file = dir / "a.wav";
        const tool_result r = run_wump_render(plus(c.args, {"--out", dir / "o.wav"}), setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wump-render: " + c.message + "\n");
    }
    EXPECT_EQ(dir.files(), std::vector<std::string>{"a.wav"});
}

TEST(WumpRenderStream, a_reader_that_stops_early_ends_the_run_quietly_and_leaves_nothing) {
    // Twenty seconds of audio, of which the reader takes 64 KB; the meters
    // the run was writing beside it go too.
    scratch_dir dir;
    // At 16-bit stereo the output is about 3.5 MB (20 s x 44100 x 4 bytes), far past the 64 KB
    // taken and what a pipe holds by default, so the run must meet the closed pipe while still
    // writing.
    write_sound(dir / "program.wav", sine(44100.0, 20.0, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(44100.0, 20.0, 90.0, 0.8f, 1.0, 2.0));
    run_setup setup;
    setup.stdout_pipe = true;
    setup.stdout_bytes = 65536;
    const tool_result r = run_wump_render({"--program", dir / "program.wav", "--trigger", dir / "trigger.wav", "--out",
                                           "-", "--meters", dir / "m.csv"},
                                          setup);
    // The run has to end by the signal itself, as ordinary filters do, not by an exit status of
    // its own.
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"program.wav", "trigger.wav"}));
}

TEST(WumpRenderStream, standard_streams_that_cannot_be_written_are_a_failure) {
    scratch_dir dir;
    write_sound(dir / "program.wav", sine(44100.0, 1.0, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(44100.0, 1.0, 90.0, 0.8f, 0.3, 0.6));
    const std::vector<std::string> files = {"--program", dir / "program.wav", "--trigger", dir / "trigger.wav"};
    run_setup full;
    // Linux's /dev/full opens normally and fails each write with ENOSPC, the "no space left"
    // message expected below.
    full.stdout_file = "/dev/full";
    // The summary, and the audio itself.
    for (const std::string& out : {dir / "o.wav", std::string("-")}) {
        SCOPED_TRACE(out);
        const tool_result r = run_wump_render(plus(files, {"--out", out}), full);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write standard output: no space left on device\n"), std::string::npos) << r.err;
    }
    // A warning that standard error could not take.
    run_setup no_err;
    no_err.stderr_file = "/dev/full";
    const std::vector<std::string> args = plus(files, {"--out", dir / "o.wav", "--quiet"});
    // A quiet run with nothing to report succeeds although standard error is unusable; adding
    // --native-rate gives it a warning to write, and losing that warning turns the status to 1.
    EXPECT_EQ(run_wump_render(args, no_err).status, 0);
    EXPECT_EQ(run_wump_render(plus(args, {"--native-rate"}), no_err).status, 1);
}

TEST(WumpRenderStream, a_temporary_file_of_a_killed_run_is_swept_by_the_next_run_there) {
    scratch_dir dir;
    write_sound(dir / "program.wav", sine(44100.0, 60.0, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(44100.0, 60.0, 90.0, 0.8f, 1.0, 2.0));
    const std::vector<std::string> args = {WUMP_RENDER_PATH, "--quiet", "--program", "-", "--trigger",
                                           dir / "trigger.wav", "--out", dir / "ducked.wav"};
    // A run fed half its program through a pipe that stays open: it waits
    // for the rest with audio in its temporary file, and is killed outright.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    signal(SIGPIPE, SIG_IGN);  // a run that died early fails the write, not the test process
    // Started by hand with fork and execv, because the test has to act while the run is still
    // going; run_wump_render hands back a finished run.
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(feed[0], STDIN_FILENO);
        close(feed[0]);
        // The child must drop its copy of the write end, or it would hold its own standard input
        // open.
        close(feed[1]);
        std::vector<char*> argv;
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's read end closed, a run that dies leaves the pipe without a reader, so the
    // write below fails instead of blocking for ever.
    close(feed[0]);
    const std::string program = file_text(dir / "program.wav");
    // Half of this file is about 5.3 MB, far more than a pipe holds, so the write blocks until the
    // run has read most of it.
    ASSERT_EQ(write(feed[1], program.data(), program.size() / 2), static_cast<ssize_t>(program.size() / 2));
    std::string temp;
    for (int i = 0; i < 2000 && temp.empty(); ++i) {
        for (const std::string& f : dir.files()) {
            struct stat st;
            // The size condition waits for audio beyond a bare header, so the kill lands in the
            // middle of a render.
            if (f.rfind(".ducked.wav.wump-", 0) == 0 && stat((dir / f).c_str(), &st) == 0 && st.st_size > 100000) temp = f;
        }
        if (temp.empty()) usleep(5000);
    }
    // SIGKILL cannot be caught, so the run has no chance to remove its file.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Closed after the kill: an earlier close would be the end of input and let the run finish and
    // tidy up.
    close(feed[1]);
    ASSERT_FALSE(temp.empty()) << "the run wrote no temporary file";
    // Two minutes old, the file is no longer fresh; the one named fresh below, also of a PID that
    // is gone, stays because of its age.
    age(dir / temp, 120);

    // Beside it: a run of this PID's that is no render (its PID reused),
    // a file too fresh to be a leftover, and one of an earlier version's
    // names, which the run only names.
    const std::string reused = ".ducked.wav.wump-" + std::to_string(getpid()) + ".Ab12Cd";
    const std::string fresh = ".ducked.wav.wump-" + std::to_string(gone_pid()) + ".Ef34Gh";
    const std::string older = ".ducked.wav.Ij56Kl";
    for (const std::string& f : {reused, fresh, older}) write_text(dir / f, "audio");
    age(dir / reused, 120);
    age(dir / older, 7200);

    write_sound(dir / "program.wav", sine(44100.0, 0.5, 440.0, 0.25f));
    write_sound(dir / "trigger.wav", sine(44100.0, 0.5, 90.0, 0.8f, 0.1, 0.2));
    const tool_result r = run_wump_render({"--quiet", "--program", dir / "program.wav", "--trigger", dir / "trigger.wav",
                                           "--out", dir / "ducked.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The killed run's file and the one with the live PID are gone; a live PID alone does not
    // protect a file, since this one belongs to the test.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{older, fresh, "ducked.wav", "program.wav", "trigger.wav"}));
    EXPECT_NE(r.err.find("wump-render: warning: removed " + dir / temp + ", left by a render that was killed\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("removed " + dir / reused), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: " + dir / older + " may be left by a render that was killed"), std::string::npos)
        << r.err;
}
