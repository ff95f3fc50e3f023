// The web edition's module: one SongPlayer per module instance, driven by the page's script.
// The page runs three instances: the audio worklet's (Play), a worker's (Render Wave) and the
// page's own (checking a chosen song image and reading the texts). Everything the script needs
// is exported here with C names; the module imports only the two functions below and its C
// library's exit call.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data/EmbeddedSong.h"
#include "player/SongPlayer.h"
#include "player/WaveWriter.h"
#include "web/WebExports.h"

using namespace vantorelle;

extern "C" {
// Receives the next bytes of a WAV stream (the pointer is valid during the call only).
VANTORELLE_IMPORT(waveBytes) void vantorelleWaveBytes(const uint8_t* data, uint32_t size);
// Receives the fraction of the song rendered so far.
VANTORELLE_IMPORT(waveProgress) void vantorelleWaveProgress(float fraction);
}

namespace {

// The worklet's render quantum is 128 frames; larger calls are allowed up to this.
constexpr uint32_t kMaxRenderFrames = 4096;
// Song images are tens of kilobytes; the module's memory is fixed (32 MB), so a larger file is
// refused before it is copied in.
constexpr uint32_t kMaxImageBytes = 8u << 20;

SongPlayer player;
alignas(16) float outputFrames[2 * kMaxRenderFrames];
// The song image the player reads (the embedded one until the page hands in another).
std::vector<uint8_t> image;
std::string message;
// What went wrong with the last rendering's samples ("" when they stayed numbers).
std::string waveProblem;

struct PageSink final : ByteSink {
    bool write(const void* data, size_t size) override {
        vantorelleWaveBytes(static_cast<const uint8_t*>(data), static_cast<uint32_t>(size));
        return true;
    }
};

void onProgress(float fraction) {
    vantorelleWaveProgress(fraction);
}

bool openImage(const uint8_t* data, size_t size) {
    ParseError error;
    player.timeUnitsPerSecond = 1000;
    if (player.open(data, size, 44100, &error)) {
        message.clear();
        return true;
    }
    message = "invalid song image at offset " + std::to_string(error.offset) + ": " + error.message;
    return false;
}

}  // namespace

extern "C" {

// A buffer for an image of size bytes, to be filled by the page and opened with
// vantorelle_open_image; null (and a message) for more than kMaxImageBytes. Allocates; called
// before playback starts.
VANTORELLE_EXPORT uint8_t* vantorelle_image_buffer(uint32_t size) {
    if (size > kMaxImageBytes) {
        message = "not a song image: " + std::to_string(size) + " bytes, more than " +
                  std::to_string(kMaxImageBytes);
        return nullptr;
    }
    image.assign(size, 0);
    return image.data();
}

// Opens the image in the buffer; on failure the player keeps no song and
// vantorelle_message() says what is wrong.
VANTORELLE_EXPORT int32_t vantorelle_open_image() {
    return openImage(image.data(), image.size()) ? 1 : 0;
}

VANTORELLE_EXPORT int32_t vantorelle_open_embedded() {
    return openImage(kEmbeddedSong, kEmbeddedSongSize) ? 1 : 0;
}

// The last failure's message (empty after a success), NUL-terminated.
VANTORELLE_EXPORT const char* vantorelle_message() {
    return message.c_str();
}

VANTORELLE_EXPORT uint32_t vantorelle_length_ms() {
    return player.lengthMs;
}

VANTORELLE_EXPORT uint32_t vantorelle_length_frames() {
    return static_cast<uint32_t>(player.lengthFrames);
}

VANTORELLE_EXPORT void vantorelle_play() {
    player.play(0);
}

// Playback from a position in milliseconds (the worklet warms up across the song with it).
VANTORELLE_EXPORT void vantorelle_play_from(int32_t position) {
    player.play(position);
}

VANTORELLE_EXPORT void vantorelle_stop() {
    player.stop(0);
}

VANTORELLE_EXPORT int32_t vantorelle_is_playing() {
    return player.isPlaying() ? 1 : 0;
}

// Renders frames (at most kMaxRenderFrames) interleaved stereo frames into
// vantorelle_output(). Allocates nothing.
VANTORELLE_EXPORT float* vantorelle_render(uint32_t frames) {
    if (frames > kMaxRenderFrames) frames = kMaxRenderFrames;
    player.render(outputFrames, frames, 0);
    return outputFrames;
}

VANTORELLE_EXPORT float* vantorelle_output() {
    return outputFrames;
}

// The whole song as a WAV stream through waveBytes, with waveProgress after every chunk:
// 16-bit PCM, or 32-bit float samples when asFloat is set, at most maxFrames frames (negative:
// the whole song). Returns 1 when the stream is complete; the player is stopped at the song
// start afterwards.
VANTORELLE_EXPORT int32_t vantorelle_render_wave(int32_t asFloat, double maxFrames) {
    WaveOptions options;
    options.format = asFloat ? SampleFormat::Float32 : SampleFormat::Pcm16;
    if (maxFrames >= 0.0) options.maxFrames = static_cast<uint64_t>(maxFrames);
    PageSink sink;
    const bool ok = player.renderToSink(sink, &onProgress, options);
    waveProblem = player.lastNonFinite.describe(44100);
    player.stop(0);
    return ok ? 1 : 0;
}

// Where the last rendering's samples turned non-finite (NaN or infinite), "" when they did not:
// the file is complete, but from there on it holds no music.
VANTORELLE_EXPORT const char* vantorelle_wave_problem() {
    return waveProblem.c_str();
}

}  // extern "C"
