// Loads the plug-in as a host does and lists its parameters with their texts.
#include <cstdio>

#include "test_host.h"

int main(int argc, char** argv) {
    // The first argument overrides the built-in plug-in path. The load is checked before an
    // instance is made, so a failure here can print lib.error.
    const plugin_library& lib = load_plugin_library(argc > 1 ? argv[1] : ZW_PLUGIN_PATH);
    if (!lib.main) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", lib.error.c_str());
        return 1;
    }
    test_plugin plugin;
    if (!plugin.ok()) {
        std::fprintf(stderr, "VSTPluginMain made no instance\n");
        return 1;
    }
    // Zero-filled, so a plug-in that leaves a string unwritten prints as empty text.
    char effect_name[64] = {}, vendor[64] = {};
    plugin.dispatch(effGetEffectName, 0, 0, effect_name);
    plugin.dispatch(effGetVendorString, 0, 0, vendor);
    std::printf("%s by %s, version %ld, %d parameters\n\n", effect_name, vendor,
                static_cast<long>(plugin.dispatch(effGetVendorVersion)), plugin.effect()->numParams);
    std::printf("%4s  %-14s %8s  %s\n", "row", "name", "value", "display");
    // Rows are the parameter indices, 0 to numParams - 1; with no parameters only the headings
    // appear.
    for (int32_t row = 0; row < plugin.effect()->numParams; ++row)
        std::printf("%4d  %-14s %8.4f  %s\n", row, plugin.name(row).c_str(), plugin.get(row), plugin.display(row).c_str());
    return 0;
}
