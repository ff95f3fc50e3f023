/*
 * Holds the sounds of a song for the plugin: the raw patch bank, the global settings, the speech
 * texts and the sounds' names, but no score. loadFile() fills it from a binary song image or a
 * text song file, image() and source() give it back as an image or in the song compiler's form,
 * and startEngine() hands it to an engine. Programs are read in place in the bank, through
 * record(). The array textPointers points into texts, so the methods that change texts end by
 * calling pointTexts(). writeStateFile() stands apart and puts a complete new file in place of an
 * old one.
 */
#include "plugin/PluginSong.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "io/InputFile.h"
#include "player/SongImage.h"
#include "player/SongImageWriter.h"
#include "synth/core/FpuGuard.h"

namespace vantorelle::plugin {

namespace {

// Far above any song: a patch bank holds at most 1 MB, speech texts 8 kB, a score some MB.
constexpr size_t kMaxFileSize = size_t(64) << 20;

// What the song player gives the speech voice for a slot the song leaves empty.
const char kEmptyText[] = " ";

// Assembles the value byte by byte, so p needs no alignment and the host's byte order does not
// matter: 01 02 00 00 gives 513. Four bytes must be readable at p.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The largest value of a parameter byte: every setting is stable from 0 to 127.
constexpr uint8_t kMaxParamValue = 127;

// Where a parsed image ends: after its speech block (or the block's size, without one).
size_t imageEnd(const uint8_t* image, size_t size, const SongView& view) {
    // Needs the view of a successful parse, since the size field is read straight after the patch
    // bank. If the bank ends at byte 1000 and the field says 24, the image ends at 1028.
    const size_t sizeField = size_t(view.patchBank - image) + view.patchBankSize;
    const size_t afterSize = sizeField + 4;
    const uint32_t speech = le32(image + sizeField);
    // Comparing with the bytes that are left avoids a sum that could overflow. A block size larger
    // than the rest gives size, so loadImage() then sees no trailing bytes.
    return speech <= size - afterSize ? afterSize + speech : size;
}

std::string outsideRange(const std::string& what, int value) {
    return what + " = " + std::to_string(value) + " is outside 0.." +
           std::to_string(kMaxParamValue);
}

}  // namespace

// textPointers is not copied, because the other song's pointers lead into the other song's
// strings. It is rebuilt from the copied texts instead.
PluginSong& PluginSong::operator=(const PluginSong& other) {
    if (this == &other) return *this;
    bank = other.bank;
    globals = other.globals;
    texts = other.texts;
    names = other.names;
    origin = other.origin;
    pointTexts();
    return *this;
}

void PluginSong::swap(PluginSong& other) {
    bank.swap(other.bank);
    std::swap(globals, other.globals);
    // The strings keep their buffers when the vectors exchange theirs.
    texts.swap(other.texts);
    names.swap(other.names);
    origin.swap(other.origin);
    pointTexts();
    other.pointTexts();
}

// Must run after every change to texts, as a reallocated vector or a changed string leaves the old
// pointers dangling. Slots beyond the last text get the one-space string, and texts beyond
// kEngineTextCount get no pointer.
void PluginSong::pointTexts() {
    for (int i = 0; i < kEngineTextCount; ++i)
        textPointers[i] = i < int(texts.size()) ? texts[i].c_str() : kEmptyText;
}

bool PluginSong::loadImage(const uint8_t* image, size_t size, std::string& error) {
    SongView view;
    ParseError parseError;
    if (!parseSongImage(image, size, view, &parseError)) {
        error = "byte " + std::to_string(parseError.offset) + ": " + parseError.message;
        return false;
    }
    const size_t end = imageEnd(image, size, view);
    if (end < size) {
        error = "byte " + std::to_string(end) + ": " + std::to_string(size - end) +
                " bytes follow the end of the song image";
        return false;
    }
    // The image is taken into a separate song and swapped in only when its check passes, so a
    // refused image leaves this song as it was.
    PluginSong loaded;
    if (!loaded.takeView(view, error)) return false;
    swap(loaded);
    return true;
}

// Copies everything out of the view, so the image may go away afterwards. The members are
// overwritten before check() runs, and a failure leaves them so; loadImage() therefore calls this
// on a temporary.
bool PluginSong::takeView(const SongView& view, std::string& error) {
    bank.assign(view.patchBank, view.patchBank + view.patchBankSize);
    origin.clear();
    names.clear();
    // A shorter globals block leaves the rest at 0, as the player pads it.
    globals.fill(0);
    std::memcpy(globals.data(), view.globals,
                view.globalsSize < globals.size() ? view.globalsSize : globals.size());
    texts.clear();
    if (view.speechBlock) {
        uint32_t count = le32(view.speechBlock);
        if (count > uint32_t(kEngineTextCount)) count = kEngineTextCount;
        for (uint32_t i = 0; i < count; ++i) texts.emplace_back(view.speechTexts[i]);
    }
    pointTexts();
    return check(error);
}

// The members are assigned only after the whole text has been read, so a failed read keeps the old
// song. The warnings are passed on either way, but of the error lines only the first.
bool PluginSong::loadSongFile(const std::string& text, const std::string& name, std::string& error,
                              std::vector<std::string>& warnings) {
    songc::SongSource song;
    songc::Diagnostics diagnostics;
    const bool read = songc::readSongFile(text, name, song, diagnostics);
    warnings = diagnostics.warnings;
    if (!read) {
        error = diagnostics.lines.empty() ? name + ": not a song file" : diagnostics.lines[0];
        return false;
    }
    bank = SongImageWriter::buildPatchBank(song.patches);
    origin.clear();
    globals = song.globals;
    texts = song.speechTexts;
    names = song.patchNames;
    pointTexts();
    return true;
}

bool PluginSong::loadFile(const std::string& path, std::string& error,
                          std::vector<std::string>& warnings, Place place) {
    warnings.clear();
    InputFile::Options options;
    options.regularOnly = true;
    options.refuseLinks = place == Place::kStateFolder;
    std::vector<uint8_t> bytes;
    if (path == "-" || !InputFile::read(path, kMaxFileSize, bytes, error, options)) {
        if (path == "-") error = "-: standard input is not a song file";
        return false;
    }
    // A song image starts with its ticks per quarter note, a small binary number; a song file
    // is text.
    const bool binary = bytes.size() >= 4 && std::memchr(bytes.data(), 0, 4) != nullptr;
    // A zero among the first four bytes marks an image: E0 01 00 00 has one, the start of a text
    // file has none. A file shorter than four bytes is taken as text.
    if (binary && !loadImage(bytes.data(), bytes.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    if (!binary && !loadSongFile(std::string(bytes.begin(), bytes.end()), path, error, warnings))
        return false;
    // Set last, because both loaders clear the origin.
    origin = path;
    return true;
}

std::vector<uint8_t> PluginSong::image() const {
    SongImageWriter writer;
    writer.globals.assign(globals.begin(), globals.end());
    writer.patchBank = bank;
    writer.speechTexts = texts;
    // Nothing in an empty score can go wrong.
    return *writer.build();
}

// Tests what the bank's own numbers claim against its real size. The loop stops before the
// polyphony byte, whose narrower range source() tests.
bool PluginSong::check(std::string& error) const {
    for (int i = 0; i < kGlobalValueCount; ++i)
        if (globals[i] > kMaxParamValue) {
            error = outsideRange("global " + std::string(songc::globalParam(i).key), globals[i]);
            return false;
        }
    const uint32_t programs = programCount();
    for (uint32_t p = 0; p < programs; ++p) {
        const uint8_t* r = record(p);
        if (!r) {
            error = "program " + std::to_string(p) + " lies outside the patch bank";
            return false;
        }
        for (int i = 0; i < kPatchPolyphony; ++i)
            if (r[i] > kMaxParamValue) {
                error = outsideRange("program " + std::to_string(p) + " parameter " +
                                         std::string(songc::patchParam(i).key),
                                     r[i]);
                return false;
            }
        // record() has already shown that the offset and the header fit, so the subtraction cannot
        // wrap. Each route takes three bytes: a count of 5 needs 15 bytes after the header.
        const uint32_t offset = PatchBank::offsetOf(bank.data(), p);
        if (bank.size() - offset < uint32_t(kPatchHeaderSize) + 3 * r[kPatchRouteCount]) {
            error = "program " + std::to_string(p) + "'s routes run past the patch bank";
            return false;
        }
    }
    return true;
}

bool PluginSong::source(songc::SongSource& song, std::string& error) const {
    song = songc::SongSource{};
    song.midi = "score.mid";
    song.globals = globals;
    // Once this passes, every record() below is non-null and its routes lie inside the bank, so
    // the loop reads without further tests. The song has been reset by then, so on failure its old
    // contents are gone.
    if (!check(error)) return false;
    const uint32_t programs = programCount();
    for (uint32_t p = 0; p < programs; ++p) {
        const uint8_t* r = record(p);
        PatchRecord patch;
        std::memcpy(patch.voice.data(), r, patch.voice.size());
        std::memcpy(patch.channel.data(), r + kPatchChannelBlock, patch.channel.size());
        patch.polyphony = r[kPatchPolyphony];
        if (patch.polyphony < 1 || patch.polyphony > songc::kMaxPolyphony) {
            error = "program " + std::to_string(p) + " polyphony " +
                    std::to_string(patch.polyphony) + " is outside 1.." +
                    std::to_string(songc::kMaxPolyphony);
            return false;
        }
        const uint32_t routes = r[kPatchRouteCount];
        for (uint32_t i = 0; i < routes; ++i) {
            const uint8_t* q = r + kPatchRoutes + 3 * i;
            patch.routes.push_back(ModRoute{q[0], q[1], q[2]});
        }
        // Patches and names are pushed in pairs to keep their indexes equal. A missing or empty
        // name becomes "program 3" for program 3.
        song.patches.push_back(std::move(patch));
        song.patchNames.push_back(
            p < names.size() && !names[p].empty() ? names[p] : "program " + std::to_string(p));
    }
    song.speechTexts = texts;
    return true;
}

// An empty name still gets its line, which keeps the later names at their program numbers when
// setNames() reads the text back.
std::string PluginSong::namesText() const {
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return out;
}

void PluginSong::setNames(std::string_view text) {
    names.clear();
    while (!text.empty()) {
        // Without a newline find() returns the largest size_t, and min() turns that into the end
        // of the text. "bass\n\nlead" gives "bass", an empty name and "lead"; a newline at the
        // very end adds no further name.
        const size_t end = std::min(text.find('\n'), text.size());
        names.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

uint32_t PluginSong::programCount() const {
    return bank.size() >= 4 ? PatchBank::countPrograms(bank.data()) : 0;
}

const uint8_t* PluginSong::record(uint32_t program) const {
    if (program >= programCount()) return nullptr;
    const uint32_t offset = PatchBank::offsetOf(bank.data(), program);
    // The offset is compared first, since the unsigned subtraction would wrap to a huge number for
    // an offset past the end. Only the header is covered here, not the routes after it.
    if (offset > bank.size() || bank.size() - offset < uint32_t(kPatchHeaderSize)) return nullptr;
    return bank.data() + offset;
}

// Where check() refuses a count that is too large, this cuts it down: a stored 5 with room for 3
// whole routes gives 3.
uint32_t PluginSong::routeCount(uint32_t program) const {
    const uint8_t* r = record(program);
    if (!r) return 0;
    const size_t room = (bank.data() + bank.size() - r - kPatchHeaderSize) / kModRouteSize;
    return std::min<uint32_t>(r[kPatchRouteCount], uint32_t(room));
}

// The cast is allowed because this overload runs only on a non-const song, whose bank is writable.
// Nothing checks the bytes written through the pointer, so the writer has to keep parameters
// within 0..127.
uint8_t* PluginSong::record(uint32_t program) {
    return const_cast<uint8_t*>(static_cast<const PluginSong*>(this)->record(program));
}

void PluginSong::startEngine(SynthEngine& engine, int32_t rate) const {
    // The host's floating-point mode (flush to zero, for instance) must not reach the set-up
    // arithmetic: it runs in the mode the song player's thread has.
    FpuGuard guard;
    engine.init(bank.data(), rate);
    engine.setGlobals(globals.data());
    engine.setSpeechTexts(textPointers.data());
}

// Passes on the settings alone, without another init(), and under the same guard as startEngine().
void PluginSong::applyGlobals(SynthEngine& engine) const {
    FpuGuard guard;
    engine.setGlobals(globals.data());
}

// The new file is made in the target's own directory because rename() works only within one file
// system. Until the rename, path keeps its old contents, and a failure before it leaves them
// untouched.
bool writeStateFile(const std::string& path, const std::string& text, std::string& error) {
    std::string temp = path + ".XXXXXX";
    // mkstemp creates the file with O_EXCL: it never opens anything that stood there before.
    const int fd = ::mkstemp(temp.data());
    auto fail = [&](const char* what, int code) {
        error = path + ": " + what + ": " + std::strerror(code);
        return false;
    };
    if (fd < 0) return fail("cannot create a new file beside it", errno);
    // mkstemp() creates the file readable by its owner only; this lets others read it too.
    bool ok = ::fchmod(fd, 0644) == 0;
    int code = ok ? 0 : errno;
    // write() may take only part of the text: after 4096 of 10000 bytes the next round starts at
    // 4096. An interrupted call is repeated, and one that writes nothing counts as an I/O error,
    // so the loop cannot spin.
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        code = ok ? 0 : n < 0 ? errno : EIO;
        done += ok ? size_t(n) : 0;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file. Each error code is saved at once, since close() and unlink() may change
    // errno.
    if (ok && ::fsync(fd) != 0) ok = false, code = errno;
    if (::close(fd) != 0 && ok) ok = false, code = errno;
    // rename replaces the name itself: a link there is replaced, not its target.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, code = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail("cannot write", code);
    }
    return true;
}

}  // namespace vantorelle::plugin
