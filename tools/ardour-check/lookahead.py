#!/usr/bin/env python3
"""How deep the receiver's export is ducked where each kick starts (standard library only).

usage: lookahead.py TEST.wav MUSIC.wav KICK.wav [--threshold-db -32] [--kick-period 22050] [--kicks 20]

Per kick: the reduction (dry music over the export, dB, left channel) at the kick's first
sample, at its first sample at the threshold (where the plug-in's detector opens), and the
deepest within the kick's first 100 ms.  A reduction is read at a sample only where
|music| > 0.05 (the ratio is meaningless near zero crossings): the nearest such sample at or
after the one asked for, whose distance is shown as +N.
"""
import argparse, math, os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import read_wav  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument('test'); ap.add_argument('music'); ap.add_argument('kick')
ap.add_argument('--threshold-db', type=float, default=-32.0)
ap.add_argument('--kick-period', type=int, default=22050)
ap.add_argument('--kicks', type=int, default=20)
a = ap.parse_args()
test, music, kick = (read_wav(p)[1][0] for p in (a.test, a.music, a.kick))
level = 10 ** (a.threshold_db / 20)

def reduction(n):
    for d in range(0, 200):
        m = music[n + d]
        if abs(m) > 0.05:
            return -20 * math.log10(max(abs(test[n + d]), 1e-9) / abs(m)), d
    return float('nan'), 0

rows = []
for k in range(1, a.kicks):
    start = k * a.kick_period
    at = next(n for n in range(start, start + 4410) if abs(kick[n]) >= level)
    r0, d0 = reduction(start)
    r1, d1 = reduction(at)
    deepest = max(reduction(n)[0] for n in range(start, start + 4410) if abs(music[n]) > 0.05)
    rows.append((k, r0, d0, at - start, r1, d1, deepest))
    print(f'kick {k:2d}: {r0:6.2f} dB at its first sample (+{d0}), {r1:6.2f} dB at the threshold '
          f'(sample {at - start}, +{d1}), deepest {deepest:6.2f} dB')
print(f'least at the first sample {min(r[1] for r in rows):.2f} dB, at the threshold {min(r[4] for r in rows):.2f} dB, '
      f'deepest {min(r[6] for r in rows):.2f} to {max(r[6] for r in rows):.2f} dB')
