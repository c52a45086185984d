// The small part of the VST 2.x binary interface this plug-in speaks, laid out
// as 64-bit hosts expect it.
#pragma once
#include <cstddef>
#include <cstdint>

struct AEffect;

// The plug-in's way to call the host. The opcode decides what index, value, ptr and opt mean;
// intptr_t lets value and the result carry a pointer.
typedef intptr_t (*audioMasterCallback)(AEffect* effect, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt);
typedef intptr_t (*AEffectDispatcherProc)(AEffect* effect, int32_t opcode, int32_t index,
                                          intptr_t value, void* ptr, float opt);
// inputs and outputs are arrays of channel pointers, each channel holding sample_frames floats.
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                   int32_t sample_frames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         int32_t sample_frames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, int32_t index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, int32_t index);

// Shared memory between host and plug-in: the host reads these fields by offset, so their order,
// types and sizes are fixed. Four bytes of padding follow magic and again follow flags, to align
// the 8-byte fields after them.
struct AEffect {
    int32_t magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;  // accumulating
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Brings the record from 136 to 192 bytes, the size asserted below.
    char future[56];
};

// Offsets a 64-bit host relies on.
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(sizeof(AEffect) == 192, "AEffect layout");

// Packs the first character into the highest byte. Going through uint8_t keeps a negative char
// from spreading its sign bits over the others, and shifting unsigned values avoids signed
// overflow.
constexpr int32_t four_cc(char a, char b, char c, char d) {
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                                static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The bytes 0x56, 0x73, 0x74 and 0x50 make 0x56737450.
constexpr int32_t kEffectMagic = four_cc('V', 's', 't', 'P');

// Single bits, to be joined with |: replacing and program chunks together give 48.
enum : int32_t {
    effFlagsHasEditor = 1,
    effFlagsCanReplacing = 16,
    effFlagsProgramChunks = 32,
};

// Dispatcher opcodes in use.
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effGetProgramNameIndexed = 29,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetVstVersion = 58,
    effQueryMomentary = 0x7F01,  // private: which parameters are push buttons
};

// Host callback opcodes in use.
enum : int32_t {
    // These go from plug-in to host and are numbered apart from the eff opcodes: 0 is
    // audioMasterAutomate here but effOpen there.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterGetTime = 7,
    audioMasterIOChanged = 13,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterUpdateDisplay = 42,
};

// What audioMasterGetTime answers with, as 64-bit hosts lay it out.
struct VstTimeInfo {
    // Eight doubles fill the first 64 bytes and six 32-bit integers follow, which puts flags at
    // 84.
    double samplePos;  // of the call's first frame, in host frames
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffset;
    int32_t smpteFrameRate;
    int32_t samplesToNextClock;
    int32_t flags;
};

// Bits of VstTimeInfo::flags. Test them with &, as a host may set others alongside.
enum : int32_t {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 2,
    kVstTransportCycleActive = 4,
};

static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");

enum : int32_t { kPlugCategEffect = 1 };
enum : int32_t { kVstMidiType = 1 };

// The common head of all events. Check type for kVstMidiType before reading one as a VstMidiEvent;
// both are 32 bytes long and share their first four fields.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    // The raw message: status byte first, then its data bytes.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Variable in length: the host allocates room for numEvents pointers, so loop to numEvents and do
// not rely on sizeof or the declared bound of 2. Padding after numEvents puts reserved at 8 and
// events at 16.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2];  // numEvents entries in truth
};

static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(offsetof(VstEvents, events) == 16, "VstEvents layout");

// C linkage and default visibility let the host find the entry point by its plain name, even in a
// build that hides symbols.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host);
