// The sound stream against a fake device: ring and cursor arithmetic, conversion, open and close.
#include "output/SoundStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantorelle {
namespace {

using Result = SoundDevice::Result;

// A device with a real ring whose play cursor the test sets. It logs every call.
class FakeDevice final : public SoundDevice {
  public:
    // Names of the open steps, in the order the stream takes them.
    enum Step { kOpenDevice, kCreateRing, kLockAll, kUnlockAll, kPlay, kNoFailure };

    // Picks the one open step that fails. It is set before open(); the default lets every step
    // succeed.
    Step failAt = kNoFailure;
    // Atomic because a test moves it while the stream's worker may be reading it through
    // position().
    std::atomic<uint32_t> cursor{0};
    // Each lost report uses up one count, so a value of 2 gives two losses and then a good read.
    std::atomic<int> lostPositions{0};  // position() reports a lost device this many times
    std::atomic<int> lostLocks{0};      // lock() reports a lost device this many times
    std::atomic<bool> lockErrors{false};
    // Starts as 0xEE rather than zero, so a test can tell that open() really cleared every byte.
    std::vector<uint8_t> ring = std::vector<uint8_t>(SoundStream::kRingBytes, 0xEE);

    struct Lock {
        uint32_t offset, bytes;
    };

    bool openDevice() override { return record("openDevice", failAt != kOpenDevice); }
    // Only notes what was asked for; the ring keeps the size it was constructed with.
    bool createRing(uint32_t bytes, const PcmFormat& format) override {
        ringBytes = bytes;
        ringFormat = format;
        return record("createRing", failAt != kCreateRing);
    }
    // Failures are tested in a fixed order: the whole-ring lock of open, then a pending loss, then
    // a plain error. Only a granted lock reaches `locks`, while `calls` has every attempt. A
    // region past the end is split: offset 64992 with 1536 bytes leaves a tail of 544, so the
    // second part is 992 bytes from the ring's start. A region ending exactly at the end has a
    // null second part.
    Result lock(uint32_t offset, uint32_t bytes, RingRegions& r) override {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("lock");
        // Matching on offset and size limits this failure to the clearing lock. A pass never asks
        // for the whole ring, since it stops at least one cell short.
        if (offset == 0 && bytes == ring.size() && failAt == kLockAll) return Result::kError;
        if (lostLocks > 0) {
            --lostLocks;
            return Result::kLost;
        }
        if (lockErrors) return Result::kError;
        locks.push_back({offset, bytes});
        const uint32_t tail = uint32_t(ring.size()) - offset;
        r.first = ring.data() + offset;
        r.firstBytes = std::min(bytes, tail);
        r.second = bytes > tail ? ring.data() : nullptr;
        r.secondBytes = bytes > tail ? bytes - tail : 0;
        return Result::kOk;
    }
    // The regions point straight into `ring`, so there is nothing to copy back and the argument is
    // ignored.
    Result unlock(const RingRegions&) override {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("unlock");
        return failAt == kUnlockAll ? Result::kError : Result::kOk;
    }
    bool play() override { return record("play", failAt != kPlay); }
    // On a loss the output cursor is left unwritten, so the caller must not use it.
    Result position(uint32_t& playCursor) override {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back("position");
        if (lostPositions > 0) {
            --lostPositions;
            return Result::kLost;
        }
        playCursor = cursor;
        return Result::kOk;
    }
    // Succeeds without touching the loss counters, so a device set to lose twice is still lost
    // after the first restore.
    bool restore() override { return record("restore", true); }
    void releaseRing() override { record("releaseRing", true); }
    void closeDevice() override { record("closeDevice", true); }

    // Keeps the order of the calls, which lets a test compare sequences while leaving out calls it
    // does not care about, such as the worker's polling.
    std::vector<std::string> callsNamed(const std::vector<std::string>& names) {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        for (const auto& c : calls)
            for (const auto& n : names)
                if (c == n) out.push_back(c);
        return out;
    }
    int count(const std::string& name) { return int(callsNamed({name}).size()); }
    // Empties both logs but leaves the ring contents, the cursor and the failure settings as they
    // are.
    void clearLog() {
        std::lock_guard<std::mutex> g(mutex);
        calls.clear();
        locks.clear();
    }

