// Telling the host of values it did not set itself.
#pragma once
#include <cstdint>

struct plugin_instance;

// Body of the "vst-rev" thread: polls display_rev every 100 ms.
void* notify_thread(void* instance);

// Housekeeping at the start of every process call, on the audio thread.
void idle_tasks(plugin_instance* inst, int32_t frames);

// Host notifications, always made without the lock held.
void send_automate(plugin_instance* inst, int32_t row, float value);
void send_update_display(plugin_instance* inst);
