#!/usr/bin/env python3
"""Sample-exact comparison of two exports (standard library only).

usage: zwdiff.py TEST.wav REF.wav MUSIC.wav [--max-offset 16384] [--json OUT.json]

* diff at offset 0: number of samples (over both channels) where test != ref, and max |test-ref|
* best constant offset d in [-max, +max] with test[n+d] ~ ref[n] (d > 0: test is late), found by the
  least squared error over a 8192-frame probe segment (early exit), then the full diff at d
  over the overlapping range
* at d: compare.py's onset share (onsets of the shifted test vs ref) and 10 ms windows > 3 dB off
"""
import argparse, json, math, os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import read_wav, onsets

def diff_at(t, r, d):
    n = len(r[0]); cnt = 0; mx = 0.0; frames = 0
    lo, hi = max(0, -d), min(n, len(t[0]) - d)
    for c in range(min(len(t), len(r))):
        tc, rc = t[c], r[c]
        for i in range(lo, hi):
            x = tc[i + d] - rc[i]
            if x != 0.0:
                cnt += 1
                ax = abs(x)
                if ax > mx: mx = ax
    first = None
    for i in range(lo, hi):
        if any(t[c][i + d] != r[c][i] for c in range(len(r))):
            first = i; break
    return {'offset': d, 'overlap_frames': hi - lo, 'samples_differing': cnt, 'max_abs_diff': mx,
            'first_differing_frame_ref': first}

def best_offset(t, r, maxoff, seg0=100000, seglen=8192, first=()):
    cands = list(first) + [d for d in range(-maxoff, maxoff + 1) if d not in first]
    best, bd = float('inf'), None
    T0, T1, R0, R1 = t[0], t[1], r[0], r[1]
    for d in cands:
        s = 0.0
        for i in range(seg0, seg0 + seglen):
            j = i + d
            if j < 0 or j >= len(T0):
                s = float('inf'); break
            a = T0[j] - R0[i]; b = T1[j] - R1[i]
            s += a*a + b*b
            if s >= best: break
        if s < best:
            best, bd = s, d
    return bd, best

def windows(t, r, d, W=441):
    n = len(r[0]); lo, hi = max(0, -d), min(n, len(t[0]) - d)
    off = tot = 0; worst = 0.0
    for w in range(lo, hi - W + 1, W):
        et = sum(t[c][i + d]**2 for c in range(2) for i in range(w, w + W)) / (2*W)
        er = sum(r[c][i]**2 for c in range(2) for i in range(w, w + W)) / (2*W)
        if et < 1e-10 and er < 1e-10: continue
        tot += 1
        x = 10*math.log10(max(et, 1e-20)/max(er, 1e-20)); worst = max(worst, abs(x))
        if abs(x) > 3.0: off += 1
    return off, tot, worst

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('test'); ap.add_argument('ref'); ap.add_argument('music')
    ap.add_argument('--max-offset', type=int, default=16384)
    ap.add_argument('--hint', type=int, action='append', default=[])
    ap.add_argument('--no-onsets', action='store_true')
    ap.add_argument('--json')
    a = ap.parse_args()
    _, t = read_wav(a.test); _, r = read_wav(a.ref); _, m = read_wav(a.music)
    res = {'test': a.test, 'ref': a.ref}
    res['at0'] = diff_at(t, r, 0)
    d, sse = best_offset(t, r, a.max_offset, first=[0] + a.hint)
    res['best_offset'] = d; res['best_offset_probe_sse'] = sse
    res['atbest'] = diff_at(t, r, d) if d != 0 else res['at0']
    if not a.no_onsets:
        # shift the test by -d (pad with zeros) and compare onsets as compare.py does
        ts = [c[d:] + [0.0]*d if d >= 0 else [0.0]*(-d) + c[:d] for c in t]
        ot = onsets(ts[0], m[0], 22050, 20); orf = onsets(r[0], m[0], 22050, 20)
        res['onset_same_at_best'] = sum(1 for (x, _), (y, _) in zip(ot, orf) if x is not None and x == y)
        res['onsets_test_shifted_rel_kick'] = [None if x is None else x - k*22050 for k, (x, _) in enumerate(ot)]
        res['onsets_ref_rel_kick'] = [None if y is None else y - k*22050 for k, (y, _) in enumerate(orf)]
        res['windows_off_at_best'], res['windows_at_best'], res['worst_db_at_best'] = windows(t, r, d)
    a0, ab = res['at0'], res['atbest']
    print(f"offset 0: {a0['samples_differing']} samples differ, max |diff| {a0['max_abs_diff']:.3g}; "
          f"best offset {d} (test late by {d}): {ab['samples_differing']}/{2*ab['overlap_frames']} samples differ, "
          f"max |diff| {ab['max_abs_diff']:.3g}, first differing ref frame {ab['first_differing_frame_ref']}"
          + ("" if a.no_onsets else f"; onsets same at best offset {res['onset_same_at_best']}/20; windows >3dB {res['windows_off_at_best']}/{res['windows_at_best']}"))
    if a.json:
        with open(a.json, 'w') as f: json.dump(res, f, indent=1)

if __name__ == '__main__':
    main()
