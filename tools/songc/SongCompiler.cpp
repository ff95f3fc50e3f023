/*
 * Turns a song description and its MIDI score into the bytes of a song image, and turns an image
 * back into a song description plus a MIDI file. Compiling fills one RoutedScore in fixed steps:
 * classify, check the gaps, drop silent channels, summarise, and write only if no step reported an
 * error. Dumping decodes the image's tempo events and channel streams into MIDI tracks, then reads
 * globals, patches and speech texts into a SongSource. It ends by compiling its own result and
 * comparing the bytes, so both directions must keep the same defaults, limits and layout. Compile
 * errors collect in a Diagnostics so that one run can report several, while the dump stops at its
 * first error string.
 */
#include "tools/songc/SongCompiler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "io/InputFile.h"
#include "io/OutputFile.h"
#include "player/SongImage.h"
#include "tools/songc/EventRouter.h"
#include "tools/songc/RoutedScore.h"
#include "tools/songc/SungTextCheck.h"
#include "tools/songc/SustainPedal.h"

namespace vantorelle::songc {

namespace {

// The largest time step of 24 bits, 16,777,215 ticks. checkGaps refuses longer gaps and
// markEndTime bridges them, so both must use the same limit.
constexpr uint32_t kMaxDelta = 0xFFFFFF;
// The sequencer keeps sampleRate / 100 * tempo in 32 bits: 441 * tempo at 44100 Hz.
constexpr uint64_t kMaxTempo = 0xFFFFFFFFull / 441;
// The signature in force before any event sets one: 4/4 with 8 thirty-second notes to the quarter.
// classify and conductorTrack both start from these three values; if they differed, a dump would
// leave out a signature that compiling it again does not assume.
constexpr uint8_t kDefaultNumerator = 4;
constexpr uint8_t kDefaultDenominator = 4;
constexpr uint8_t kDefaultExtra = 8;

// The names stand in the order of the stream numbers, and the index is not checked: stream must be
// 0..kStreamsPerTrack - 1.
const char* streamName(int stream) {
    static const char* const kNames[kStreamsPerTrack] = {
        "note",         "program change", "pitch bend",   "controller 1", "controller 2",
        "controller 3", "controller 4",   "controller 5", "controller 6", "controller 7"};
    return kNames[stream];
}

// Gives the position prefix of a message, for example "a.mid:byte 42".
std::string at(const std::string& file, uint32_t offset) {
    return file + ":byte " + std::to_string(offset);
}

// Keeps the trailing slash so that a file name can be appended directly: "songs/a.toml" gives
// "songs/", and "a.toml" gives an empty string, which leaves the path relative to the working
// directory.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Step 1: each MIDI event becomes tempo, stream events (through the song's maps, with the
// sustain pedal folded into note ends), a drop reason or an error.
void classify(const SongSource& song, const MidiScore& score, const std::string& midiName,
              RoutedScore& routed, Diagnostics& diagnostics) {
    // A time signature makes no image event of its own. The values are held here and copied into
    // each tempo event that follows, until the next signature replaces them.
    uint8_t numerator = kDefaultNumerator, denominator = kDefaultDenominator, extra = kDefaultExtra;
    // The pedal is folded in first because the router is built from the whole event list and must
    // see the same note ends that the loop below routes. A placement error is reported once and
    // the loop still runs, so errors of single events show up in the same run.
    const std::vector<MidiEvent> events = foldSustainPedal(score.events);
    EventRouter router(song, events);
    if (!router.placementError().empty()) diagnostics.add(midiName, router.placementError());
    for (const MidiEvent& e : events) {
        switch (e.kind) {
            case MidiEvent::kTimeSignature:
                // The exponent must stay below 8 because the denominator is kept in one byte: 2^7
                // = 128 fits, 2^8 = 256 would become 0. A refused signature leaves the previous
                // one in force.
                if (e.timeSignature[1] > 7) {
                    diagnostics.add(at(midiName, e.fileOffset),
                                    "time signature denominator 2^" +
                                        std::to_string(e.timeSignature[1]) +
                                        " is too large; the exponent must be 0..7 (1..128)");
                    break;
                }
                // The third data byte, the metronome click, is not kept; the dump writes a fixed
                // 24 in its place.
                numerator = e.timeSignature[0];
                denominator = uint8_t(1u << e.timeSignature[1]);
                extra = e.timeSignature[3];
                break;
            case MidiEvent::kTempo:
                // The upper bound works out at 9,739,154: times 441 that is 4,294,966,914, which
                // still fits 32 bits, and one more would not.
                if (e.tempo == 0 || e.tempo > kMaxTempo) {
                    diagnostics.add(
                        at(midiName, e.fileOffset),
                        "tempo of " + std::to_string(e.tempo) +
                            " microseconds per quarter note is outside 1.." +
                            std::to_string(kMaxTempo) +
                            " (slower than 6.2 quarter notes a minute does not fit the player)");
                    break;
                }
                // The tick is stored twice: in 32 bits for the image and in full width for
                // checkGaps, which must measure the gap before anything is cut off.
                routed.tempos.push_back({{uint32_t(e.tick), e.tempo, numerator, denominator, extra},
                                         e.tick,
                                         e.fileOffset});
                break;
            case MidiEvent::kOtherMeta:
                // The reader leaves an SMPTE file's tempo events as other meta events.
                routed.drop(e.metaType == 0x51 ? "tempo event of SMPTE time"
                                               : "meta event (names, markers, …)");
                break;
            case MidiEvent::kSysEx:
                routed.drop("system exclusive");
                break;
            case MidiEvent::kChannel: {
                // The router puts its results, events and drops alike, straight into routed; a
                // non-empty return is an error to report at this event's position.
                const std::string error = router.route(e, routed);
                if (!error.empty()) diagnostics.add(at(midiName, e.fileOffset), error);
                break;
            }
        }
    }
}

// Step 2: successive events of one stream (and successive tempo events) may lie at most 2^24 - 1
// ticks apart; events that do not are reported and left out.
void checkGaps(const std::string& midiName, RoutedScore& routed, Diagnostics& diagnostics) {
    auto gapMessage = [](const std::string& what, uint64_t tick, uint64_t gap) {
        return what + " at tick " + std::to_string(tick) + " lies " + std::to_string(gap) +
               " ticks after the previous one; the gap must be at most " +
               std::to_string(kMaxDelta) + " ticks";
    };
    // Starting at 0 makes the first event's distance from the start of the song count as a gap
    // too. The subtraction is unsigned, so the events must be in time order.
    uint64_t lastTempoTick = 0;
    std::erase_if(routed.tempos, [&](const RoutedTempo& t) {
        if (t.tick - lastTempoTick > kMaxDelta) {
            diagnostics.add(at(midiName, t.fileOffset),
                            gapMessage("tempo event", t.tick, t.tick - lastTempoTick));
            return true;
        }
        // Moves on for kept events only. With one kept at tick 100, events at 20,000,000 and
        // 20,000,100 are both measured from 100, and both are reported.
        lastTempoTick = t.tick;
        return false;
    });
    // Each stream of each channel stores its own deltas, so a busy controller does not shorten the
    // gap between two notes of the same channel.
    uint64_t lastTick[kTrackCount][kStreamsPerTrack] = {};
    std::erase_if(routed.events, [&](const RoutedEvent& e) {
        uint64_t& last = lastTick[e.channel][e.stream];
        if (e.tick - last > kMaxDelta) {
            diagnostics.add(
                at(midiName, e.fileOffset),
                gapMessage("channel " + std::to_string(e.channel + 1) + " " + streamName(e.stream),
                           e.tick, e.tick - last));
            return true;
        }
        last = e.tick;
        return false;
    });
}

// Step 3: a channel without notes has no streams in the image.
void dropChannelsWithoutNotes(RoutedScore& routed) {
    // Counting comes before erasing, since the counts feed the summary. Note releases lie in the
    // note stream too and also mark a channel as having notes.
    bool hasNotes[kTrackCount] = {};
    uint32_t others[kTrackCount] = {};
    for (const RoutedEvent& e : routed.events) {
        if (e.stream == kNoteStream)
            hasNotes[e.channel] = true;
        else
            ++others[e.channel];
    }
    for (int ch = 0; ch < kTrackCount; ++ch) {
        // A channel with no events at all is passed over, so the message lists just the channels
        // that lose something.
        if (hasNotes[ch] || !others[ch]) continue;
        DropCount& d = routed.dropped[kSilentChannelReason];
        // The count is added directly because the drop() overload that takes a detail counts one
        // event at a time. Channels are shown from 1, so engine channel 15 is listed as 16.
        d.count += others[ch];
        d.detailLabel = "channels";
        d.details.insert(ch + 1);
    }
    std::erase_if(routed.events, [&](const RoutedEvent& e) { return !hasNotes[e.channel]; });
}

// Step 4: one line saying what was dropped, empty if nothing was.
std::string summary(const std::string& midiName, const RoutedScore& routed) {
    // Reasons and details come out sorted because they live in a map and a set. Five events on
    // silent channels 3 and 7 plus two system exclusives read "dropped 7 events the player does
    // not use: event on channels without notes x5 (channels 3, 7), system exclusive x2".
    uint32_t total = 0;
    std::string parts;
    for (const auto& [what, d] : routed.dropped) {
        total += d.count;
        parts += (parts.empty() ? "" : ", ") + what + " x" + std::to_string(d.count);
        if (d.details.empty()) continue;
        std::string list;
        for (int x : d.details) list += (list.empty() ? "" : ", ") + std::to_string(x);
        parts += " (" + d.detailLabel + " " + list + ")";
    }
    if (!total) return {};
    return midiName + ": dropped " + std::to_string(total) + (total == 1 ? " event" : " events") +
           " the player does not use: " + parts;
}

// Playback ends at the last event at or before endTime: an endTime past the last event would
// cut every tail there. A pitch bend at endTime, which changes nothing in the engine, makes the
// player render up to it. It goes on the lowest channel that plays, repeating the bend value in
// force (the centre if there is none), with more of them where the gap would not fit a delta.
// A song without notes has nothing to ring and is left as it is: the sequencer reads only the
// channels that have notes.
void markEndTime(SongImageWriter& writer) {
    int channel = 0;
    while (channel < kTrackCount && writer.streams[channel][kNoteStream].empty()) ++channel;
    if (channel == kTrackCount) return;
    std::vector<SongImageWriter::Event>& bends = writer.streams[channel][kPitchBendStream];
    uint32_t tick = 0;
    // The centre of a 14-bit bend: high part 64 and low part 0 make 64 * 128 = 8192. The first gap
    // counts from tick 0 if the channel has no bends.
    uint8_t low = 0, high = 64;
    if (!bends.empty()) {
        tick = bends.back().tick;
        low = bends.back().value1;
        high = bends.back().value2;
    }
    // Fills the distance with steps of the largest delta. From tick 0 to an end at 40,000,000,
    // bends go to 16,777,215 and 33,554,430, which leaves 6,445,570 for the last one. The unsigned
    // subtraction needs an endTime no earlier than the last bend; write() calls this only when
    // that holds.
    while (writer.endTime - tick > kMaxDelta) {
        tick += kMaxDelta;
        bends.push_back({tick, low, high});
    }
    bends.push_back({writer.endTime, low, high});
}

// Step 5: the image.
std::optional<std::vector<uint8_t>> write(const SongSource& song, const MidiScore& score,
                                          const RoutedScore& routed, std::string& error) {
    SongImageWriter writer;
    writer.ticksPerQuarter = score.division;
    for (const RoutedTempo& t : routed.tempos) writer.tempos.push_back(t.event);
    // The routed events are in time order, so appending keeps each stream in time order as well.
    // The second value is forced to 0 except for notes and pitch bends.
    for (const RoutedEvent& e : routed.events)
        writer.streams[e.channel][e.stream].push_back(
            {uint32_t(e.tick), e.value1,
             e.stream == kNoteStream || e.stream == kPitchBendStream ? e.value2 : uint8_t(0)});
    // Must follow the filling of the streams, since it takes the end from the events present. A
    // song that sets its own end time overrides it below.
    writer.setEndToLastEvent();
    if (song.endTime) {
        uint32_t last = writer.endTime;
        // Tempo events count as well, so a marker is added just when the requested end lies beyond
        // everything in the score. With the last event at 9600, an end of 12000 gets a bend at
        // 12000; an end of 9600 or less is stored without one.
        for (const RoutedTempo& t : routed.tempos) last = std::max(last, uint32_t(t.tick));
        writer.endTime = *song.endTime;
        if (writer.endTime > last) markEndTime(writer);
    }
    writer.globals.assign(song.globals.begin(), song.globals.end());
    writer.patchBank = SongImageWriter::buildPatchBank(song.patches);
    writer.speechTexts = song.speechTexts;
    return writer.build(&error);
}

}  // namespace

// Returns true and replaces image only on success; on failure image keeps its old content. notes
// may be null, and is filled even when the compile then fails.
bool compileSong(const SongSource& song, const MidiScore& score, const std::string& midiName,
                 std::vector<uint8_t>& image, Diagnostics& diagnostics, std::string* notes) {
    // Errors are judged by growth of the list, so lines the caller had already collected do not
    // fail this song.
    const size_t errorsBefore = diagnostics.lines.size();
    RoutedScore routed;
    classify(song, score, midiName, routed, diagnostics);
    checkGaps(midiName, routed, diagnostics);
    // Has to run before summary(), because it adds its own entry to the drop counts.
    dropChannelsWithoutNotes(routed);
    if (notes) *notes = summary(midiName, routed);
    if (diagnostics.lines.size() != errorsBefore) return false;
    std::string error;
    auto built = write(song, score, routed, error);
    if (!built) {
        diagnostics.add(midiName, error);
        return false;
    }
    image = std::move(*built);
    return true;
}

// Refuses to read beyond kMaxInputSize; on failure the reason is in error.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    return InputFile::read(path, kMaxInputSize, bytes, error);
}

