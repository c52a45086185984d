// wump-render: ducks a program by triggers through the ZELT Wump plug-in.
#include <cstdio>

#include "tools/wump_render/render_command.h"
#include "tools/wump_render/standard_streams.h"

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
    ignore_broken_pipes();
    int status = run_tool(options);
    // What could not be written is a failure, whatever came before; a
    // reader that has gone ends the run as it ends any command.
    if (!flush_standard_output(&error) && !pipe_closed()) {
        std::fprintf(stderr, "wump-render: %s\n", error.c_str());
        status = 1;
    }
    if (pipe_closed()) end_for_closed_pipe();
    if (standard_error_failed() && status == 0) status = 1;
    return status;
}
