/*
 * Flattens a song's sounds into fixed-size slots and passes them from one writer to the readers by
 * trading slot numbers. publish() fills the writer's slot and swaps its number into middle_ marked
 * fresh; read() takes that slot only when the mark is set and otherwise copies the one it already
 * holds. The three numbers stay distinct, so a slot being filled is never one being copied.
 */
#include "plugin/SongMailbox.h"

#include <cstring>

namespace vantorelle::plugin {

bool SongSnapshot::store(const PluginSong& song) {
    if (song.bank.size() > sizeof bank) return false;
    bankSize = uint32_t(song.bank.size());
    std::memcpy(bank, song.bank.data(), bankSize);
    std::memcpy(globals, song.globals.data(), sizeof globals);
    uint32_t used = 0;
    for (const std::string& t : song.texts) {
        // used never passes the size of texts, so the unsigned subtraction cannot wrap.
        if (t.size() + 1 > sizeof texts - used) return false;
        std::memcpy(texts + used, t.c_str(), t.size() + 1);
        used += uint32_t(t.size() + 1);
    }
    textCount = uint32_t(song.texts.size());
    textBytes = used;
    namesBytes = 0;
    // Names past the room are left out (they are labels only): the programs keep theirs.
    for (const std::string& n : song.names) {
        if (n.size() + 1 > sizeof names - namesBytes) break;
        std::memcpy(names + namesBytes, n.data(), n.size());
        namesBytes += uint32_t(n.size());
        names[namesBytes++] = '\n';
    }
    return true;
}

void SongSnapshot::load(PluginSong& song) const {
    PluginSong out;
    out.bank.assign(bank, bank + bankSize);
    std::memcpy(out.globals.data(), globals, sizeof globals);
    const char* t = texts;
    for (uint32_t i = 0; i < textCount; ++i) {
        out.texts.emplace_back(t);
        t += out.texts.back().size() + 1;
    }
    out.setNames(std::string_view(names, namesBytes));
    song.swap(out);
}

SongMailbox::SongMailbox() : slots_(std::make_unique<SongSnapshot[]>(3)) {}

bool SongMailbox::publish(const PluginSong& song) {
    if (!slots_[writeSlot_].store(song)) return false;
    // The release half makes the filled slot visible before its number, and the slot that comes
    // back is free for the next write. After reset() the first publish stores 0 | 4 = 4 and gets 2
    // as its new slot.
    writeSlot_ = middle_.exchange(writeSlot_ | kFresh, std::memory_order_acq_rel) & kSlotMask;
    return true;
}

void SongMailbox::read(PluginSong& song) {
    std::lock_guard<std::mutex> lock(readers_);
    if (middle_.load(std::memory_order_acquire) & kFresh)
        readSlot_ = middle_.exchange(readSlot_, std::memory_order_acq_rel) & kSlotMask;
    slots_[readSlot_].load(song);
}

void SongMailbox::reset(const PluginSong& song) {
    std::lock_guard<std::mutex> lock(readers_);
    for (int i = 0; i < 3; ++i) slots_[i].store(song);
    writeSlot_ = 0;
    readSlot_ = 1;
    middle_.store(2, std::memory_order_release);
}

}  // namespace vantorelle::plugin