// The chain stops at the first failure, so commit() is reached only after the whole block was
// written. error is left untouched on success.
bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
    OutputFile out;
    const bool ok = out.open(path) && out.write(data, size) && out.commit();
    if (!ok) error = out.error();
    return ok;
}

// Returns 0 when the image was built, 1 when an input could not be read (ioFailure is then set
// too), and 2 when an input is wrong or is the output file itself.
int compileFiles(const std::string& songPath, const std::optional<std::string>& midiOverride,
                 std::vector<uint8_t>& image, Diagnostics& diagnostics, std::string* notes,
                 Phonemizer* phonemizer, const std::string& output) {
    // Keeps the output from replacing one of its own inputs. An empty output switches the test
    // off. The song is tested before it is read, but the MIDI file can be tested only once the
    // song has named it.
    auto isOutput = [&](const std::string& input) {
        if (output.empty() || !InputFile::sameFile(input, output)) return false;
        diagnostics.lines.push_back(InputFile::sameFileMessage(input, output));
        return true;
    };
    if (isOutput(songPath)) return 2;
    std::vector<uint8_t> text;
    std::string error;
    if (!readWholeFile(songPath, text, error)) {
        diagnostics.lines.push_back(error);
        diagnostics.ioFailure = true;
        return 1;
    }
    SongSource song;
    if (!readSongFile(std::string(text.begin(), text.end()), songPath, song, diagnostics,
                      phonemizer))
        return 2;
    // A path given by the caller is taken as it stands, while one from the song file counts from
    // that file's directory: "a.mid" in "songs/a.toml" becomes "songs/a.mid". Absolute paths are
    // kept, and an empty one stays empty rather than turning into the bare directory.
    std::string midiPath = midiOverride ? *midiOverride : song.midi;
    if (!midiOverride && !midiPath.empty() && midiPath[0] != '/')
        midiPath = directoryOf(songPath) + midiPath;
    if (isOutput(midiPath)) return 2;
    std::vector<uint8_t> midi;
    if (!readWholeFile(midiPath, midi, error)) {
        diagnostics.lines.push_back(error);
        diagnostics.ioFailure = true;
        return 1;
    }
    MidiScore score;
    MidiError midiError;
    if (!readMidiFile(midi.data(), midi.size(), score, midiError)) {
        diagnostics.add(at(midiPath, uint32_t(midiError.offset)), midiError.message);
        return 2;
    }
    if (!compileSong(song, score, midiPath, image, diagnostics, notes)) return 2;
    // Runs last because it needs the finished image. What it reports does not change the return
    // value.
    checkSungTexts(song, image, diagnostics);
    return 0;
}

