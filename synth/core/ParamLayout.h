/*
 * Two constexpr tables are searched while compiling, and the results become the integer constants
 * through which a parameter byte is addressed. A row's position in its table is its byte offset,
 * so row order is the stored format. The consteval helpers find a key or a key prefix, and the
 * constants below them are built from group starts, group widths and field offsets. A byte is a
 * group start plus a field offset: kParamOsc2 (8) plus kOscGain (5) is patch byte 13, "osc2.gain".
 * Field offsets are measured on one instance of a group and reused for its siblings, which the
 * static_asserts back by comparing widths and distances.
 */
#pragma once
// The one description of the patch and global parameter layout. Every parameter byte of a
// patch record (the voice block, then the channel-strip block) and of the global settings is
// one row here, in byte order: the key a song file names it by, its neutral value, the names of
// an enumeration, whether it is an on/off switch, the largest value with a meaning of its own,
// and a line for the song format's reference. The engine's offsets, the patch header, the song
// compiler's names and defaults, the neutral patch, the test fixtures and the parameter
// reference in docs/song-format.md are all derived from these tables; the static_asserts below
// tie the counts together, so moving or adding a parameter is one edit the compiler checks.
//
// Every stored byte is 0 to 127; after modulation the engine hands the units floats in 0 to 128.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace vantorelle {

// The number is written beside the name instead of following from the array position, so entries
// may be listed in any order. The value is what a patch byte holds: changing one changes the
// meaning of bytes already stored, while a new name needs a number not yet taken.
struct ParamEnumName {
    std::string_view name;
    uint8_t value;
};

// One row of a table. The views and the span own nothing: they point at string literals and at the
// namespace-scope arrays in layout, which live as long as the program, so rows can be copied
// freely. There is no offset member, because the row's index serves as one. There is no minimum
// either, since parameter bytes start at 0.
struct ParamInfo {
    std::string_view key;  // the song file's key: "osc1.mode", "channel.volume", "reverbTime"
    uint8_t neutral;       // value of the neutral patch or the neutral globals
    std::span<const ParamEnumName> names;  // enumeration names, empty for plain numbers
    bool acceptsBool;                      // on/off switch: 0 off, anything else on
    uint8_t maximum;       // largest value with a meaning of its own (127 for numbers)
    std::string_view doc;  // one line for the song format's reference
};

namespace layout {

// Shared by the three oscillators. As the largest value is 7, named() gives each of these rows a
// maximum of 7 without it being written out.
inline constexpr ParamEnumName kOscModes[] = {{"off", 0},  {"triSaw", 1}, {"pulse", 2},
                                              {"sine", 3}, {"noise", 4},  {"phaseMod", 5},
                                              {"aux1", 6}, {"aux2", 7}};
// Shared by both filters. Value 0 is the neutral choice in every row that uses this list, so a
// neutral patch has its filters on "bypass".
inline constexpr ParamEnumName kFilterModes[] = {
    {"bypass", 0}, {"lowpass", 1}, {"bandpass", 2},      {"highpass", 3},
    {"notch", 4},  {"peak", 5},    {"ladderLowpass", 6}, {"ladderHighpass", 7}};
inline constexpr ParamEnumName kFilterRoutings[] = {{"single", 0}, {"serial", 1}, {"parallel", 2}};
// Used by the voice's distortion and by the channel's. Entries 5 to 11 are the filter types 1 to 7
// of kFilterModes in the same order, moved up by 4: "lowpass" is 1 there and 5 here,
// "ladderHighpass" 7 there and 11 here. Keep the two lists in step when a filter type is added.
inline constexpr ParamEnumName kDistModes[] = {
    {"off", 0},      {"saturate", 1}, {"clip", 2},           {"crush", 3},
    {"decimate", 4}, {"lowpass", 5},  {"bandpass", 6},       {"highpass", 7},
    {"notch", 8},    {"peak", 9},     {"ladderLowpass", 10}, {"ladderHighpass", 11}};
inline constexpr ParamEnumName kLfoWaves[] = {
    {"saw", 0}, {"triangle", 1}, {"square", 2}, {"sine", 3}, {"sampleHold", 4}};
inline constexpr ParamEnumName kPolarities[] = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}};
inline constexpr ParamEnumName kRetriggers[] = {{"legato", 0}, {"phases", 1}, {"all", 2}};
inline constexpr ParamEnumName kFxOrders[] = {{"distortionFirst", 0}, {"chorusFirst", 1}};
// Shared by the channel compressor and the master compressor, as is kCompStereo, so a change here
// reaches both the patch table and the global table.
inline constexpr ParamEnumName kCompModes[] = {{"off", 0}, {"peak", 1}, {"rms", 2}};
inline constexpr ParamEnumName kCompStereo[] = {{"linked", 0}, {"stereo", 1}};

