#!/usr/bin/env python3
"""Generate kick.wav (100 ms 60 Hz sine bursts every 500 ms) and music.wav (sustained chord), 10 s, 44.1 kHz, stereo 24-bit."""
import math, struct, wave, sys
SR=44100; N=SR*10
out=sys.argv[1] if len(sys.argv)>1 else '.'
def write(path, samples):
    w=wave.open(path,'wb'); w.setnchannels(2); w.setsampwidth(3); w.setframerate(SR)
    b=bytearray()
    for s in samples:
        v=max(-8388607,min(8388607,int(round(s*8388607))))
        p=struct.pack('<i',v)[:3]; b+=p; b+=p
    w.writeframes(bytes(b)); w.close()
kick=[]
for n in range(N):
    t=n%(SR//2)
    if t< SR//10:
        # 60 Hz burst, short 2 ms fade in/out to avoid clicks
        env=min(1.0,t/88.0,(SR//10-t)/88.0)
        kick.append(0.8*env*math.sin(2*math.pi*60*t/SR))
    else: kick.append(0.0)
write(f'{out}/kick.wav',kick)
freqs=[220.0,277.18,329.63,440.0]
music=[0.15*sum(math.sin(2*math.pi*f*n/SR) for f in freqs) for n in range(N)]
write(f'{out}/music.wav',music)