namespace {

// Dump step 1: the image parses and its division fits a MIDI file.
bool parseImage(const uint8_t* image, size_t size, SongView& view, std::string& error) {
    ParseError parseError;
    if (!parseSongImage(image, size, view, &parseError)) {
        error = "byte " + std::to_string(parseError.offset) + ": " + parseError.message;
        return false;
    }
    // The top bit of a MIDI division marks SMPTE time, so quarter-note divisions have 15 bits, and
    // 0 would give no time base.
    if (view.ticksPerQuarter == 0 || view.ticksPerQuarter > 0x7FFF) {
        error = "ticksPerQuarter " + std::to_string(view.ticksPerQuarter) +
                " does not fit a MIDI file's division (1..32767)";
        return false;
    }
    return true;
}

// The length is written as a single byte, which is valid MIDI up to 127 data bytes; the calls here
// pass three or four. The delta time is not part of the result.
std::vector<uint8_t> metaEvent(uint8_t type, std::initializer_list<uint8_t> data) {
    std::vector<uint8_t> bytes;
    bytes.reserve(3 + data.size());
    bytes.push_back(0xFF);
    bytes.push_back(type);
    bytes.push_back(uint8_t(data.size()));
    for (uint8_t b : data) bytes.push_back(b);
    return bytes;
}

// Dump step 2: the conductor track, tempo events with a time signature event wherever the
// signature in force changes.
bool conductorTrack(const SongView& view, MidiTrackOut& track, std::string& error) {
    const uint32_t g = view.globalEventCount;
    uint32_t tick = 0;
    uint8_t numerator = kDefaultNumerator, denominator = kDefaultDenominator, extra = kDefaultExtra;
    for (uint32_t i = 0; i < g; ++i) {
        const GlobalEvent event = SongImageCodec::decodeGlobalEvent(view.globalEvents, g, i);
        tick += event.tick;  // the delta time
        const uint32_t tempo = event.microsPerQuarter;
        const uint8_t num = event.numerator, den = event.denominator, ext = event.extra;
        if (tempo == 0 || tempo > kMaxTempo) {
            error = "tempo event " + std::to_string(i) + " has tempo " + std::to_string(tempo) +
                    ", outside 1.." + std::to_string(kMaxTempo);
            return false;
        }
        // An image that starts in the default signature therefore gets no signature event, and
        // compiling the dump assumes the same one.
        if (num != numerator || den != denominator || ext != extra) {
            int exponent = 0;
            while (exponent < 8 && (1u << exponent) != den) ++exponent;
            // The search ends at 8 if no power matches: a denominator of 8 gives exponent 3, while
            // 0 and 6 are refused.
            if (exponent == 8) {
                error = "tempo event " + std::to_string(i) + " has time signature denominator " +
                        std::to_string(den) + ", not a power of two 1..128";
                return false;
            }
            // Pushed ahead of the tempo event of the same tick, since classify gives a signature
            // only to the tempo events after it.
            track.events.push_back({tick, metaEvent(0x58, {num, uint8_t(exponent), 24, ext})});
            numerator = num;
            denominator = den;
            extra = ext;
        }
        // Three bytes, high one first: 500,000 is 07 A1 20. The check against kMaxTempo above also
        // ensures that the value fits 24 bits.
        track.events.push_back(
            {tick, metaEvent(0x51, {uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)})});
    }
    return true;
}