// Row for a plain number. The empty span marks it as having no names, and the maximum is the top
// of the stored byte range, 127.
constexpr ParamInfo number(std::string_view key, uint8_t neutral, std::string_view doc) {
    return ParamInfo{key, neutral, {}, false, 127, doc};
}
// Row for an enumeration. The maximum is derived from the list rather than passed in, so adding a
// name with a higher value raises the limit by itself.
constexpr ParamInfo named(std::string_view key, uint8_t neutral,
                          std::span<const ParamEnumName> names, std::string_view doc) {
    // Takes the largest value, not the last one, so the list need not be sorted. An empty list
    // would leave 0 as the only meaningful value.
    uint8_t maximum = 0;
    for (const ParamEnumName& n : names)
        if (n.value > maximum) maximum = n.value;
    return ParamInfo{key, neutral, names, false, maximum, doc};
}
// Row for an on/off switch. It takes no neutral value, so a switch is off in the neutral settings;
// one that should start on would need another helper. The maximum is 1 although a larger byte also
// reads as on, because 2 and up mean nothing beyond what 1 does.
constexpr ParamInfo flag(std::string_view key, std::string_view doc) {
    return ParamInfo{key, 0, {}, true, 1, doc};
}

// Shared lines of the unit groups that appear more than once.
inline constexpr std::string_view kOscModeDoc =
    "waveform: `triSaw` triangle/saw morph, `phaseMod` sine phase-modulated by the earlier "
    "oscillators (replacing them), `aux1`/`aux2` input from the aux buses (replacing)";
inline constexpr std::string_view kOscRingDoc = "multiply into the buffer instead of adding";
// With the centre at 64, a stored 76 is +12 semitones, 52 is −12 and 0 is −64.
inline constexpr std::string_view kOscCoarseDoc = "semitones, value − 64";
// The stored range spans just under one semitone: 0 gives −64/128, half a semitone down, and 127
// gives +63/128. Larger steps belong to the coarse parameter.
inline constexpr std::string_view kOscFineDoc = "1/128 semitones, value − 64";
inline constexpr std::string_view kOscColourDoc =
    "triSaw: the peak's position (0 falling saw, 64 triangle, 127 rising saw); pulse: width "
    "(64 square); noise: colour";
inline constexpr std::string_view kOscGainDoc = "level, p/128";
inline constexpr std::string_view kFilterModeDoc = "filter type";
inline constexpr std::string_view kFilterCutoffDoc = "cutoff";
inline constexpr std::string_view kFilterResonanceDoc = "resonance";
inline constexpr std::string_view kDistModeDoc =
    "`crush` bit crusher, `decimate` sample-rate reducer, the rest filters";
// Each 16 steps double the drive: 48 is 2, 32 is 1, 16 is one half and 0 is one quarter. A stored
// 127 gives 2^(95/16), about 61.
inline constexpr std::string_view kDistGainDoc = "drive 2^((p − 32)/16): 32 unity";
inline constexpr std::string_view kDistParamADoc =
    "saturate/clip: output level; crush: step; decimate: rate; filters: cutoff";
// The same byte is read differently by each mode, so its neutral 64 means no bias only for
// saturate and clip; for a filter mode it is a mid resonance.
inline constexpr std::string_view kDistParamBDoc =
    "saturate/clip: bias (64 none); crush: XOR mask; filters: resonance";
inline constexpr std::string_view kEnvAttackDoc = "attack rate, 0 instant";
inline constexpr std::string_view kEnvDecayDoc = "decay rate, 0 instant";
inline constexpr std::string_view kEnvSustainDoc = "sustain level";
inline constexpr std::string_view kEnvSustainRateDoc =
    "64 holds the sustain, lower falls, higher rises";
inline constexpr std::string_view kEnvReleaseDoc = "release rate, 0 instant";
inline constexpr std::string_view kEnvGainDoc = "output level";
inline constexpr std::string_view kLfoWaveDoc = "waveform";
inline constexpr std::string_view kLfoKeySyncDoc = "restart at each note";
inline constexpr std::string_view kLfoOneShotDoc = "one cycle, then hold";
inline constexpr std::string_view kLfoRateDoc = "rate";
inline constexpr std::string_view kLfoPhaseDoc = "start phase with keySync";
// Polarity decides which side of zero the amount spans: with an amount of 64, "bipolar" swings 32
// either way, while "positive" runs from 0 up to 64.
inline constexpr std::string_view kLfoPolarityDoc =
    "`positive` 0 … amount, `negative`, `bipolar` ± amount/2";
inline constexpr std::string_view kLfoAmountDoc =
    "depth; an LFO does nothing unless a route reads it";
inline constexpr std::string_view kCompModeDoc = "compressor detection";
inline constexpr std::string_view kCompStereoDoc = "`linked`: one level for both sides";
inline constexpr std::string_view kCompAutoGainDoc = "output not scaled back by the threshold";
inline constexpr std::string_view kCompLookaheadDoc = "look-ahead in milliseconds";
// By this formula the neutral 90 gives 8 × 2^(−2.97), about 1.02, just above full scale. A stored
// 0 gives 8/1024, about 0.008, and each 12.8 steps double the threshold.
inline constexpr std::string_view kCompThresholdDoc =
    "threshold 8 × 2^(10 × (p/128 − 1)); about 90 is full scale";
inline constexpr std::string_view kCompRatioDoc = "0 no compression … 127 limiting";
inline constexpr std::string_view kCompAttackDoc = "0 instant … 127 slow";
inline constexpr std::string_view kCompReleaseDoc = "0 instant … 127 slow";
// Steps of 16 double or halve the gain around 64: 80 is 2, 48 is one half, 0 is 1/16.
inline constexpr std::string_view kCompOutGainDoc = "output gain 2^((p − 64)/16): 64 unity";

}  // namespace layout

