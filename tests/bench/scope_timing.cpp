// How long the calls of instances take while Link Scope USER is set on
// them, with the user's segment unfinished under another process's creation
// lock, refused, or healthy (opened meanwhile): row 68 set by setParameter on
// a control thread, by NRPN and by automation on the audio thread, and every
// process call of four linked instances. Each run is a process of its own
// (the segment is the process's once opened). Prints the longest call of
// each kind in microseconds, and of the process calls before the row was
// set, which are the same work without any segment. Run by hand:
//     build/native/tests/scope_timing [runs]
// (ZW_TIMING_TRACE=1 also lists each process call over 100 us.)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"
#include "test_signals.h"

namespace {

constexpr int32_t row_mode = 0, row_t_scope = 68;
constexpr int32_t blocks = 400;

double now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

enum class situation { unfinished, refused, healthy, process_scope };

struct longest {
    double set_control, nrpn, automation, process, set_other, before;
    bool realtime;
    int32_t over;  // process calls after the set that took over 100 us
};

// In a child: the situation's segment, four instances, the row set three ways.
longest run_one(situation what, const std::string& dir) {
    bool realtime = false;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    const std::string path = dir + std::string(std::getenv("ZW_LINK_SEGMENT"));
    pid_t holder = -1;
    // PROCESS throughout: the same calls with no segment at all, for comparison.
    const float scope = what == situation::process_scope ? 0.0f : 1.0f;
    if (what == situation::unfinished || what == situation::refused) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT, what == situation::refused ? 0666 : 0600);
        fchmod(fd, what == situation::refused ? 0666 : 0600);
        if (what == situation::unfinished && ftruncate(fd, 4096) != 0) std::abort();
        close(fd);
    }
    if (what == situation::unfinished) {
        const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        flock(d, LOCK_EX);
        holder = fork();
        if (holder == 0) {
            pause();
            _exit(0);
        }
        close(d);
    }
    // The audio thread as hosts run it, so that the machine's other work does not preempt it.
    sched_param fifo{};
    fifo.sched_priority = 50;
    realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    std::vector<std::unique_ptr<test_plugin>> fx;
    for (int32_t i = 0; i < 4; ++i) {
        fx.push_back(std::make_unique<test_plugin>());
        fx.back()->set(row_mode, i % 2 ? 1.0f : 0.5f);
        fx.back()->start(44100.0f, 128);
    }
    const stereo_buffer in = sine_program(128, 7);
    stereo_buffer out(128);
    longest l{0, 0, 0, 0, 0, 0, false, 0};
    std::atomic<bool> go{false};
    std::thread control([&] {
        sched_param other{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &other);  // a host's control thread
        while (!go.load()) std::this_thread::yield();
        const double t0 = now_us();
        fx[0]->set(row_t_scope, scope);
        l.set_control = now_us() - t0;
    });
    for (int32_t b = 0; b < blocks; ++b) {
        if (b == 10) {
            go.store(true);
            double t0 = now_us();
            fx[1]->midi(0xB0, 99, 0);
            fx[1]->midi(0xB0, 98, row_t_scope);
            fx[1]->midi(0xB0, 6, scope > 0.0f ? 127 : 0);
            l.nrpn = now_us() - t0;
            t0 = now_us();
            fx[2]->set(row_t_scope, scope);  // automation, on the audio thread
            l.automation = now_us() - t0;
        }
        if (b == 12) {
            const double t0 = now_us();
            fx[3]->set(row_t_scope, scope);
            l.set_other = now_us() - t0;
        }
        for (auto& p : fx) {
            const double t0 = now_us();
            p->process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 128);
            double& worst = b < 10 ? l.before : l.process;
            const double took = now_us() - t0;
            if (b >= 10 && took > 100) ++l.over;
            if (getenv("ZW_TIMING_TRACE") && took > 100) fprintf(stderr, "block %d instance %zu: %.1f us\n", b, static_cast<size_t>(&p - &fx[0]), took);
            worst = std::max(worst, took);
        }
        timespec nap{0, 500000};  // calls spread over the time the link's thread works
        nanosleep(&nap, nullptr);
    }
    control.join();
    l.realtime = realtime;
    if (holder > 0) kill(holder, SIGKILL);
    unlink(path.c_str());
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const char* names[] = {"unfinished, lock held", "refused (open to others)", "healthy, opened meanwhile",
                           "PROCESS: no segment"};
    std::printf("%-28s %10s %10s %10s %10s %10s %10s %8s  (longest of %d runs, us; calls over 100 us of %d)\n",
                "segment", "setParam", "NRPN", "automation", "other set", "process", "before", "over", runs,
                runs * (blocks - 10) * 4);
    for (situation what : {situation::unfinished, situation::refused, situation::healthy, situation::process_scope}) {
        longest worst{0, 0, 0, 0, 0, 0, true, 0};
        for (int32_t r = 0; r < runs; ++r) {
            char pattern[] = "/dev/shm/zw-timing-XXXXXX";
            const std::string dir = mkdtemp(pattern);
            chmod(dir.c_str(), 0700);
            int pipe_fd[2];
            if (pipe(pipe_fd) != 0) return 1;
            const pid_t child = fork();
            if (child == 0) {
                const longest l = run_one(what, dir);
                if (write(pipe_fd[1], &l, sizeof l) != sizeof l) _exit(1);
                _exit(0);
            }
            longest l{};
            if (read(pipe_fd[0], &l, sizeof l) != sizeof l) return 1;
            waitpid(child, nullptr, 0);
            close(pipe_fd[0]);
            close(pipe_fd[1]);
            rmdir(dir.c_str());
            worst.set_control = std::max(worst.set_control, l.set_control);
            worst.nrpn = std::max(worst.nrpn, l.nrpn);
            worst.automation = std::max(worst.automation, l.automation);
            worst.set_other = std::max(worst.set_other, l.set_other);
            worst.process = std::max(worst.process, l.process);
            worst.before = std::max(worst.before, l.before);
            worst.realtime = worst.realtime && l.realtime;
            worst.over += l.over;
        }
        std::printf("%-28s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8d\n", names[static_cast<int>(what)],
                    worst.set_control, worst.nrpn, worst.automation, worst.set_other, worst.process, worst.before,
                    worst.over);
        if (!worst.realtime) std::printf("    (the audio thread could not run SCHED_FIFO: figures include preemption)\n");
    }
    return 0;
}