// Decodes one plane-coded stream into events at absolute ticks.
bool decodeStream(const EventStream& stream, int recordSize,
                  std::vector<SongImageWriter::Event>& out, std::string& error, const char* what) {
    size_t bad = 0;
    // Events are appended to out, so only those from here on are checked, and the index in the
    // message counts from the start of this stream.
    const size_t first = out.size();
    if (!SongImageCodec::decodeStream(stream.data, stream.count, recordSize, out, &bad)) {
        error = std::string(what) + ": event time exceeds 2^32 - 1 ticks";
        return false;
    }
    for (size_t i = first; i < out.size(); ++i)
        for (const uint8_t value : {out[i].value1, out[i].value2})
            if (value > 127) {
                error = std::string(what) + ": event " + std::to_string(i - first) +
                        " carries the value " + std::to_string(value) +
                        ", which a MIDI file cannot hold (0..127)";
                return false;
            }
    return true;
}

// Where a stream's events go among events at one tick: program, controllers (in stream order),
// pitch bend, notes.
int streamRank(int stream) {
    // At one tick a note should find its program, controllers and bend already set. Bend and notes
    // get ranks above the highest stream number, so they sort behind the controllers, which keep
    // their stream number as rank.
    if (stream == kProgramStream) return 0;
    if (stream == kPitchBendStream) return kStreamsPerTrack;
    if (stream == kNoteStream) return kStreamsPerTrack + 1;
    return stream;
}