// Patch record bytes 0..87: the voice block, then the channel-strip block (keys "channel.…").
inline constexpr ParamInfo kPatchParams[] = {
    // Voice block.
    layout::number("pan", 64, "0 left, 64 centre, 127 right (equal power)"),
    layout::number("transpose", 64,
                   "semitones added to the note, value − 64. Note 60 sounds at 130.8 Hz, an "
                   "octave below the usual tuning: most patches want 76 (+12)"),
    layout::named("osc1.mode", 0, layout::kOscModes, layout::kOscModeDoc),
    layout::flag("osc1.ring", layout::kOscRingDoc),
    layout::number("osc1.coarse", 64, layout::kOscCoarseDoc),
    layout::number("osc1.fine", 64, layout::kOscFineDoc),
    layout::number("osc1.colour", 64, layout::kOscColourDoc),
    layout::number("osc1.gain", 64, layout::kOscGainDoc),
    layout::named("osc2.mode", 0, layout::kOscModes, layout::kOscModeDoc),
    layout::flag("osc2.ring", layout::kOscRingDoc),
    layout::number("osc2.coarse", 64, layout::kOscCoarseDoc),
    layout::number("osc2.fine", 64, layout::kOscFineDoc),
    layout::number("osc2.colour", 64, layout::kOscColourDoc),
    layout::number("osc2.gain", 64, layout::kOscGainDoc),
    layout::named("osc3.mode", 0, layout::kOscModes, layout::kOscModeDoc),
    layout::flag("osc3.ring", layout::kOscRingDoc),
    layout::number("osc3.coarse", 64, layout::kOscCoarseDoc),
    layout::number("osc3.fine", 64, layout::kOscFineDoc),
    layout::number("osc3.colour", 64, layout::kOscColourDoc),
    layout::number("osc3.gain", 64, layout::kOscGainDoc),
    layout::named("filter1.mode", 0, layout::kFilterModes, layout::kFilterModeDoc),
    layout::number("filter1.cutoff", 127, layout::kFilterCutoffDoc),
    layout::number("filter1.resonance", 0, layout::kFilterResonanceDoc),
    layout::named("filter2.mode", 0, layout::kFilterModes, layout::kFilterModeDoc),
    layout::number("filter2.cutoff", 127, layout::kFilterCutoffDoc),
    layout::number("filter2.resonance", 0, layout::kFilterResonanceDoc),
    layout::named("filterRouting", 0, layout::kFilterRoutings,
                  "`single` filter 1 only, `serial` 1 then 2, `parallel` both"),
    layout::number("filterBalance", 64,
                   "parallel mix: 0 filter 1 only, 64 both, 127 filter 2 only"),
    layout::named("distMode", 0, layout::kDistModes, layout::kDistModeDoc),
    layout::number("distGain", 32, layout::kDistGainDoc),
    layout::number("distParamA", 127, layout::kDistParamADoc),
    layout::number("distParamB", 64, layout::kDistParamBDoc),
    layout::number("env1.attack", 0, layout::kEnvAttackDoc),
    layout::number("env1.decay", 0, layout::kEnvDecayDoc),
    layout::number("env1.sustain", 127, layout::kEnvSustainDoc),
    layout::number("env1.sustainRate", 64, layout::kEnvSustainRateDoc),
    layout::number("env1.release", 0, layout::kEnvReleaseDoc),
    layout::number("env1.gain", 127, layout::kEnvGainDoc),
    layout::number("env2.attack", 0, layout::kEnvAttackDoc),
    layout::number("env2.decay", 0, layout::kEnvDecayDoc),
    layout::number("env2.sustain", 127, layout::kEnvSustainDoc),
    layout::number("env2.sustainRate", 64, layout::kEnvSustainRateDoc),
    layout::number("env2.release", 0, layout::kEnvReleaseDoc),
    layout::number("env2.gain", 127, layout::kEnvGainDoc),
    layout::named("lfo1.wave", 0, layout::kLfoWaves, layout::kLfoWaveDoc),
    layout::flag("lfo1.keySync", layout::kLfoKeySyncDoc),
    layout::flag("lfo1.oneShot", layout::kLfoOneShotDoc),
    layout::number("lfo1.rate", 64, layout::kLfoRateDoc),
    layout::number("lfo1.phase", 0, layout::kLfoPhaseDoc),
    layout::named("lfo1.polarity", 0, layout::kPolarities, layout::kLfoPolarityDoc),
    layout::number("lfo1.amount", 0, layout::kLfoAmountDoc),
    layout::named("lfo2.wave", 0, layout::kLfoWaves, layout::kLfoWaveDoc),
    layout::flag("lfo2.keySync", layout::kLfoKeySyncDoc),
    layout::flag("lfo2.oneShot", layout::kLfoOneShotDoc),
    layout::number("lfo2.rate", 64, layout::kLfoRateDoc),
    layout::number("lfo2.phase", 0, layout::kLfoPhaseDoc),
    layout::named("lfo2.polarity", 0, layout::kPolarities, layout::kLfoPolarityDoc),
    layout::number("lfo2.amount", 0, layout::kLfoAmountDoc),
    layout::named("retrigger", 0, layout::kRetriggers,
                  "what a note-on resets: `legato` nothing, `phases` oscillator phases, `all`"),
    // Channel-strip block.
    layout::number("channel.volume", 127, "channel volume, p/128 × 0.6"),
    layout::number("channel.aux1Return", 0,
                   "mix of aux bus 1 into this channel (what lower channels sent)"),
    layout::number("channel.aux2Return", 0, "mix of aux bus 2 into this channel"),
    layout::number("channel.aux1Send", 0, "send to aux bus 1 (not scaled by the volume)"),
    layout::number("channel.aux2Send", 0, "send to aux bus 2 (not scaled by the volume)"),
    layout::number("channel.reverbSend", 0, "send to the master reverb (scaled by the volume)"),
    layout::number("channel.delaySend", 0, "send to the master delay (scaled by the volume)"),
    layout::named("channel.fxOrder", 0, layout::kFxOrders,
                  "distortion before the chorus, or the chorus first"),
    layout::number("channel.bassBoost", 0, "150 Hz shelf, 0 off, up to about +12 dB"),
    layout::named("channel.distMode", 0, layout::kDistModes,
                  "the channel's stereo distortion, as the voice's"),
    layout::number("channel.distGain", 32, layout::kDistGainDoc),
    layout::number("channel.distParamA", 127, layout::kDistParamADoc),
    layout::number("channel.distParamB", 64, layout::kDistParamBDoc),
    layout::number("channel.chorusMix", 64, "chorus/flanger wet gain (p − 64)/64; 64 off"),
    layout::number("channel.chorusFeedback", 64, "(p − 64)/64"),
    layout::number("channel.chorusDelayL", 20, "left base delay, p × 8 samples"),
    layout::number("channel.chorusDelayR", 24, "right base delay, p × 8 samples"),
    layout::number("channel.chorusRate", 48, "modulation rate"),
    layout::number("channel.chorusDepth", 16, "modulation depth, p/128 × 1023 samples"),
    layout::number("channel.chorusPhase", 64, "right side's modulation phase, (p − 64)/128 cycle"),
    layout::named("channel.compMode", 0, layout::kCompModes, layout::kCompModeDoc),
    layout::named("channel.compStereo", 0, layout::kCompStereo, layout::kCompStereoDoc),
    layout::flag("channel.compAutoGain", layout::kCompAutoGainDoc),
    layout::number("channel.compLookahead", 0, layout::kCompLookaheadDoc),
    layout::number("channel.compThreshold", 90, layout::kCompThresholdDoc),
    layout::number("channel.compRatio", 64, layout::kCompRatioDoc),
    layout::number("channel.compAttack", 32, layout::kCompAttackDoc),
    layout::number("channel.compRelease", 64, layout::kCompReleaseDoc),
    layout::number("channel.compOutGain", 64, layout::kCompOutGainDoc),
};