    // Guards `calls` and `locks` against the worker. It is not recursive, so a method that already
    // holds it must push to `calls` directly instead of going through record().
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Lock> locks;
    uint32_t ringBytes = 0;
    PcmFormat ringFormat{};

  private:
    // Logs the call before returning the outcome, so a failed step appears in the log as well.
    bool record(const char* name, bool result) {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(name);
        return result;
    }
};

// Fills with a ramp that continues across calls, so every frame of the stream is recognisable.
struct RampSource {
    std::vector<uint32_t> frameCounts;
    // Counts samples, not frames: a frame takes two, one for each channel.
    uint32_t next = 0;

    // Runs from -10000 to 10000 and repeats after 20001 samples. Dividing by 32768 makes each
    // value convert back to its exact integer at full scale. The ring holds 32768 samples, not a
    // multiple of the period, so data from the previous lap differs from what belongs there now.
    // The cast to int comes before the subtraction because an unsigned result would wrap below
    // zero.
    static float value(uint32_t sample) { return float(int(sample % 20001) - 10000) / 32768.0f; }
    static void fill(void* self, float* buffer, uint32_t frames) {
        auto* s = static_cast<RampSource*>(self);
        s->frameCounts.push_back(frames);
        for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = value(s->next++);
    }
};

// All tests share it, so each one that opens it must close it before the next test starts.
SoundStream stream;  // the record is large: static storage, as in the program

// Wraps the offset round the ring and copies bytes, which avoids an unaligned read. The offset
// must be even so that both bytes lie inside the ring.
int16_t ringSample(const FakeDevice& d, uint32_t byteOffset) {
    int16_t v;
    std::memcpy(&v, d.ring.data() + (byteOffset % d.ring.size()), 2);
    return v;
}

class SoundStreamPass : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument is false because these tests call pass() themselves and need exact
        // call counts. The log is cleared next so that the lock and unlock made by open are not
        // counted.
        ASSERT_TRUE(stream.open(&RampSource::fill, &source, device, false));
        device.clearLog();
    }
    // The stream is static and holds pointers to this fixture's device and source, so it must be
    // closed before they are destroyed.
    void TearDown() override { stream.close(); }

    // Moves the cursor and runs one pass.
    void passAt(uint32_t cursor) {
        device.cursor = cursor;
        stream.pass();
    }

    FakeDevice device;
    RampSource source;
};

