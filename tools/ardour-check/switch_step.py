#!/usr/bin/env python3
"""A switch of Link Sync while playing, as exported (standard library only).

usage: switch_step.py SWITCHED.wav STEADY.wav AT

SWITCHED is the export of a session whose Link Sync is automated to EXACT at
sample AT (run.sh with ZW_SYNC=0 ZW_SWITCH_AT=AT), STEADY the export of the
same session in EXACT throughout (ZW_SYNC=1). Prints the largest
sample-to-sample step of SWITCHED from 100 ms before AT to 1 s after it,
the largest step anywhere in STEADY, and the first sample from which
SWITCHED equals STEADY to the end (in ms after AT).
"""
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import read_wav

def largest_step(chans, lo, hi):
    best, where = 0.0, None
    for c in chans:
        for i in range(max(lo, 1), min(hi, len(c))):
            s = abs(c[i] - c[i - 1])
            if s > best: best, where = s, i
    return best, where

def main():
    (_, switched), (_, steady), at = read_wav(sys.argv[1]), read_wav(sys.argv[2]), int(sys.argv[3])
    rate = 44100
    n = min(len(switched[0]), len(steady[0]))
    step, where = largest_step(switched, at - rate // 10, at + rate)
    ref_step, ref_where = largest_step(steady, 1, n)
    same_from = n
    for i in range(n - 1, at - 1, -1):
        if any(switched[c][i] != steady[c][i] for c in range(len(steady))): break
        same_from = i
    print(f"switch: largest step {step:.3f} at {where} ({(where - at) / rate * 1000:.1f} ms after the switch)")
    print(f"steady: largest step {ref_step:.3f} at {ref_where}")
    print(f"exact again from {same_from} ({(same_from - at) / rate * 1000:.1f} ms after the switch)")
    return 0 if step <= ref_step and same_from - at <= rate // 10 else 1

if __name__ == "__main__":
    sys.exit(main())