// The GlobalParams bytes 0..21 (the master section's settings).
inline constexpr ParamInfo kGlobalParams[] = {
    layout::number("reverbTime", 64, "reverb decay: 63 gives the base tail, higher longer"),
    layout::number("reverbDamping", 64,
                   "damping inside the reverb (0 freezes it at silence, 127 undamped)"),
    layout::number("reverbLowCut", 0, "low cut of the reverb output, 0 none"),
    layout::number("reverbGain", 0, "reverb input gain"),
    layout::number("delayMix", 64, "stereo delay wet gain, (p − 64)/64; 64 switches it off"),
    layout::number("delayFeedback", 64, "delay feedback, (p − 64)/64"),
    layout::number("delayTimeL", 64, "left delay, p × 248 samples (5.6 ms steps)"),
    layout::number("delayTimeR", 64, "right delay, p × 248 samples"),
    layout::number("delayRate", 64, "delay modulation rate"),
    layout::number("delayDepth", 0, "delay modulation depth, p/128 × 1023 samples"),
    layout::number("delayPhase", 64,
                   "right tap's modulation phase against the left, (p − 64)/128 cycle"),
    layout::number("lowCut", 0, "master low cut, coefficient ((p + 1)/128)²"),
    layout::number("highCut", 127, "master high cut, same law; 127 switches it off"),
    layout::named("compMode", 0, layout::kCompModes, "master compressor detection"),
    layout::named("compStereo", 0, layout::kCompStereo, layout::kCompStereoDoc),
    layout::flag("compAutoGain", layout::kCompAutoGainDoc),
    layout::number("compLookahead", 0, layout::kCompLookaheadDoc),
    layout::number("compThreshold", 90, layout::kCompThresholdDoc),
    layout::number("compRatio", 64, layout::kCompRatioDoc),
    layout::number("compAttack", 32, layout::kCompAttackDoc),
    layout::number("compRelease", 64, layout::kCompReleaseDoc),
    layout::number("compOutGain", 64, layout::kCompOutGainDoc),
};

namespace layout {

// Not constant expressions: a compile-time lookup that reaches one does not compile, and says
// why by the function's name (in builds without exceptions too).
void noSuchKey();
// Called by groupOffset when no key starts with the prefix, which covers a misspelt prefix and a
// group whose rows were all renamed.
void noSuchGroup();
// Called by groupWidth when a row of the group turns up again after the run has ended.
void groupNotContiguous();

// substr shortens the slice when the key is shorter than the prefix, so a short key compares
// unequal instead of reading past its end. An empty prefix matches every key.
consteval bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The index of a key; a missing key does not compile.
consteval int indexOf(std::span<const ParamInfo> table, std::string_view key) {
    // The first match wins, so a key must be unique within its table: a repeated one would leave
    // the later row out of reach by name. The whole key is compared, which keeps "lowCut" apart
    // from "reverbLowCut".
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].key == key) return static_cast<int>(i);
    layout::noSuchKey();
    return -1;  // never reached in a constant expression
}

