#!/bin/sh
# A bounded fuzz run: run_fuzz.sh TARGET WORKDIR SECONDS DICT SEEDS [OPTION...]
# New inputs and any crashing one land in WORKDIR; the seeds stay as they are.
set -eu
target=$1 work=$2 seconds=$3 dict=$4 seeds=$5
shift 5
mkdir -p "$work/corpus"
exec "$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict="$dict" -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