// The MIDI message of one stream event on channel ch (0..15).
std::vector<uint8_t> channelMessage(int stream, int ch, const SongImageWriter::Event& e) {
    // Velocity 0 means a release and is written as a real note-off. The channel fills the low four
    // bits of the status byte: key 60 at velocity 100 on channel index 2 becomes 92 3C 64.
    if (stream == kNoteStream)
        return e.value2 ? std::vector<uint8_t>{uint8_t(0x90 | ch), e.value1, e.value2}
                        : std::vector<uint8_t>{uint8_t(0x80 | ch), e.value1, 0};
    if (stream == kProgramStream) return {uint8_t(0xC0 | ch), e.value1};
    if (stream == kPitchBendStream) return {uint8_t(0xE0 | ch), e.value1, e.value2};
    // The controller number follows from the stream: the first controller stream is controller 1,
    // the seventh controller 7.
    return {uint8_t(0xB0 | ch), uint8_t(stream - kFirstControllerStream + 1), e.value1};
}

// What the channel tracks tell the later steps.
struct ScoreExtent {
    // Tempo events are not counted; dumpImage compares this tick with the image's end time.
    uint32_t lastEvent = 0;      // tick of the last channel event
    // Stays 0 if no program change occurs, so the bank must hold at least program 0.
    uint8_t highestProgram = 0;  // highest program a program change selects
};