// The first index of a unit group ("osc2." ...) and how many parameters it holds; the group
// must be contiguous.
consteval int groupOffset(std::span<const ParamInfo> table, std::string_view prefix) {
    // Only the start of the group is found here; whether its rows stay together is checked in
    // groupWidth. The prefix normally ends in a dot: "filter1." matches bytes 20 to 22, while
    // plain "filter" would take in filter 2, filterRouting and filterBalance as well.
    for (size_t i = 0; i < table.size(); ++i)
        if (startsWith(table[i].key, prefix)) return static_cast<int>(i);
    layout::noSuchGroup();
    return -1;  // never reached in a constant expression
}
// Counts the unbroken run of matching rows from the first one, then insists that no further row
// matches. For "osc1." the run starts at 2 and stops at 8, where "osc2.mode" begins, giving 6. At
// least one row matches, or groupOffset has already stopped the compilation.
consteval int groupWidth(std::span<const ParamInfo> table, std::string_view prefix) {
    const int first = groupOffset(table, prefix);
    int n = 0;
    // The bound is tested before the row is read, because a group may reach the end of the table:
    // "channel." runs through the last patch row, and "comp" through the last global one.
    while (first + n < static_cast<int>(table.size()) && startsWith(table[first + n].key, prefix))
        ++n;
    // Starts at the row that ended the run and looks through the rest of the table. Without this a
    // stray row placed after another group would be left out of the width, and the offsets built
    // on it would disagree with the table.
    for (size_t i = first + n; i < table.size(); ++i)
        if (startsWith(table[i].key, prefix)) layout::groupNotContiguous();
    return n;
}

// Looks a key up in the patch table and returns its byte in the record. Being consteval, it can
// only be called with a constant key, so a renamed row breaks the build at each place that still
// uses the old name.
consteval int patchParam(std::string_view key) {
    return indexOf(kPatchParams, key);
}
// The same lookup in the global table, whose indices are a separate numbering from 0. The short
// keys differ from the channel's: "compMode" is global value 13, "channel.compMode" is patch byte
// 79.
consteval int globalParam(std::string_view key) {
    return indexOf(kGlobalParams, key);
}

}  // namespace layout

// ---------------------------------------------------------------------------------------------
// Counts and offsets derived from the tables.

inline constexpr int kPatchParamCount = static_cast<int>(std::size(kPatchParams));  // 0..87
// The index of the first channel row equals the number of rows before it, so it serves as a count.
// This holds because the voice block comes first in the table.
inline constexpr int kVoiceParamCount = layout::groupOffset(kPatchParams, "channel.");
inline constexpr int kChannelParamCount = layout::groupWidth(kPatchParams, "channel.");
inline constexpr int kGlobalParamCount = static_cast<int>(std::size(kGlobalParams));
// The channel width is counted from where the voice block ends, so the sum 59 + 29 = 88 shows that
// no row follows the channel block. A row added at the very end without the "channel." prefix
// stops here.
static_assert(kVoiceParamCount + kChannelParamCount == kPatchParamCount);
// These numbers are written out on purpose, unlike the derived counts. Adding or removing a row
// changes the stored layout, and the build fails until the expected number is changed too.
static_assert(kVoiceParamCount == 59 && kChannelParamCount == 29 && kGlobalParamCount == 22,
              "the song image's patch and globals layout");

// Patch record: the parameter bytes, then the header fields and the routes.
inline constexpr int kPatchVoiceBlock = 0;
// The voice block starts at byte 0, so its length is also the byte where the channel block begins,
// 59.
inline constexpr int kPatchChannelBlock = kVoiceParamCount;
// The patch header: the fields after the parameter bytes, with the range a song may store.
struct PatchField {
    std::string_view key;
    int offset;  // in the patch record
    int width;   // bytes (per route for the routes)
    // The three limits are bytes because each header field is stored in one byte, or, for the
    // routes, in bytes of that range. Polyphony shows why a minimum is kept here: its range is 1
    // to 64, so a patch may not ask for zero voices.
    uint8_t neutral;
    uint8_t minimum;
    uint8_t maximum;
    std::string_view doc;
};
inline constexpr int kModRouteSize = 3;  // source, amount, destination
// Each offset is spelled out from kPatchParamCount, giving bytes 88, 89 and 90. The routes come
// last because their length varies: with routeCount 4 they take 4 × 3 = 12 bytes and the record is
// 102 bytes long. One byte of count limits a record to 255 routes, or 855 bytes.
inline constexpr PatchField kPatchHeaderFields[] = {
    {"polyphony", kPatchParamCount, 1, 8, 1, 64,
     "most voices the channel holds at once with this patch"},
    {"routeCount", kPatchParamCount + 1, 1, 0, 0, 255, "modulation routes that follow"},
    {"routes", kPatchParamCount + 2, kModRouteSize, 0, 0, 255,
     "routeCount times source, amount, destination"},
};
// The three references pick rows by position, so the order of kPatchHeaderFields matters.
// Exchanging the first two rows would make the assertion below compare 88 with 90 and fail.
inline constexpr const PatchField& kPolyphonyField = kPatchHeaderFields[0];
inline constexpr const PatchField& kRouteCountField = kPatchHeaderFields[1];
inline constexpr const PatchField& kRoutesField = kPatchHeaderFields[2];
inline constexpr int kPatchPolyphony = kPolyphonyField.offset;
inline constexpr int kPatchRouteCount = kRouteCountField.offset;
inline constexpr int kPatchRoutes = kRoutesField.offset;
inline constexpr int kPatchHeaderSize = kPatchRoutes;          // a record is this + M routes long
// One past the last byte a route can modulate. Parameter bytes and route destinations share one
// numbering, so a destination of 87 is the last channel parameter, and the polyphony and route
// count bytes cannot be modulated.
inline constexpr int kParamDestinationEnd = kPatchParamCount;  // destinations 88..255 act nowhere
inline constexpr uint8_t kNeutralPolyphony = kPolyphonyField.neutral;
// The offsets and widths are separate literals in the table, so this checks that each field begins
// where the one before it ends. Widening the route count to two bytes, for instance, fails until
// the offset of the routes moves as well.
static_assert(kPatchRouteCount == kPatchPolyphony + kPolyphonyField.width &&
              kPatchRoutes == kPatchRouteCount + kRouteCountField.width);
