// Host notifications, always made without the lock held.
#pragma once
#include <cstdint>

struct plugin_instance;

// The value, held to 0..1, becomes the one the host knows.
void send_automate(plugin_instance* inst, int32_t row, float value);
// The value as it is, with nothing recorded: the caller has recorded it.
void call_host_automate(plugin_instance* inst, int32_t row, float value);
void send_update_display(plugin_instance* inst);