// Dump step 3, for one channel: its streams merged into one track in the order streamRank gives.
bool channelTrack(const ChannelTrack& track, int ch, MidiTrackOut& out, ScoreExtent& extent,
                  std::string& error) {
    struct Item {
        uint32_t tick;
        int rank;
        // Position within its own stream. std::sort may swap equal elements; without this last
        // key, a release and a new strike of the same key at one tick could change places.
        uint32_t index;
        std::vector<uint8_t> bytes;
    };
    std::vector<Item> items;
    for (int s = 0; s < kStreamsPerTrack; ++s) {
        std::vector<SongImageWriter::Event> events;
        const std::string what = "channel " + std::to_string(ch + 1) + " " + streamName(s);
        if (!decodeStream(track.streams[s], streamRecordSize(s), events, error, what.c_str()))
            return false;
        for (uint32_t i = 0; i < events.size(); ++i) {
            const SongImageWriter::Event& e = events[i];
            if (s == kProgramStream)
                extent.highestProgram = std::max(extent.highestProgram, e.value1);
            items.push_back({e.tick, streamRank(s), i, channelMessage(s, ch, e)});
            extent.lastEvent = std::max(extent.lastEvent, e.tick);
        }
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.index < b.index;
    });
    for (Item& item : items) out.events.push_back({item.tick, std::move(item.bytes)});
    return true;
}

// Dump step 3: one track per channel with notes (the compiler leaves no streams on the others).
bool channelTracks(const SongView& view, std::vector<MidiTrackOut>& tracks, ScoreExtent& extent,
                   std::string& error) {
    for (int ch = 0; ch < kTrackCount; ++ch) {
        // Anything on a channel without notes would be dropped on compiling again, so it is not
        // written; an image that does hold such data is left to the final byte comparison.
        if (view.tracks[ch].streams[kNoteStream].count == 0) continue;
        MidiTrackOut out;
        if (!channelTrack(view.tracks[ch], ch, out, extent, error)) return false;
        tracks.push_back(std::move(out));
    }
    return true;
}

// Dump step 4: the global parameters, one byte each.
bool readGlobals(const SongView& view, SongSource& song, std::string& error) {
    // The size must match exactly, because the loop reads kGlobalParamCount bytes without a
    // further bounds check.
    if (view.globalsSize != uint32_t(kGlobalParamCount)) {
        error = "globals block of " + std::to_string(view.globalsSize) + " bytes; a song file " +
                "holds exactly " + std::to_string(kGlobalParamCount);
        return false;
    }
    for (int i = 0; i < kGlobalParamCount; ++i) {
        if (view.globals[i] > 127) {
            error = std::string("global ") + std::string(globalParam(i).key) + " = " +
                    std::to_string(view.globals[i]) + " is outside 0..127";
            return false;
        }
        song.globals[i] = view.globals[i];
    }
    return true;
}

