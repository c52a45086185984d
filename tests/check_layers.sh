#!/bin/sh
# The plug-in's folders are layers: each includes its own headers and those
# of the layers below, never one above. The shell sees the engine only
# through its entry table and its parameter table (and shares the 16-bit
# sample conversions of dsp/pcm_convert.h); in dsp/ the processor
# includes its parts, never a part the processor. The link lies below the
# renderer and beside dsp/: it includes only its own headers, and every
# layer above it sees only its public header, link/link.h.
set -eu
root=$1
failed=0

# folder, then the included paths it may use (an extended regular expression)
check() {
    bad=$(grep -Hn '^#include "' "$root/$1"/*.h "$root/$1"/*.cpp | grep -Ev "#include \"($2)\"" || true)
    if [ -n "$bad" ]; then
        echo "$1/ includes beyond its layer:"
        echo "$bad"
        failed=1
    fi
}
check shell 'shell/[a-z_]+\.h|engine/engine_api\.h|engine/param_table\.h|dsp/pcm_convert\.h|dsp/block_size\.h'
check engine '(engine|render|dsp)/[a-z_]+\.h|link/link\.h'
check render '(render|dsp)/[a-z_]+\.h|link/link\.h'
check link 'link/[a-z_]+\.h|dsp/block_size\.h|dsp/cpu_lanes\.h'
check dsp 'dsp/[a-z_]+\.h'

bad=$(grep -l '^#include "dsp/duck_processor.h"' "$root"/dsp/*.h "$root"/dsp/*.cpp | grep -v '/duck_processor\.cpp$' || true)
if [ -n "$bad" ]; then
    echo "parts of the processor include it:"
    echo "$bad"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "every include points down its layers"
exit "$failed"
