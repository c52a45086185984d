#!/usr/bin/env python3
"""Writes fuzz_host's seed event-lists-past-two-entries.

One instance, then a list of six events (NRPN 99/98/6/38 for row 5, a SysEx,
a null entry), then 512 frames of squares. A list past two entries once ran
off the two-element array VstEvents declares. The bytes follow fuzz_host's
decoding: FuzzedDataProvider takes integers from the end of the input, so
they are laid down in the order read and written reversed.
"""
import sys

tail = []


def byte(v):
    tail.append(v & 0xFF)


def int32(v):  # ConsumeIntegral<int32_t>: INT32_MIN plus the bytes, first one highest
    r = (v + 2**31) & 0xFFFFFFFF
    for shift in (24, 16, 8, 0):
        byte(r >> shift)


controllers = [99, 98, 6, 38, 100, 101, 7, 64]
events = [("midi", 99, 0), ("midi", 98, 5), ("midi", 6, 100), ("midi", 38, 64), ("sysex", 7, 0), ("null", 7, 0)]

byte(0)  # one instance
byte(3)  # step: an event list
byte(len(events) - 1)
for kind, controller, value in events:
    byte(0 if kind == "sysex" else 1)
    int32(0)  # deltaFrames
    byte(1)  # a controller change
    byte(0)  # on channel 1
    byte(1)
    byte(controllers.index(controller))
    byte(value)
    byte(0 if kind == "null" else 1)
byte(0)  # step: processReplacing
byte(1)
byte(12)  # 512 frames, from the table of sizes
byte(2)  # squares
byte(0)  # noise seed
byte(0)  # not in place
byte(1)  # with inputs
byte(0)  # processReplacing, not process

out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/host/event-lists-past-two-entries"
with open(out, "wb") as f:
    f.write(bytes(reversed(tail)))
