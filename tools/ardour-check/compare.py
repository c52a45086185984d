#!/usr/bin/env python3
"""Compare a receiver export against a reference export (standard library only).

usage: compare.py TEST.wav REF.wav MUSIC.wav [--kick-period 22050] [--kicks 20] [--json OUT.json]

* ducking onset of kick k: first sample n >= k*kick_period (until the next kick) where the
  output is more than 1 dB below the dry music, i.e. |out[n]| < 10^(-1/20)*|music[n]|, judged
  only on samples where |music[n]| > 0.05 (the sample-wise ratio is meaningless near zero
  crossings).  Left channel.  A kick whose window starts already ducked (gain < -1 dB at the
  kick start) is reported with onset = kick start and flagged 'pre-ducked'.
* windows: 10 ms (441 samples), RMS over both channels; a window is 'off' when
  |20*log10(rms_test/rms_ref)| > 3 dB; windows where both are below -100 dBFS are skipped.
"""
import argparse, json, math, struct, sys

def read_wav(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise SystemExit(f'{path}: not a RIFF/WAVE file')
    pos, fmt, raw = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos+4], struct.unpack('<I', data[pos+4:pos+8])[0]
        body = data[pos+8:pos+8+size]
        if cid == b'fmt ':
            tag, ch, sr, _, _, bits = struct.unpack('<HHIIHH', body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack('<H', body[24:26])[0]
            fmt = (tag, ch, sr, bits)
        elif cid == b'data':
            raw = body
        pos += 8 + size + (size & 1)
    tag, ch, sr, bits = fmt
    if tag == 3 and bits == 32:
        vals = struct.unpack(f'<{len(raw)//4}f', raw[:len(raw)//4*4])
    elif tag == 1 and bits == 16:
        vals = [v/32768.0 for v in struct.unpack(f'<{len(raw)//2}h', raw[:len(raw)//2*2])]
    elif tag == 1 and bits == 24:
        vals = [int.from_bytes(raw[i:i+3], 'little', signed=True)/8388608.0 for i in range(0, len(raw)-2, 3)]
    elif tag == 1 and bits == 32:
        vals = [v/2147483648.0 for v in struct.unpack(f'<{len(raw)//4}i', raw[:len(raw)//4*4])]
    else:
        raise SystemExit(f'{path}: unsupported format tag={tag} bits={bits}')
    chans = [list(vals[c::ch]) for c in range(ch)]
    return sr, chans

def onsets(out, music, kp, nk, thr=10**(-1/20), floor=0.05):
    res = []
    for k in range(nk):
        s, e = k*kp, min((k+1)*kp, len(out), len(music))
        onset, pre = None, False
        # gain state at the kick start (first usable sample at/after s)
        for n in range(s, e):
            if abs(music[n]) > floor:
                if abs(out[n]) < thr*abs(music[n]):
                    pre = True
                break
        for n in range(s, e):
            m = music[n]
            if abs(m) > floor and abs(out[n]) < thr*abs(m):
                onset = n
                break
        res.append((onset, pre))
    return res

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('test'); ap.add_argument('ref'); ap.add_argument('music')
    ap.add_argument('--kick-period', type=int, default=22050)
    ap.add_argument('--kicks', type=int, default=20)
    ap.add_argument('--json')
    a = ap.parse_args()
    _, t = read_wav(a.test); _, r = read_wav(a.ref); _, m = read_wav(a.music)
    n = min(len(t[0]), len(r[0]), len(m[0]))
    ot = onsets(t[0], m[0], a.kick_period, a.kicks)
    orf = onsets(r[0], m[0], a.kick_period, a.kicks)
    same = sum(1 for (x, _), (y, _) in zip(ot, orf) if x is not None and x == y)
    diffs = [x - y for (x, _), (y, _) in zip(ot, orf) if x is not None and y is not None]
    W = 441; off = 0; total = 0; worst = 0.0
    for w in range(0, n - W + 1, W):
        et = sum(c[i]*c[i] for c in t for i in range(w, w+W)) / (W*len(t))
        er = sum(c[i]*c[i] for c in r for i in range(w, w+W)) / (W*len(r))
        if et < 1e-10 and er < 1e-10:
            continue
        total += 1
        d = 10*math.log10(max(et, 1e-20)/max(er, 1e-20))
        worst = max(worst, abs(d))
        if abs(d) > 3.0:
            off += 1
    maxabs = max(abs(t[c][i]-r[c][i]) for c in range(min(len(t), len(r))) for i in range(n))
    res = {
        'kicks': a.kicks,
        'onset_same_sample': same,
        'onset_same_share': same / a.kicks,
        'onset_offsets_test_minus_ref': diffs,
        'onsets_test_rel_kick': [None if x is None else x - k*a.kick_period for k, (x, _) in enumerate(ot)],
        'onsets_ref_rel_kick': [None if y is None else y - k*a.kick_period for k, (y, _) in enumerate(orf)],
        'pre_ducked_test': sum(p for _, p in ot), 'pre_ducked_ref': sum(p for _, p in orf),
        'windows_10ms': total, 'windows_off_3db': off, 'worst_window_db': round(worst, 2),
        'max_abs_sample_diff': maxabs, 'identical': maxabs == 0.0,
    }
    print(f"onset on same sample: {same}/{a.kicks} ({100*same/a.kicks:.0f}%); "
          f"10 ms windows >3 dB off: {off}/{total} (worst {worst:.2f} dB); max |diff| {maxabs:.3g}")
    print('  onset offsets test-ref (samples):', diffs)
    print('  test onsets rel. kick:', res['onsets_test_rel_kick'])
    print('  ref  onsets rel. kick:', res['onsets_ref_rel_kick'])
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(res, f, indent=1)

if __name__ == '__main__':
    try:
        main()
    except BrokenPipeError:
        pass
