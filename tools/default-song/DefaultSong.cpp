// vantorelle-default-song OUTPUT: writes a short song image (a few bars on three channels with
// a speech text), embedded until the composed song replaces it.
#include <cstdio>
#include <string>

#include "player/SongImageWriter.h"

using namespace vantorelle;

namespace {

PatchRecord basePatch() {
    PatchRecord p;
    p.voice.fill(0);
    p.channel.fill(0);
    auto& v = p.voice;
    v[0] = 64;                          // pan
    v[1] = 64 + 12;                     // transpose: one octave up
    v[2] = 1; v[4] = 64; v[5] = 64; v[6] = 40; v[7] = 90;   // osc1: saw-ish, gain 90
    v[8] = 0; v[10] = 64; v[11] = 64;                         // osc2 off
    v[14] = 0; v[16] = 64; v[17] = 64;                        // osc3 off
    v[20] = 1; v[21] = 90; v[22] = 20;  // filter 1: low-pass
    v[26] = 0; v[27] = 64;
    v[28] = 0; v[29] = 64;              // distortion off
    v[32] = 4; v[33] = 60; v[34] = 90; v[35] = 64; v[36] = 50; v[37] = 127;  // env1
    v[38] = 0; v[39] = 50; v[40] = 0; v[41] = 64; v[42] = 40; v[43] = 127;   // env2
    v[44] = 0; v[47] = 64; v[50] = 0;   // lfo1
    v[51] = 0; v[54] = 64; v[57] = 0;   // lfo2
    v[58] = 1;                          // retrigger oscillator phases
    auto& c = p.channel;
    c[0] = 100;                         // volume
    c[5] = 30;                          // reverb send
    c[6] = 16;                          // delay send
    c[13] = 64; c[14] = 64;             // chorus off, no feedback
    c[15] = 20; c[16] = 24; c[17] = 64; c[18] = 20; c[19] = 64;
    c[20] = 0;                          // compressor off
    c[24] = 100; c[25] = 64; c[28] = 64;
    p.polyphony = 8;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantorelle-default-song OUTPUT\n");
        return 2;
    }
    SongImageWriter w;
    w.ticksPerQuarter = 96;
    w.tempos.push_back({0, 500000});  // 120 quarter notes a minute

    PatchRecord lead = basePatch();
    PatchRecord bass = basePatch();
    bass.voice[1] = 64 - 12;
    bass.voice[2] = 2;                  // pulse
    bass.voice[21] = 60;
    bass.polyphony = 2;
    bass.channel[5] = 5;
    PatchRecord pad = basePatch();
    pad.voice[8] = 1; pad.voice[10] = 64; pad.voice[11] = 70; pad.voice[13] = 80;  // detuned osc2
    pad.voice[32] = 40; pad.voice[36] = 80;
    pad.channel[13] = 90;               // some chorus
    pad.routes.push_back(ModRoute{kSourceLfo1, 80, 21});  // LFO 1 on filter 1 cutoff
    pad.voice[47] = 50; pad.voice[50] = 30;
    PatchRecord speech = basePatch();
    speech.voice[1] = 64 - 12;
    speech.polyphony = 4;
    w.patchBank = SongImageWriter::buildPatchBank({lead, bass, pad, speech});

    // Reverb, delay, cut filters and a gentle master compressor.
    w.globals = {67, 118, 36, 96, 90, 80, 84, 100, 44, 10, 58, 15, 126,
                 1, 1, 1, 0, 109, 12, 0, 64, 32, 0};
    w.speechTexts = {"hehlow wurld"};

    const uint32_t q = 96;
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
    const int melody[16] = {69, 72, 76, 74, 72, 69, 67, 69, 65, 69, 72, 71, 67, 71, 74, 72};
    for (int bar = 0; bar < 4; ++bar) {
        const uint32_t t = bar * 4 * q;
        for (int k : chords[bar]) {
            w.note(2, t, uint8_t(k), 70);
            w.note(2, t + 4 * q - 8, uint8_t(k), 0);
        }
        for (int beat = 0; beat < 4; ++beat) {
            const uint32_t b = t + beat * q;
            w.note(1, b, uint8_t(chords[bar][0] - 12), 100);
            w.note(1, b + q / 2, uint8_t(chords[bar][0] - 12), 0);
            w.note(0, b, uint8_t(melody[bar * 4 + beat]), 96);
            w.note(0, b + q - 12, uint8_t(melody[bar * 4 + beat]), 0);
        }
    }
    for (int s = 0; s < 2; ++s) {
        const uint32_t t = (2 + s) * 4 * q;
        w.note(15, t, 45, 90);
        w.note(15, t + 3 * q, 45, 0);
    }
    w.program(1, 0, 1);
    w.program(2, 0, 2);
    w.program(15, 0, 3);
    w.controller(0, 1, 0, 0);
    w.controller(15, 7, 4 * 4 * q + 4 * q, 127);  // a last quiet event lets the tail ring
    w.sortByTick();
    w.setEndToLastEvent();

    std::string error;
    const auto image = w.build(&error);
    if (!image) {
        std::fprintf(stderr, "vantorelle-default-song: %s\n", error.c_str());
        return 2;
    }
    const std::string part = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f || std::fwrite(image->data(), 1, image->size(), f) != image->size() || std::fclose(f) != 0 ||
        std::rename(part.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
