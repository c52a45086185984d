#!/bin/bash
# Render a ZELT Wump SENDER(kick)->RECEIVER(music) session headlessly in Debian's Ardour 7
# (ardour7-lua + "None (Dummy)" backend) and compare the receiver's export against a
# one-DSP-thread reference.
#
# usage: run.sh PLUGIN.so PERIOD THREADS OUTDIR
#   PERIOD   engine period (Dummy backend buffer size), e.g. 128, 1024, 4096
#   THREADS  "default" (leave Ardour's processor-usage = -1, i.e. ncpu-1 DSP threads)
#            or an integer written to processor-usage (N>0: min(ncpu,N) threads; 0: all; -N: ncpu-N)
#   OUTDIR   created; gets test.wav (PERIOD, THREADS), ref.wav (PERIOD, 1 thread),
#            compare.txt / compare.json and the logs
# env: REF_PERIOD (default PERIOD) period of the one-thread reference
#      REPEATS    (default 1) renders of the test configuration; each is compared to the reference
#      ZW_ORDER   "receiver-first" creates the music track before the kick track (default: kick first)
#      ZW_SYNC    1 / 0: Link Sync EXACT / WAIT set on both plug-ins (default: as new instances start, EXACT)
#      ZW_ROUTE   "kick": export the kick (sender) track instead of the music (receiver) track
#      ZW_LOOKAHEAD, ZW_ATTACK  host values of the receiver's Lookahead and Atk Time (lookahead.py measures them)
#      ZW_SWITCH_AT  sample at which the receiver's Link Sync is automated to ZW_SWITCH_TO (1 EXACT, default; 0 WAIT)
set -euo pipefail
[ $# -eq 4 ] || { sed -n '2,20p' "$0"; exit 2; }
PLUGIN=$(readlink -f "$1"); PERIOD=$2; THREADS=$3; OUT=$4
REF_PERIOD=${REF_PERIOD:-$PERIOD}; REPEATS=${REPEATS:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
LEN=441000
PRESET=8c0e6d2b-3f5a-4e71-b9d4-6a1f0c2e7b55   # export_cfg/zw-float.preset: WAV, 32-bit float, session rate, no normalize
"$HERE"/../install-packages ardour
command -v ardour7-lua >/dev/null || { echo "ardour7-lua missing: apt-get install --no-install-recommends ardour" >&2; exit 1; }
[ -f "$PLUGIN" ] || { echo "no plugin $PLUGIN" >&2; exit 1; }

rm -rf "$OUT"; mkdir -p "$OUT"/plug "$OUT"/xdg_config/ardour7/export "$OUT"/xdg_cache "$OUT"/render
OUT=$(readlink -f "$OUT")
# private Ardour config/cache; LXVST_PATH holds only this copy of the plug-in
export XDG_CONFIG_HOME=$OUT/xdg_config XDG_CACHE_HOME=$OUT/xdg_cache LXVST_PATH=$OUT/plug
cp "$HERE"/export_cfg/zw-float.format "$HERE"/export_cfg/zw-float.preset "$XDG_CONFIG_HOME"/ardour7/export/
cp "$PLUGIN" "$OUT"/plug/zelt-wump.so
# Ardour ignores a VST2 cache entry that is not strictly newer than the binary (1 s resolution)
touch -d '-1 minute' "$OUT"/plug/zelt-wump.so
sha256sum "$PLUGIN" > "$OUT"/plugin.sha256
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f "$OUT"/plug/zelt-wump.so > "$OUT"/scan.log 2>&1 \
  || { cat "$OUT"/scan.log >&2; echo "VST scan failed" >&2; exit 1; }

python3 "$HERE"/gen_wavs.py "$OUT"

# pass 1: session skeleton (tracks, bounced placeholder regions, plug-ins, routing)
ZW_SESS_DIR=$OUT/sess ZW_SESS_NAME=zw ZW_LEN=$LEN timeout 300 ardour7-lua "$HERE"/build_session.lua > "$OUT"/build.log 2>&1 \
  || { tail -20 "$OUT"/build.log >&2; echo "session build failed" >&2; exit 1; }
grep -q 'BUILD OK' "$OUT"/build.log
# put the test signals into the region sources (mono 32-bit float, as Ardour wrote them)
AF=$(dirname "$(find "$OUT"/sess/interchange -name 'kick%L.wav')")
for n in kick music; do
  sox "$OUT/$n.wav" -e floating-point -b 32 "$AF/$n%L.wav" remix 1
  sox "$OUT/$n.wav" -e floating-point -b 32 "$AF/$n%R.wav" remix 2
done
rm -f "$OUT"/sess/peaks/*

render() { # NAME PERIOD THREADS
  local d=$OUT/render/$1; mkdir -p "$d"
  ZW_SESS_DIR=$OUT/sess ZW_SESS_NAME=zw ZW_LEN=$LEN ZW_PERIOD=$2 ZW_THREADS=$3 ZW_OUT_DIR=$d ZW_OUT_NAME=$1 \
  ZW_PRESET=$PRESET timeout 300 ardour7-lua "$HERE"/render_session.lua > "$OUT/$1.log" 2>&1 \
    || { tail -20 "$OUT/$1.log" >&2; echo "render $1 failed" >&2; exit 1; }
  grep -q 'RENDER OK' "$OUT/$1.log"
  local f; f=$(ls "$d"/*.wav | head -1); mv "$f" "$OUT/$1.wav"; rmdir "$d"
  echo "$1: period=$2 threads=$3 -> $(grep -o 'RT-[^;]*' "$OUT/$1.log" | wc -l) Ardour process threads (RT-*), $(grep '^block size' "$OUT/$1.log"), $(grep '^xruns' "$OUT/$1.log")"
}
render ref "$REF_PERIOD" 1
for i in $(seq 1 "$REPEATS"); do
  name=test; [ "$REPEATS" -gt 1 ] && name=test$i
  render "$name" "$PERIOD" "$THREADS"
  echo "== $name (period $PERIOD, threads $THREADS) vs ref (period $REF_PERIOD, 1 thread)" | tee -a "$OUT"/compare.txt
  python3 "$HERE"/compare.py "$OUT/$name.wav" "$OUT"/ref.wav "$OUT"/music.wav --json "$OUT/$name.compare.json" | tee -a "$OUT"/compare.txt
done