// The limit is 32600 on both sides, not the 16-bit range. Ties go to the even neighbour: 1.5 and
// 2.5 both give 2, and -3.5 gives -4. The limit applies after scaling, so 1.0 at scale 16384
// passes unchanged as 16384.
TEST(SoundStreamConversion, FullScaleClampsAndRoundsToNearestEven) {
    struct Case {
        float sample, scale;
        int16_t expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Huge values clamp on their own side; NaN is silence.
    const Case cases[] = {
        {1.0f, 32768.0f, 32600},
        {-1.0f, 32768.0f, -32600},
        {0.5f, 32768.0f, 16384},
        {-0.5f, 32768.0f, -16384},
        {0.0f, 32768.0f, 0},
        {1e30f, 32768.0f, 32600},
        {32600.0f / 32768, 32768.0f, 32600},
        {32601.0f / 32768, 32768.0f, 32600},
        {0.5f / 32768, 32768.0f, 0},
        {1.5f / 32768, 32768.0f, 2},
        {2.5f / 32768, 32768.0f, 2},
        {-2.5f / 32768, 32768.0f, -2},
        {-3.5f / 32768, 32768.0f, -4},
        {65535.0f, 32768.0f, 32600},
        {-1e30f, 32768.0f, -32600},
        {nan, 32768.0f, 0},
        {1.0f, 16384.0f, 16384},
        {0.75f, 0.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoundStream::convertSample(c.sample, c.scale), c.expected)
            << c.sample << " at scale " << c.scale;
}

// Four bytes a frame at 44100 frames a second gives the 176400 bytes per second.
TEST_F(SoundStreamPass, OpenClearsTheWholeRingAndStartsPlaying) {
    EXPECT_EQ(device.ringBytes, 65536u);
    EXPECT_EQ(device.ringFormat.framesPerSecond, 44100u);
    EXPECT_EQ(device.ringFormat.bytesPerSecond, 176400u);
    EXPECT_EQ(device.ringFormat.blockAlign, 4);
    for (uint8_t b : device.ring) ASSERT_EQ(b, 0);
    EXPECT_EQ(stream.outputScale.load(), 32768.0f);
    EXPECT_EQ(stream.writePosition, 0u);
}

// A cell is 32 bytes, or 8 frames. Cursors 0 to 31 all round down to 0, which equals the write
// position, so the pass ends without even locking.
TEST_F(SoundStreamPass, CursorInsideTheSameCellDoesNothing) {
    for (uint32_t cursor : {0u, 4u, 28u, 31u}) {
        passAt(cursor);
        EXPECT_TRUE(source.frameCounts.empty()) << cursor;
    }
    EXPECT_EQ(device.count("lock"), 0);
    passAt(100);
    ASSERT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(source.frameCounts[0], 24u);  // 96 bytes: the cursor rounded down to its cell
    // 127 also rounds down to 96, where the write position already stands, so no second fill
    // follows.
    passAt(127);
    EXPECT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(stream.writePosition, 96u);
}

TEST_F(SoundStreamPass, WrappedRegionSplitsOneFillInOrder) {
    passAt(65000);  // aligned 64992
    device.clearLog();
    // The first pass wrote this sample, the first one beyond the region the second pass may touch.
    // It holds -9504; a region running too far would replace it.
    const int16_t after = ringSample(device, 992);
    // The ramp position at which the wrapped region must begin.
    const uint32_t first = source.next;
    passAt(1000);  // aligned 992: 544 bytes to the end, 992 from the start
    ASSERT_EQ(device.locks.size(), 1u);
    EXPECT_EQ(device.locks[0].offset, 64992u);
    EXPECT_EQ(device.locks[0].bytes, 1536u);
    // Both parts come from one fill: 1536 bytes at 4 a frame is 384 frames.
    ASSERT_EQ(source.frameCounts.back(), 384u);
    for (uint32_t i = 0; i < 1536 / 2; ++i) {
        const uint32_t byte = (64992 + 2 * i) % 65536;
        ASSERT_EQ(ringSample(device, byte),
                  SoundStream::convertSample(RampSource::value(first + i), 32768.0f))
            << "sample " << i;
    }
    // Nothing outside the region was touched.
    EXPECT_EQ(ringSample(device, 992), after);
    EXPECT_EQ(stream.writePosition, 992u);
}

TEST_F(SoundStreamPass, FrameCountsAreWholeCellsAndAddUpToThePlayedBytes) {
    // A fixed seed repeats the same walk on every run. The first ten steps are chosen by hand
    // around the cell and ring sizes.
    std::mt19937 random(7);
    uint64_t played = 0;
    uint32_t cursor = 0;
    const uint32_t steps[] = {1, 3, 31, 32, 33, 3704, 65504, 65535, 4, 0};
    for (int i = 0; i < 400; ++i) {
        const uint32_t step = i < 10 ? steps[i] : random() % 20000;
        cursor = (cursor + step) % 65536;
        passAt(cursor);
    }
    for (uint32_t frames : source.frameCounts) {
        ASSERT_EQ(frames % 8, 0u);
        ASSERT_GT(frames, 0u);
        // 16376 frames are 65504 bytes, the ring less one cell.
        ASSERT_LE(frames, 16376u);
        played += frames;
    }
    // Every played cell was rendered exactly once (the ring position tells how far it went).
    EXPECT_EQ(played * 4 % 65536, cursor & ~31u);
    EXPECT_EQ(stream.writePosition, cursor & ~31u);
}

// 65535 rounds down to 65504, which is 16376 frames. A full lap would bring the cursor back to the
// write position and look like no movement.
TEST_F(SoundStreamPass, LargestPassIsOneCellShortOfTheRing) {
    passAt(65535);
    ASSERT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(source.frameCounts[0], 16376u);
}

// Half volume turns the scale of 32768 into 16384, so the ramp's first value, -10000 / 32768,
// comes out as -5000.
TEST_F(SoundStreamPass, VolumeScalesTheNextPass) {
    stream.setVolume(0.5f);
    passAt(32);
    EXPECT_EQ(ringSample(device, 0), SoundStream::convertSample(RampSource::value(0), 16384.0f));
    EXPECT_EQ(ringSample(device, 0), -5000);
}

// Each loss is answered by a restore and another read. The third read succeeds, and the same pass
// still renders its 64 bytes as 16 frames.
TEST_F(SoundStreamPass, LostPositionIsRestoredWithinThePass) {
    device.lostPositions = 2;
    passAt(64);
    EXPECT_EQ(device.callsNamed({"position", "restore"}),
              (std::vector<std::string>{"position", "restore", "position", "restore", "position"}));
    ASSERT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(source.frameCounts[0], 16u);
}

// The write position moves on even though the lock was lost, and the source is not called, so its
// ramp does not advance. The skipped bytes keep the zeros from open.
TEST_F(SoundStreamPass, LostLockSkipsItsRegionAndRereadsTheCursor) {
    device.lostLocks = 1;
    passAt(640);
    // The region up to 640 is skipped; the cursor has not moved since, so nothing else is due.
    EXPECT_TRUE(source.frameCounts.empty());
    EXPECT_EQ(device.count("restore"), 1);
    EXPECT_EQ(device.count("position"), 2);
    EXPECT_EQ(stream.writePosition, 640u);
    EXPECT_EQ(ringSample(device, 0), 0);
    passAt(704);
    ASSERT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(source.frameCounts[0], 16u);
    EXPECT_EQ(device.locks.back().offset, 640u);
}

// Unlike a lost lock, a plain error still calls the source for all 64 frames, so it keeps pace
// with the cursor. Without a granted lock there is nothing to unlock.
TEST_F(SoundStreamPass, FailedLockStillRendersAndDropsTheFrames) {
    device.lockErrors = true;
    passAt(256);
    ASSERT_EQ(source.frameCounts.size(), 1u);
    EXPECT_EQ(source.frameCounts[0], 64u);
    EXPECT_EQ(device.count("unlock"), 0);
    EXPECT_EQ(ringSample(device, 0), 0);
    device.lockErrors = false;
    passAt(320);
    // The next pass starts at 256, so the failed region is not tried again.
    EXPECT_EQ(device.locks.back().offset, 256u);
    EXPECT_EQ(device.locks.back().bytes, 64u);
}

// Each case fails one step of open and lists the releases expected for the steps that had
// succeeded, the ring before the device.
TEST(SoundStreamOpen, FailureReleasesOnlyWhatExists) {
    using Step = FakeDevice::Step;
    struct Case {
        Step failAt;
        std::vector<std::string> released;
    };
    const Case cases[] = {
        {Step::kOpenDevice, {}},
        {Step::kCreateRing, {"closeDevice"}},
        {Step::kLockAll, {"releaseRing", "closeDevice"}},
        {Step::kUnlockAll, {"releaseRing", "closeDevice"}},
        {Step::kPlay, {"releaseRing", "closeDevice"}},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        device.failAt = c.failAt;
        RampSource source;
        // The limit covers the failed open and the extra close together, so neither may sit in a
        // long wait.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(stream.open(&RampSource::fill, &source, device));
        EXPECT_FALSE(stream.worker.joinable());
        EXPECT_EQ(device.callsNamed({"releaseRing", "closeDevice"}), c.released)
            << "failing step " << c.failAt;
        stream.close();  // a second close releases nothing more
        EXPECT_EQ(device.callsNamed({"releaseRing", "closeDevice"}), c.released);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_TRUE(source.frameCounts.empty());
    }
}

// Threaded: the worker against a fill that the test holds.
struct HeldSource {
    // Guards `hold` and `inside`; `fills` is atomic so that tests can poll it without the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool inside = false;
    std::atomic<int> fills{0};

    // Announces that it is inside, then blocks for as long as `hold` is set. The wait gives up the
    // mutex, which is what lets waitInside() and release() get in. `fills` goes up last, so it
    // counts finished fills only.
    static void fill(void* self, float* buffer, uint32_t frames) {
        auto* s = static_cast<HeldSource*>(self);
        std::unique_lock<std::mutex> g(s->mutex);
        s->inside = true;
        s->changed.notify_all();
        s->changed.wait(g, [s] { return !s->hold; });
        s->inside = false;
        std::memset(buffer, 0, sizeof(float) * 2 * frames);
        ++s->fills;
    }
    // Also succeeds if the fill entered before this call. Without `hold` the fill may have left
    // again already, so set `hold` first. Returns false on timeout.
    bool waitInside(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(mutex);
        return changed.wait_for(g, timeout, [this] { return inside; });
    }
    // Clears `hold` under the mutex, so the fill cannot miss the change between testing it and
    // going to sleep.
    void release() {
        std::lock_guard<std::mutex> g(mutex);
        hold = false;
        changed.notify_all();
    }
};

TEST(SoundStreamThreads, CloseWaitsForASlowPassBeforeReleasing) {
    FakeDevice device;
    HeldSource source;
    // Must be set before the stream opens, or the worker's first fill could slip through.
    source.hold = true;
    ASSERT_TRUE(stream.open(&HeldSource::fill, &source, device));
    device.cursor = 4096;
    stream.wake();
    ASSERT_TRUE(source.waitInside(std::chrono::seconds(5)));

    // Runs on another thread because close() blocks until the held fill returns, and this thread
    // has to release it.
    auto closing = std::async(std::launch::async, [] { stream.close(); });
    // Longer than any fixed timeout a close might use.
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(1300)), std::future_status::timeout);
    EXPECT_EQ(device.count("releaseRing"), 0);
    EXPECT_EQ(device.count("closeDevice"), 0);
    source.release();
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The held pass finished, and the worker began no other before it stopped.
    EXPECT_EQ(source.fills.load(), 1);
    EXPECT_EQ(device.callsNamed({"releaseRing", "closeDevice"}),
              (std::vector<std::string>{"releaseRing", "closeDevice"}));
    EXPECT_FALSE(stream.worker.joinable());
}

