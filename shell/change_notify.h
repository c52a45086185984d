// Telling the host of values it did not set itself.
#pragma once
#include <cstdint>

struct plugin_instance;

// Starts the instance's "vst-rev" thread at creation, with its wake-up;
// false when it could not (close then has no thread to stop).
bool notify_start(plugin_instance* inst);

// Body of the "vst-rev" thread: polls display_rev every 100 ms and marks the
// rows whose value moved; it never calls the host.
void* notify_thread(void* instance);

// The thread's poll period, 100 ms (ten of them while idle); tests shorten
// it rather than sleep through it. 0 restores it.
void notify_set_poll_ms(int32_t ms);

// Housekeeping at the start of every process call, on the audio thread; sends
// the rows the thread marked.
void idle_tasks(plugin_instance* inst, int32_t frames);
