// A DAW's processing cycle for tests and benchmarks: the workers are released
// together, and the next cycle starts when all of them are done.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

class cycle_gate {
public:
    explicit cycle_gate(int32_t workers) : workers_(workers) {}
    // Main thread: runs one cycle and waits for it; false ends the workers.
    void run_cycle(bool more) {
        std::unique_lock<std::mutex> lock(m_);
        more_ = more;
        done_ = 0;
        ++cycle_;
        wake_.notify_all();
        if (more) finished_.wait(lock, [this] { return done_ == workers_; });
    }
    // Worker: waits for the next cycle after `seen`; false when there is none.
    bool wait_cycle(int64_t* seen) {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return cycle_ != *seen; });
        *seen = cycle_;
        return more_;
    }
    // Worker: its part of the cycle is done.
    void finish() {
        std::lock_guard<std::mutex> lock(m_);
        if (++done_ == workers_) finished_.notify_one();
    }

private:
    std::mutex m_;
    std::condition_variable wake_, finished_;
    int32_t workers_;
    int32_t done_ = 0;
    int64_t cycle_ = 0;
    bool more_ = true;
};
