// Telling the host of values it did not set itself.
#pragma once
#include <cstdint>

struct plugin_instance;

// Body of the "vst-rev" thread: polls display_rev every 100 ms and marks the
// rows whose value moved; it never calls the host.
void* notify_thread(void* instance);

// Housekeeping at the start of every process call, on the audio thread; sends
// the rows the thread marked.
void idle_tasks(plugin_instance* inst, int32_t frames);

// Host notifications, always made without the lock held. The value, held to
// 0..1, becomes the one the host knows.
void send_automate(plugin_instance* inst, int32_t row, float value);
void send_update_display(plugin_instance* inst);
