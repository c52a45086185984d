// The frames the plug-in works in, in every layer: the shell's output block,
// the render loop's sub-block, the link's longest keyed run and the
// processor's and filters' largest call.
#pragma once
#include <cstdint>

constexpr int32_t block_frames = 128;
