// The measuring of a render on a thread of its own, beside the render: the
// aligned audio is copied, gathered and handed over a few chunks at a time.
#pragma once
#include <functional>
#include <thread>
#include <vector>

#include "tools/wump_render/audio_streams.h"
#include "tools/wump_render/level_windows.h"

class measuring_thread {
public:
    // `measure` is called on the thread, with the blocks in order.
    explicit measuring_thread(std::function<void(const aligned_block&)> measure);
    // Still running here means the render failed: what is queued is dropped.
    ~measuring_thread();
    measuring_thread(const measuring_thread&) = delete;
    measuring_thread& operator=(const measuring_thread&) = delete;

    void add(const aligned_block& block);  // waits while the thread is a few chunks behind
    void finish();                         // returns once every block is measured

private:
    void send();
    void run();

    std::function<void(const aligned_block&)> measure_;
    chunk_queue queue_;
    audio_chunk gathering_;  // six channels a frame: program, trigger, output, left and right each
    std::thread worker_;
};