static_assert(kPatchHeaderSize == 90);

// Voice block groups (offsets into the 59 voice parameters).
inline constexpr int kOscillatorParamCount = layout::groupWidth(kPatchParams, "osc1.");
inline constexpr int kFilterParamCount = layout::groupWidth(kPatchParams, "filter1.");
inline constexpr int kEnvelopeParamCount = layout::groupWidth(kPatchParams, "env1.");
inline constexpr int kLfoParamCount = layout::groupWidth(kPatchParams, "lfo1.");
// Written by hand, because the voice's distortion keys have no dotted group name. It is checked
// against the distance from distMode to distParamB in the voice block and again in the channel
// block.
inline constexpr int kDistortionParamCount = 4;  // mode, gain, parameter A, parameter B

inline constexpr int kParamPan = layout::patchParam("pan");
inline constexpr int kParamTranspose = layout::patchParam("transpose");
// The oscillators start at 2, 8 and 14. A unit start plus one of the field offsets below gives the
// patch byte: 14 + kOscGain 5 = 19 is "osc3.gain".
inline constexpr int kParamOsc1 = layout::groupOffset(kPatchParams, "osc1.");
inline constexpr int kParamOsc2 = layout::groupOffset(kPatchParams, "osc2.");
inline constexpr int kParamOsc3 = layout::groupOffset(kPatchParams, "osc3.");
inline constexpr int kParamFilter1 = layout::groupOffset(kPatchParams, "filter1.");
inline constexpr int kParamFilter2 = layout::groupOffset(kPatchParams, "filter2.");
// Routing and balance (bytes 26 and 27) belong to the filter pair rather than to one filter, so
// they are looked up singly and lie outside both filter groups.
inline constexpr int kParamFilterRouting = layout::patchParam("filterRouting");
inline constexpr int kParamFilterBalance = layout::patchParam("filterBalance");
// The mode is the first of the four distortion rows and stands for the start of the group, byte
// 28.
inline constexpr int kParamDistortion = layout::patchParam("distMode");
inline constexpr int kParamEnv1 = layout::groupOffset(kPatchParams, "env1.");
inline constexpr int kParamEnv2 = layout::groupOffset(kPatchParams, "env2.");
inline constexpr int kParamLfo1 = layout::groupOffset(kPatchParams, "lfo1.");
inline constexpr int kParamLfo2 = layout::groupOffset(kPatchParams, "lfo2.");
inline constexpr int kParamRetrigger = layout::patchParam("retrigger");
// Equal widths and equal distances let code step from one oscillator to the next by
// kOscillatorParamCount. Only positions and counts are compared, so the rows of osc2 and osc3 must
// also be kept in osc1's order: the field offsets are taken from osc1 alone.
static_assert(kParamOsc2 - kParamOsc1 == kOscillatorParamCount &&
              kParamOsc3 - kParamOsc2 == kOscillatorParamCount &&
              layout::groupWidth(kPatchParams, "osc3.") == kOscillatorParamCount);
static_assert(kParamFilter2 - kParamFilter1 == kFilterParamCount &&
              layout::groupWidth(kPatchParams, "filter2.") == kFilterParamCount);
// As for the oscillators: envelope 2 starts at 38, six bytes after envelope 1 at 32, and its rows
// must follow the same order.
static_assert(kParamEnv2 - kParamEnv1 == kEnvelopeParamCount &&
              layout::groupWidth(kPatchParams, "env2.") == kEnvelopeParamCount);
static_assert(kParamLfo2 - kParamLfo1 == kLfoParamCount &&
              layout::groupWidth(kPatchParams, "lfo2.") == kLfoParamCount);
// distParamB is 31 and distMode 28, so both ends included there are four bytes. A row inserted
// between them fails here.
static_assert(layout::patchParam("distParamB") - kParamDistortion + 1 == kDistortionParamCount);
// Keeps retrigger as the last voice byte, 58, directly before the channel block. A new voice
// parameter therefore goes somewhere above it.
static_assert(kParamRetrigger == kVoiceParamCount - 1);

// Fields inside the unit groups, counted from the group's first parameter.
inline constexpr int kOscMode = layout::patchParam("osc1.mode") - kParamOsc1;      // 0..7 waveform
inline constexpr int kOscRing = layout::patchParam("osc1.ring") - kParamOsc1;      // switch
inline constexpr int kOscCoarse = layout::patchParam("osc1.coarse") - kParamOsc1;  // semitones + 64
inline constexpr int kOscFine =
    layout::patchParam("osc1.fine") - kParamOsc1;  // 1/128 semitones + 64