// Reads byte by byte, so neither the alignment of p nor the host's byte order matters. Four bytes
// must be readable at p.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Dump step 5, for one program: the record at offset in the bank (bankSize bytes).
bool readPatch(const uint8_t* bank, uint32_t bankSize, uint32_t p, uint32_t offset,
               PatchRecord& patch, std::string& error) {
    // The offset is compared first so that the unsigned subtraction cannot wrap around. The fixed
    // header must fit before the route count inside it can be read.
    if (offset > bankSize || bankSize - offset < uint32_t(kPatchHeaderSize)) {
        error = "patch " + std::to_string(p) + " lies outside the patch bank";
        return false;
    }
    const uint8_t* r = bank + offset;
    // The parameters lie back to back: voice parameters first, then channel parameters up to the
    // polyphony byte.
    std::copy(r, r + kVoiceParamCount, patch.voice.begin());
    std::copy(r + kVoiceParamCount, r + kPatchPolyphony, patch.channel.begin());
    patch.polyphony = r[kPatchPolyphony];
    const uint32_t routes = r[kPatchRouteCount];
    // Each route takes three bytes after the header, so the record's full length is known only
    // once the count has been read.
    if (bankSize - offset < uint32_t(kPatchHeaderSize) + 3 * routes) {
        error = "patch " + std::to_string(p) + "'s routes run past the patch bank";
        return false;
    }
    for (int i = 0; i < kPatchPolyphony; ++i)
        if (r[i] > 127) {
            error = "patch " + std::to_string(p) + " parameter " + std::string(patchParam(i).key) +
                    " = " + std::to_string(r[i]) + " is outside 0..127";
            return false;
        }
    if (patch.polyphony < 1 || patch.polyphony > kMaxPolyphony) {
        error = "patch " + std::to_string(p) + " polyphony " + std::to_string(patch.polyphony) +
                " is outside 1.." + std::to_string(kMaxPolyphony);
        return false;
    }
    for (uint32_t i = 0; i < routes; ++i) {
        const uint8_t* q = r + kPatchRoutes + 3 * i;
        // Routes are appended, so patch must come in without any.
        patch.routes.push_back(ModRoute{q[0], q[1], q[2]});
    }
    return true;
}

// Dump step 5: the patch bank, which must be in the compiler's own layout and hold every
// program the score selects.
bool readPatches(const SongView& view, const ScoreExtent& extent, SongSource& song,
                 std::string& error) {
    const uint8_t* bank = view.patchBank;
    const uint32_t bankSize = view.patchBankSize;
    if (bankSize < 4) {
        error = "the patch bank is empty";
        return false;
    }
    const uint32_t first = le32(bank);
    // The table holds one 4-byte offset per program and the first record follows it directly, so
    // the first offset also gives the number of programs: 16 means four. The bound by bankSize
    // keeps the table reads in the loop inside the bank.
    if (first % 4 != 0 || first == 0 || first > bankSize || first / 4 > uint32_t(kMaxPrograms)) {
        error = "patch bank offset table is not one a song file produces";
        return false;
    }
    const uint32_t programs = first / 4;
    for (uint32_t p = 0; p < programs; ++p) {
        PatchRecord patch;
        if (!readPatch(bank, bankSize, p, le32(bank + 4 * p), patch, error)) return false;
        song.patches.push_back(std::move(patch));
        // The bank stores no names, so numbered ones are made up, one for each patch and in the
        // same order.
        song.patchNames.push_back("program " + std::to_string(p));
    }
    if (extent.highestProgram >= programs) {
        error = "the score selects program " + std::to_string(extent.highestProgram) +
                " but the bank holds " + std::to_string(programs);
        return false;
    }
    // The checks above accept records at other places than the compiler would put them; building
    // the bank again and comparing it byte by byte reveals that. The size is compared first so
    // that std::equal stays inside the bank.
    const std::vector<uint8_t> rebuilt = SongImageWriter::buildPatchBank(song.patches);
    if (rebuilt.size() != bankSize || !std::equal(rebuilt.begin(), rebuilt.end(), bank)) {
        error = "the patch bank's layout is not the one the compiler writes";
        return false;
    }
    return true;
}