TEST(SoundStreamThreads, WorkerFillsByItselfAndLockFillKeepsItOut) {
    FakeDevice device;
    HeldSource source;
    ASSERT_TRUE(stream.open(&HeldSource::fill, &source, device));
    // Without any wake-up the worker follows the cursor.
    auto waitForFills = [&](int n) {
        // Polls with a deadline and returns the count reached, so a stuck worker fails the
        // comparison instead of hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (source.fills.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return source.fills.load();
    };
    // Waiting for each fill before moving the cursor again keeps two moves from merging into one
    // pass, which makes the count exact.
    for (int c = 1; c <= 3; ++c) {
        device.cursor = uint32_t(c) * 2048;
        ASSERT_EQ(waitForFills(c), c);
    }
    // While this is held, even a moved cursor and an explicit wake-up must not lead to a fill. The
    // pending region is rendered after unlockFill().
    stream.lockFill();
    device.cursor = 4 * 2048;
    stream.wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(source.fills.load(), 3);
    stream.unlockFill();
    EXPECT_EQ(waitForFills(4), 4);
    stream.close();
}

}  // namespace

// The stream's default device in this test: a fake.
FakeDevice defaultFake;
// Defined outside the unnamed namespace so that it has external linkage. The argument is ignored,
// and the device it returns is static, so it outlives each open and close.
SoundDevice& defaultSoundDevice(void*) {
    return defaultFake;
}

namespace {

// Passes a null window instead of a device. The worker runs here, so the comparison picks out four
// call names and ignores its position reads and locks.
TEST(SoundStreamOpen, DefaultDeviceOpensWithTheWindowArgument) {
    RampSource source;
    defaultFake.clearLog();
    ASSERT_TRUE(stream.open(&RampSource::fill, &source, nullptr));
    EXPECT_EQ(stream.device, &defaultFake);
    stream.close();
    EXPECT_EQ(defaultFake.callsNamed({"openDevice", "play", "releaseRing", "closeDevice"}),
              (std::vector<std::string>{"openDevice", "play", "releaseRing", "closeDevice"}));
}

}  // namespace
}  // namespace vantorelle