inline constexpr int kOscColour = layout::patchParam("osc1.colour") - kParamOsc1;
inline constexpr int kOscGain = layout::patchParam("osc1.gain") - kParamOsc1;
// Relative to a filter's start, so the same 0, 1 and 2 serve filter 2: kParamFilter2 (23) +
// kFilterCutoff (1) is byte 24.
inline constexpr int kFilterMode = layout::patchParam("filter1.mode") - kParamFilter1;
inline constexpr int kFilterCutoff = layout::patchParam("filter1.cutoff") - kParamFilter1;
inline constexpr int kFilterResonance = layout::patchParam("filter1.resonance") - kParamFilter1;
// The distortion fields 0 to 3 are added to kParamDistortion in the voice block, or to
// kChannelDistortion in the channel block, whose four rows come in the same order.
inline constexpr int kDistMode = layout::patchParam("distMode") - kParamDistortion;
inline constexpr int kDistGain = layout::patchParam("distGain") - kParamDistortion;
inline constexpr int kDistParamA = layout::patchParam("distParamA") - kParamDistortion;
inline constexpr int kDistParamB = layout::patchParam("distParamB") - kParamDistortion;
// Envelope fields 0 to 5, added to kParamEnv1 or kParamEnv2.
inline constexpr int kEnvAttack = layout::patchParam("env1.attack") - kParamEnv1;
inline constexpr int kEnvDecay = layout::patchParam("env1.decay") - kParamEnv1;
inline constexpr int kEnvSustain = layout::patchParam("env1.sustain") - kParamEnv1;
inline constexpr int kEnvSustainRate = layout::patchParam("env1.sustainRate") - kParamEnv1;
inline constexpr int kEnvRelease = layout::patchParam("env1.release") - kParamEnv1;
inline constexpr int kEnvGain = layout::patchParam("env1.gain") - kParamEnv1;
// LFO fields 0 to 6, added to kParamLfo1 or kParamLfo2.
inline constexpr int kLfoWave = layout::patchParam("lfo1.wave") - kParamLfo1;
inline constexpr int kLfoKeySync = layout::patchParam("lfo1.keySync") - kParamLfo1;
inline constexpr int kLfoOneShot = layout::patchParam("lfo1.oneShot") - kParamLfo1;
inline constexpr int kLfoRate = layout::patchParam("lfo1.rate") - kParamLfo1;
inline constexpr int kLfoPhase = layout::patchParam("lfo1.phase") - kParamLfo1;
inline constexpr int kLfoPolarity = layout::patchParam("lfo1.polarity") - kParamLfo1;
inline constexpr int kLfoAmount = layout::patchParam("lfo1.amount") - kParamLfo1;
// Each group's last named field must be its last row. A parameter appended to a group without a
// constant of its own makes the width one larger than this and stops the build.
static_assert(kDistParamB + 1 == kDistortionParamCount && kEnvGain + 1 == kEnvelopeParamCount &&
              kLfoAmount + 1 == kLfoParamCount && kOscGain + 1 == kOscillatorParamCount &&
              kFilterResonance + 1 == kFilterParamCount);

// Channel block (offsets into the 29 channel parameters, patch byte - kPatchChannelBlock).
inline constexpr int kChannelVolume = layout::patchParam("channel.volume") - kPatchChannelBlock;
inline constexpr int kChannelAux1Return =
    layout::patchParam("channel.aux1Return") - kPatchChannelBlock;
inline constexpr int kChannelAux2Return =
    layout::patchParam("channel.aux2Return") - kPatchChannelBlock;
inline constexpr int kChannelAux1Send = layout::patchParam("channel.aux1Send") - kPatchChannelBlock;
inline constexpr int kChannelAux2Send = layout::patchParam("channel.aux2Send") - kPatchChannelBlock;
inline constexpr int kChannelReverbSend =
    layout::patchParam("channel.reverbSend") - kPatchChannelBlock;
inline constexpr int kChannelDelaySend =
    layout::patchParam("channel.delaySend") - kPatchChannelBlock;
inline constexpr int kChannelFxOrder = layout::patchParam("channel.fxOrder") - kPatchChannelBlock;
inline constexpr int kChannelBassBoost =
    layout::patchParam("channel.bassBoost") - kPatchChannelBlock;
// This and the next two are starts of groups, 9, 13 and 20 within the block, to which the
// distortion, modulated delay or compressor field offsets are added.
inline constexpr int kChannelDistortion =
    layout::patchParam("channel.distMode") - kPatchChannelBlock;
inline constexpr int kChannelModDelay =
    layout::patchParam("channel.chorusMix") - kPatchChannelBlock;
inline constexpr int kChannelCompressor =
    layout::patchParam("channel.compMode") - kPatchChannelBlock;
// These prefixes end without a dot because the rest of the key is the field name itself. Any new
// "channel.chorus…" or "channel.comp…" row joins the group and must sit next to the others.
inline constexpr int kModDelayParamCount = layout::groupWidth(kPatchParams, "channel.chorus");
inline constexpr int kCompressorParamCount = layout::groupWidth(kPatchParams, "channel.comp");
static_assert(layout::patchParam("channel.distParamB") - kPatchChannelBlock - kChannelDistortion +
                  1 ==
              kDistortionParamCount);