// Dump step 6: the speech texts, if the image has a block the player reads.
bool readSpeechTexts(const SongView& view, SongSource& song, std::string& error) {
    // Three cases: a block within the limit is read, a size of 0 means no texts, and any other
    // block is refused. The count is checked before the texts are fetched.
    if (view.speechSize > 0 && view.speechSize < kSpeechBlockLimit && view.speechBlock) {
        const uint32_t count = SongImageCodec::speechTextCount(view.speechBlock);
        if (count > uint32_t(kMaxSpeechTexts)) {
            error = "the speech block holds " + std::to_string(count) +
                    " texts; a song file holds " + "at most " + std::to_string(kMaxSpeechTexts);
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) song.speechTexts.push_back(view.speechTexts[i]);
        if (count == 0) {
            error = "the speech block holds no texts; a song file without texts has no block";
            return false;
        }
    } else if (view.speechSize != 0) {
        error = "speech block of " + std::to_string(view.speechSize) +
                " bytes, which the player skips; a song file cannot express it";
        return false;
    }
    return true;
}

// Dump step 7: the dump is only good if it compiles back to the same bytes.
bool recompilesToImage(const uint8_t* image, size_t size, const SongSource& song,
                       const std::vector<uint8_t>& midi, std::string& error) {
    MidiScore score;
    MidiError midiError;
    if (!readMidiFile(midi.data(), midi.size(), score, midiError)) {
        error = "internal: the written MIDI file does not read back: " + midiError.message;
        return false;
    }
    Diagnostics diagnostics;
    SongSource reread;
    std::vector<uint8_t> again;
    // The song goes through its written text, not straight from memory, so a value that the text
    // form cannot carry is noticed as well. Of the collected diagnostics only the first is passed
    // on.
    if (!readSongFile(writeSongFile(song), "song.toml", reread, diagnostics) ||
        !compileSong(reread, score, song.midi, again, diagnostics, nullptr)) {
        error = "the image cannot be expressed as a song file: " +
                (diagnostics.lines.empty() ? std::string() : diagnostics.lines[0]);
        return false;
    }
    if (again.size() != size || !std::equal(again.begin(), again.end(), image)) {
        // Finds the first difference for the message. If one image is just the beginning of the
        // other, this is the shorter length: 96 equal bytes out of 100 report byte 96.
        size_t offset = 0;
        while (offset < size && offset < again.size() && again[offset] == image[offset]) ++offset;
        error =
            "the image cannot be expressed as a song file: it differs from its recompiled "
            "form at byte " +
            std::to_string(offset);
        return false;
    }
    return true;
}

}  // namespace

// song and midi are usable only if this returns true; a failure can leave them partly filled.
bool dumpImage(const uint8_t* image, size_t size, SongSource& song, std::vector<uint8_t>& midi,
               std::string& error) {
    SongView view;
    if (!parseImage(image, size, view, error)) return false;
    // The later steps append patches, names and texts, so old content has to go first.
    song = SongSource{};
    song.midi = "score.mid";
    // Track 0 is reserved for tempo and signatures; the channel tracks are appended behind it.
    std::vector<MidiTrackOut> tracks(1);
    ScoreExtent extent;
    if (!conductorTrack(view, tracks[0], error) || !channelTracks(view, tracks, extent, error))
        return false;
    // An end at the last channel event is what the compiler sets by itself, so it is not written
    // out. A marker bend from an earlier compile counts as such an event and travels in the MIDI
    // file.
    if (view.endTime != extent.lastEvent) song.endTime = view.endTime;
    // Without speech texts the compiler would move channel 16's notes off the speech carrier.
    if (view.tracks[kSpeechCarrier].streams[kNoteStream].count != 0 &&
        (view.speechSize == 0 || view.speechSize >= kSpeechBlockLimit))
        song.maps.channels[kSpeechCarrier].channel = uint8_t(kSpeechCarrier);
    // The cast loses nothing, since parseImage has limited the division to 32767.
    midi = writeMidiFile(uint16_t(view.ticksPerQuarter), tracks);
    // The order matters: readPatches needs the highest program found by channelTracks, and the
    // comparison comes last because it compiles the completed song and MIDI file.
    return readGlobals(view, song, error) && readPatches(view, extent, song, error) &&
           readSpeechTexts(view, song, error) && recompilesToImage(image, size, song, midi, error);
}

}  // namespace vantorelle::songc
