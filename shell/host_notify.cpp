#include "shell/host_notify.h"

#include "engine/param_table.h"
#include "shell/plugin_instance.h"

void call_host_automate(plugin_instance* inst, int32_t row, float value) {
    if (inst->host) inst->host(&inst->effect, audioMasterAutomate, row, 0, nullptr, value);
}

void send_automate(plugin_instance* inst, int32_t row, float value) {
    value = clamp_unit(value);  // whatever a row holds, the host gets 0..1
    // Recorded before the call: a host that sets the row from inside its
    // callback records its own value after ours.
    inst->sent_value[row].store(value, relaxed);
    call_host_automate(inst, row, value);
}

void send_update_display(plugin_instance* inst) {
    if (inst->host) inst->host(&inst->effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
}