static_assert(kModDelayParamCount == 7 && kCompressorParamCount == 9);
// The compressor closes the channel block: 20 + 9 = 29. A row placed after it fails here.
static_assert(kChannelCompressor + kCompressorParamCount == kChannelParamCount);

// Fields of the modulated delay and compressor groups, shared by the channel strip and the
// master section (the channel's distortion fields are the voice's, kDistMode ...).
inline constexpr int kModDelayMix =
    layout::patchParam("channel.chorusMix") - layout::patchParam("channel.chorusMix");
// Measured from the mix, the first field of the group, so the number is free of any block start: 1
// here fits the channel's chorus and the master delay alike.
inline constexpr int kModDelayFeedback =
    layout::patchParam("channel.chorusFeedback") - layout::patchParam("channel.chorusMix");
inline constexpr int kModDelayTimeL =
    layout::patchParam("channel.chorusDelayL") - layout::patchParam("channel.chorusMix");
inline constexpr int kModDelayTimeR =
    layout::patchParam("channel.chorusDelayR") - layout::patchParam("channel.chorusMix");
inline constexpr int kModDelayRate =
    layout::patchParam("channel.chorusRate") - layout::patchParam("channel.chorusMix");
inline constexpr int kModDelayDepth =
    layout::patchParam("channel.chorusDepth") - layout::patchParam("channel.chorusMix");
inline constexpr int kModDelayPhase =
    layout::patchParam("channel.chorusPhase") - layout::patchParam("channel.chorusMix");
// The compressor's base field, 0 by construction. The offsets after it run from 1 to 8 and apply
// at kChannelCompressor in the channel block and at kGlobalCompressor in the globals.
inline constexpr int kCompMode =
    layout::patchParam("channel.compMode") - layout::patchParam("channel.compMode");
inline constexpr int kCompStereo =
    layout::patchParam("channel.compStereo") - layout::patchParam("channel.compMode");
inline constexpr int kCompAutoGain =
    layout::patchParam("channel.compAutoGain") - layout::patchParam("channel.compMode");
inline constexpr int kCompLookahead =
    layout::patchParam("channel.compLookahead") - layout::patchParam("channel.compMode");
inline constexpr int kCompThreshold =
    layout::patchParam("channel.compThreshold") - layout::patchParam("channel.compMode");
inline constexpr int kCompRatio =
    layout::patchParam("channel.compRatio") - layout::patchParam("channel.compMode");
inline constexpr int kCompAttack =
    layout::patchParam("channel.compAttack") - layout::patchParam("channel.compMode");
inline constexpr int kCompRelease =
    layout::patchParam("channel.compRelease") - layout::patchParam("channel.compMode");
inline constexpr int kCompOutGain =
    layout::patchParam("channel.compOutGain") - layout::patchParam("channel.compMode");
// The master section's groups hold the same fields in the same order.
static_assert(
    layout::globalParam("delayPhase") - layout::globalParam("delayMix") == kModDelayPhase &&
    layout::globalParam("delayDepth") - layout::globalParam("delayMix") == kModDelayDepth &&
    layout::globalParam("delayTimeL") - layout::globalParam("delayMix") == kModDelayTimeL);
// Compares offsets 8, 4 and 3 in the two tables. The remaining compressor fields rest on the
// global rows being listed in the channel's order, so reorder both tables together.
static_assert(
    layout::globalParam("compOutGain") - layout::globalParam("compMode") == kCompOutGain &&
    layout::globalParam("compThreshold") - layout::globalParam("compMode") == kCompThreshold &&
    layout::globalParam("compLookahead") - layout::globalParam("compMode") == kCompLookahead);

// Global settings (offsets into the 22 global values).
inline constexpr int kGlobalReverb = layout::globalParam("reverbTime");  // kReverbTime ...
// The master delay starts at global value 4, and the fields are those of the channel's chorus: 4 +
// kModDelayTimeL (2) = 6 is "delayTimeL".
inline constexpr int kGlobalDelay = layout::globalParam("delayMix");  // kModDelayParamCount values
inline constexpr int kGlobalLowCut = layout::globalParam("lowCut");
inline constexpr int kGlobalHighCut = layout::globalParam("highCut");
inline constexpr int kGlobalCompressor =
    layout::globalParam("compMode");  // kCompressorParamCount values
// Matches keys that begin with "reverb", which in this table are the first four rows.
inline constexpr int kReverbParamCount = layout::groupWidth(kGlobalParams, "reverb");
inline constexpr int kReverbTime = layout::globalParam("reverbTime") - kGlobalReverb;
inline constexpr int kReverbDamping = layout::globalParam("reverbDamping") - kGlobalReverb;
inline constexpr int kReverbLowCut = layout::globalParam("reverbLowCut") - kGlobalReverb;
inline constexpr int kReverbGain = layout::globalParam("reverbGain") - kGlobalReverb;
static_assert(kReverbParamCount == 4 && kGlobalReverb == 0);
// The shared field offsets are valid for the master delay only if it is as wide as the channel's
// chorus, 7 rows. The prefix also requires those rows to lie together.
static_assert(layout::groupWidth(kGlobalParams, "delay") == kModDelayParamCount);
// The master compressor must match the channel's in width and be the last group of the globals: 13
// + 9 = 22.
static_assert(layout::groupWidth(kGlobalParams, "comp") == kCompressorParamCount &&
              kGlobalCompressor + kCompressorParamCount == kGlobalParamCount);

}  // namespace vantorelle
