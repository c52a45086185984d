// The bundled example the tool makes itself: eight seconds at 120 BPM.
#pragma once
#include "tools/wump_render/stereo_audio.h"

constexpr double demo_seconds = 8.0;
constexpr double demo_bpm = 120.0;

// A kick drum on every beat.
stereo_audio demo_kicks();

// A sustained chord (A minor, a little wider in stereo) for the whole time.
stereo_audio demo_chord();
