// wump-render: ducks a program by triggers through the ZELT Wump plug-in.
#include <cstdio>

#include "tools/wump_render/render_command.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage_text().c_str(), stderr);
        return 2;
    }
    tool_options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "wump-render: %s\n", error.c_str());
        return 2;
    }
    return run_tool(options);
}
