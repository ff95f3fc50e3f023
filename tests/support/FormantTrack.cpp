/*
 * Measures the second formant and the intensity of a sound by running Praat as a child process.
 * The samples and an embedded script go out as files, and the measurements come back as text on a
 * pipe, are parsed into points and can then be narrowed to the loud ones. Nothing stays in memory
 * between calls, so the caller carries paths and point lists from step to step.
 */
#include "tests/support/FormantTrack.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "player/WaveFile.h"
#include "tests/support/TestSongs.h"

namespace vantorelle::test {

namespace {

// The printed order, time, formant, intensity, must match the sscanf in trackFormants.
const char kScript[] = R"(form Track
    sentence file
endform
sound = Read from file: file$
selectObject: sound
intensity = To Intensity: 100, 0.01, "yes"
selectObject: sound
formant = To Formant (burg): 0.01, 5, 5000, 0.025, 50
n = Get number of frames
for i to n
    t = Get time from frame number: i
    f2 = Get value at time: 2, t, "hertz", "linear"
    selectObject: intensity
    db = Get value at time: t, "cubic"
    selectObject: formant
    appendInfoLine: fixed$ (t, 3), " ", fixed$ (f2, 1), " ", fixed$ (db, 1)
endfor
)";

}  // namespace

bool havePraat() {
    return std::system("praat --version > /dev/null 2>&1") == 0;
}

void writeStereoWav(const std::string& path, const std::vector<float>& stereo) {
    // The tiny floor keeps the division below defined for a silent buffer. With a peak of 0.5, a
    // sample of 0.25 becomes 0.45.
    float peak = 1e-9f;
    for (float x : stereo) peak = std::fmax(peak, std::fabs(x));
    std::vector<float> scaled(stereo.size());
    for (size_t i = 0; i < stereo.size(); ++i) scaled[i] = stereo[i] / peak * 0.9f;
    std::vector<int16_t> pcm(scaled.size());
    WaveFile::convert(scaled.data(), pcm.data(), pcm.size());
    uint8_t header[WaveFile::kHeaderSize];
    WaveFile::writeHeader(header, WaveFile::kFormatPcm, 16, uint32_t(pcm.size() * 2));
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

std::vector<FormantPoint> trackFormants(const std::string& wav) {
    const std::string script = tempPath("track.praat");
    std::ofstream(script) << kScript;
    // Error output joins the pipe too; the parse below drops lines that do not start with three
    // numbers.
    const std::string command = "praat --run '" + script + "' '" + wav + "' 2>&1";
    std::vector<FormantPoint> points;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            FormantPoint p;
            if (std::sscanf(line, "%lf %lf %lf", &p.time, &p.f2, &p.db) == 3) points.push_back(p);
        }
        pclose(pipe);
    }
    // Once started, Praat has exited by now, because pclose waits for it, so the script is no
    // longer needed.
    std::remove(script.c_str());
    return points;
}

std::vector<FormantPoint> voicedPoints(const std::vector<FormantPoint>& points, double range) {
    double loudest = -1e9;
    for (const FormantPoint& p : points)
        if (p.db == p.db) loudest = std::fmax(loudest, p.db);
    std::vector<FormantPoint> voiced;
    // The bound is strict: with the loudest point at 70 dB and a range of 20, a point at exactly
    // 50 dB is left out.
    for (const FormantPoint& p : points)
        if (p.f2 == p.f2 && p.db == p.db && p.db > loudest - range) voiced.push_back(p);
    return voiced;
}

}  // namespace vantorelle::test
