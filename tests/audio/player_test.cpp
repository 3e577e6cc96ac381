// Ringtone playback against a fake audio output: device choice and fallbacks, what the sink
// plays, the generation rule of the time-out, and the printed lines.
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/player.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace norvane::audio {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records "start" (with whether the sink held sound by then) and "release" in `events`.
class FakeStream : public OutputStream {
public:
    // Holds pointers to the backend's sink slot and event list, so the backend must outlive every
    // stream it opens.
    FakeStream(std::shared_ptr<Sink>* last, std::vector<std::string>* events) : last_(last), events_(events) {}
    // Stores the feed in the backend's single sink slot, so tests always render from the most
    // recently opened stream.
    void play_from(std::shared_ptr<platform::AudioFeed> feed) override {
        *last_ = std::dynamic_pointer_cast<Sink>(feed);
    }
    // Records whether the sink already held sound when the device started; this is the check
    // behind the no-silent-first-buffer test.
    void start() override { events_->push_back((*last_)->is_empty() ? "start empty" : "start with sound"); }
    void release() override { events_->push_back("release"); }

private:
    std::shared_ptr<Sink>* last_;
    std::vector<std::string>* events_;
};

class FakeBackend : public AudioBackend {
public:
    // Resetting this makes default_output report that no default device exists.
    std::optional<DeviceInfo> default_device = DeviceInfo{"Speakers"};
    Result<std::vector<DeviceInfo>> devices = std::vector<DeviceInfo>{{"Speakers"}, {"Headset"}, {"HDMI"}};
    // std::nullopt in this set makes the default-output stream fail.
    std::set<std::optional<std::uint64_t>> failing;  // streams that cannot be opened
    // Every attempt is recorded, failing ones too, so tests can check the order of fallbacks.
    std::vector<std::optional<std::uint64_t>> opened;
    std::shared_ptr<Sink> sink;       // of the last opened stream
    std::vector<std::string> events;  // of every stream, in order

    std::optional<DeviceInfo> default_output() override { return default_device; }
    Result<std::vector<DeviceInfo>> output_devices() override { return devices; }
    // Checks the failing set before creating a stream, so a failed open never replaces the sink.
    Result<std::unique_ptr<OutputStream>> open_stream(std::optional<std::uint64_t> index) override {
        opened.push_back(index);
        if (failing.contains(index)) return fail("device busy");
        return std::unique_ptr<OutputStream>(std::make_unique<FakeStream>(&sink, &events));
    }
};

// The real time-out scheduler, counting the time-outs that have run so a test can wait for
// them before it looks at the result.
class CountingScheduler : public TimeoutScheduler {
public:
    // The count rises only after fn returns, so once wait_for_runs(n) succeeds, the first n
    // time-outs have finished their work, including anything they printed.
    void start(seconds delay, std::function<void()> fn) override {
        // Captures this, so the scheduler must outlive every pending time-out.
        inner_->start(delay, [this, fn = std::move(fn)] {
            fn();
            std::lock_guard lock(mutex_);
            ++ran_;
            cv_.notify_all();
        });
    }
    int runs() {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    // Waits at most 10 s of real time and returns false on expiry, so an ASSERT fails instead of
    // hanging the test.
    bool wait_for_runs(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ran_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int ran_ = 0;
    // Declared last, so it is destroyed first, before the mutex, condition variable and counter
    // that its pending callbacks use.
    std::shared_ptr<TimeoutScheduler> inner_ = make_default_timeout_scheduler();  // goes first
};

// The sink writes interleaved stereo, two floats per frame. The tests call this back to back to
// read on through the sound.
std::vector<float> render(Sink& sink, std::size_t frames) {
    std::vector<float> out(frames * 2);
    sink.render(out.data(), frames);
    return out;
}

// Largest absolute sample value; 0 for empty or silent input, which is how the tests tell silence
// from ringing.
float peak(const std::vector<float>& samples) {
    float p = 0;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Playback : public ::testing::Test {
protected:
    // The player is built from backend_ and scheduler_, which are declared before it and so
    // already exist.
    Playback() : player_(backend_, scheduler_) { app_.set_resource_dir(tmp_ / "res"); }

    // A 0.5 s, 440 Hz sine at half scale, 48 kHz stereo; empty path when sox is missing.
    fs::path make_tone(const fs::path& where) {
        fs::create_directories(where.parent_path());
        if (!run("sox -D -n -r 48000 -c 2 -b 16 '" + where.string() + "' synth 0.5 sine 440 vol 0.5")) return {};
        return where;
    }

    // Declared first, so the fake clock is in place before the scheduler and player are built and
    // is removed only after they are gone.
    test::ScopedFakeClock clock_;
    std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
    std::shared_ptr<CountingScheduler> scheduler_ = std::make_shared<CountingScheduler>();
    test::TempDir tmp_;
    test::FakeAppHandle app_;
    // Declared last, so it is destroyed before the backend, scheduler, folder and handle it uses.
    RingtonePlayer player_;
};

TEST(DeviceIds, ParsingTable) {
    // Accepted: a leading '+', leading zeros, and the largest 64-bit unsigned value.
    const std::vector<std::pair<std::string, std::uint64_t>> valid = {
        {"device_0", 0}, {"device_+1", 1}, {"device_007", 7}, {"device_18446744073709551615", 18446744073709551615ull}};
    for (const auto& [id, index] : valid) {
        auto parsed = parse_device_id(id);
        ASSERT_TRUE(parsed) << id;
        EXPECT_EQ(*parsed, index) << id;
    }
    // Refused: no digits, a '-' sign, a non-digit, a doubled '+', whitespace on either side,
    // trailing letters, a capitalised prefix, one past the 64-bit maximum, "default" (this parser
    // does not accept it), and the empty string.
    for (const char* id : {"device_", "device_-1", "device_x", "speakers", "device_+", "device_++1", "device_1 ",
                           " device_1", "device_1x", "Device_1", "device_18446744073709551616", "default", ""}) {
        auto parsed = parse_device_id(id);
        ASSERT_FALSE(parsed) << id;
        // Every refused form gives the same message.
        EXPECT_EQ(parsed.error(), "Invalid device ID format") << id;
    }
}

TEST_F(Playback, DeviceChoiceAndFallbacks) {
    struct Case {
        std::string device;
        std::set<std::optional<std::uint64_t>> failing;
        std::vector<std::optional<std::uint64_t>> opened;
        std::string err;  // expected on standard error ("" = nothing)
        std::string out;  // expected among the standard output lines
    };
    // In the opened lists, std::nullopt names the default-output stream.
    const auto def = std::nullopt;
    // "default" opens only the default stream; "device_+1" opens index 1 (Headset); index 7 does
    // not exist among the three devices, and "speakers" is malformed, so both warn and use the
    // default. When device 2 is busy, the default is opened second, and the printed line still
    // names HDMI.
    const std::vector<Case> cases = {
        {"default", {}, {def}, "", "🔊 Using audio device: Speakers\n"},
        {"device_+1", {}, {1}, "", "🔊 Using audio device: Headset\n"},
        {"device_7",
         {},
         {def},
         "⚠️  Failed to use audio device 'device_7': Device not found. Falling back to default.\n",
         "🔊 Using audio device: Speakers\n"},
        {"speakers",
         {},
         {def},
         "⚠️  Failed to use audio device 'speakers': Invalid device ID format. Falling back to "
         "default.\n",
         ""},
        {"device_2",
         {2},
         {2, def},
         "⚠️  Device-specific stream failed: device busy. Trying default output.\n",
         "🔊 Using audio device: HDMI\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        backend_->failing = c.failing;
        backend_->opened.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // No ringtone path, so the ring pattern plays at full volume with a 30 s time-out.
        auto played = player_.play_ringtone(std::nullopt, 1.0f, c.device, app_, 30);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(played) << played.error();
        EXPECT_EQ(backend_->opened, c.opened);
        EXPECT_EQ(err, c.err);
        EXPECT_THAT(out, HasSubstr(c.out));
        // 24000 frames is the first 0.5 s; a peak above 0.9 shows sound came out on whatever
        // stream was finally opened.
        EXPECT_GT(peak(render(*backend_->sink, 24000)), 0.9f);  // and it rings
    }
}

TEST_F(Playback, DefaultOutputFailuresAreReturned) {
    // With no default device, the error is returned and no stream is opened.
    backend_->default_device.reset();
    auto played = player_.play_ringtone(std::nullopt, 1.0f, std::nullopt, app_, 30);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), "No default output device available");

    // A named device that fails falls back to the default, whose failure is the result.
    backend_->default_device = DeviceInfo{"Speakers"};
    // Device 0 fails, then the default fails too; the default's error is what gets returned.
    backend_->failing = {std::nullopt, 0};
    auto test_played = player_.play_test_ringtone(std::nullopt, 1.0f, "device_0", app_);
    ASSERT_FALSE(test_played);
    EXPECT_EQ(test_played.error(), "device busy");

    // The failed open left no output behind.
    ::testing::internal::CaptureStdout();
    // The message differs from StopBeforeAnyRingtone, so the test tells "an open failed" apart
    // from "nothing ever played".
    player_.stop_ringtone();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔇 Stop ringtone called (no active playback): No audio sink available\n");
}

TEST_F(Playback, StopBeforeAnyRingtone) {
    ::testing::internal::CaptureStdout();
    player_.stop_ringtone();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🔇 Stop ringtone called (no active playback): Audio system not initialized\n");
}

TEST_F(Playback, ListsDevicesWithTheirIdentifiers) {
    // The nameless device at index 1 is left out, but USB keeps its index 2, so identifiers always
    // match backend indices.
    backend_->devices = std::vector<DeviceInfo>{{"Speakers"}, {std::nullopt}, {"USB"}};
    ::testing::internal::CaptureStdout();
    const auto devices = player_.list_output_devices();
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : devices) got.emplace_back(d.id, d.name);
    // An unreadable name is left out but keeps its index.
    EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::string>{"default", "Speakers (Default)"},
                                 std::pair<std::string, std::string>{"device_0", "Speakers"},
                                 std::pair<std::string, std::string>{"device_2", "USB"}));
    // The total counts every listed entry, including the default one, so it is 3 here.
    EXPECT_EQ(out,
              "🔊 Enumerating audio output devices...\n"
              "🔊 Default device: Speakers\n"
              "🔊 Found device 0: Speakers\n"
              "🔊 Found device 2: USB\n"
              "🔊 Total devices found: 3\n");

    // A default device without a name is not listed, and a failed enumeration adds no devices, so
    // the list is empty and the total is 0.
    backend_->default_device = DeviceInfo{std::nullopt};  // exists, but nameless
    backend_->devices = fail("enumeration failed");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(player_.list_output_devices().empty());
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("🔊 Total devices found: 0\n"));
}

TEST_F(Playback, PlaysTheRingPatternLoopedAtTheClampedVolume) {
    struct Case {
        float given;
        float level;
    };
    // Volume is clamped to [0, 1]: 1.7 becomes 1, −0.2 becomes 0, and NaN also becomes 0.
    for (const Case c : {Case{0.5f, 0.5f}, Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{NAN, 0.0f}}) {
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(player_.play_ringtone(std::nullopt, c.given, std::nullopt, app_, 30));
        const auto cycle = DefaultRingPattern::cycle(c.level).samples;
        // 140000 frames is 280000 floats. The first 240000 must be one whole cycle, which also
        // fixes the cycle at 120000 frames; the remaining 40000 floats (20000 frames) must be the
        // start of the next cycle.
        const auto played = render(*backend_->sink, 120000 + 20000);
        ASSERT_EQ(std::vector<float>(played.begin(), played.begin() + 240000), cycle);
        // The second cycle follows without a gap.
        EXPECT_EQ(std::vector<float>(played.begin() + 240000, played.end()),
                  std::vector<float>(cycle.begin(), cycle.begin() + 40000));
    }
}

TEST_F(Playback, SecondCallRestartsTheTimeOut) {
    ASSERT_TRUE(player_.play_ringtone(std::nullopt, 1.0f, std::nullopt, app_, 30));
    // Waiting until the time-out's timer is asleep on the fake clock keeps advance from moving
    // time before the timer has set its deadline.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(seconds(10));
    ASSERT_TRUE(player_.play_ringtone(std::nullopt, 1.0f, std::nullopt, app_, 30));
    ASSERT_TRUE(clock_->wait_for_sleepers(2));
    // Each play_ringtone call raises the generation, so there are 2 after two calls.
    EXPECT_EQ(player_.generation(), 2u);

    ::testing::internal::CaptureStdout();
    // Timeline: first call at 0 s, second at 10 s. At 39 s the first time-out fires, sees a newer
    // generation and does nothing; at 40 s the second time-out matches the current generation and
    // stops playback.
    clock_->advance(seconds(29));  // 39 s: the first call's time-out has passed
    ASSERT_TRUE(scheduler_->wait_for_runs(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "⏰ Ringtone timeout (30s) skipped — a newer ringtone is active\n");
    EXPECT_GT(peak(render(*backend_->sink, 24000)), 0.9f);  // still ringing at 39 s

    ::testing::internal::CaptureStdout();
    clock_->advance(seconds(1));  // 40 s: 30 s after the second call
    ASSERT_TRUE(scheduler_->wait_for_runs(2));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "⏰ Ringtone timeout reached (30s), stopping automatically\n🔇 Ringtone stopped\n");
    // After the automatic stop, the sink renders only silence.
    EXPECT_EQ(peak(render(*backend_->sink, 120000)), 0.0f);
}

// Two calls share the one ringtone: ending either (its end frame, Accept, Reject, a toast's
// dismissal) leaves the other ringing; the ringtone stops when the last one is gone.
TEST_F(Playback, RingsWhileAnyCallStillRings) {
    // The same player serves both iterations; the first leaves it silent, so the second starts
    // from nothing ringing.
    for (const bool older_ends_first : {true, false}) {
        SCOPED_TRACE(older_ends_first ? "the older call ends first" : "the newer call ends first");
        ASSERT_TRUE(player_.ring_call("a", std::nullopt, 1.0f, std::nullopt, app_, 30));
        ASSERT_TRUE(player_.ring_call("b", std::nullopt, 1.0f, std::nullopt, app_, 30));
        player_.end_call_ringing(older_ends_first ? "a" : "b");
        EXPECT_GT(peak(render(*backend_->sink, 120000)), 0.9f) << "the other call went silent";
        // An id that never rang must not take away either remaining call.
        player_.end_call_ringing("unknown");  // a call that never rang changes nothing
        EXPECT_GT(peak(render(*backend_->sink, 120000)), 0.9f);
        player_.end_call_ringing(older_ends_first ? "b" : "a");
        EXPECT_EQ(peak(render(*backend_->sink, 120000)), 0.0f) << "still ringing with no call left";
    }
}

// Each call has its own 30 s: the older call's time-out leaves a newer call ringing, and a
// newer call that ended early does not keep the older one ringing past its time-out.
TEST_F(Playback, EachCallTimesOutOnItsOwn) {
    struct Case {
        const char* what;
        const char* ended_at_15s;  // nullptr: none
        // Timeline: a rings at 0 s, b at 10 s, b may end at 15 s. At 31 s a's time-out has fired
        // while b's (due at 40 s) has not. At 41 s both have fired.
        bool ringing_at_31s;
    } cases[] = {
        {"the newer call still rings after the older one's time-out", nullptr, true},
        {"the older call's time-out ends the ringing once the newer call has ended", "b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run count carries over between cases, so each case waits for runs relative to its
        // starting count.
        const int runs_before = scheduler_->runs();
        ASSERT_TRUE(player_.ring_call("a", std::nullopt, 1.0f, std::nullopt, app_, 30));
        ASSERT_TRUE(clock_->wait_for_sleepers(1));
        clock_->advance(seconds(10));
        ASSERT_TRUE(player_.ring_call("b", std::nullopt, 1.0f, std::nullopt, app_, 30));
        ASSERT_TRUE(clock_->wait_for_sleepers(2));
        clock_->advance(seconds(5));
        if (c.ended_at_15s) player_.end_call_ringing(c.ended_at_15s);
        clock_->advance(seconds(16));  // 31 s: the older call's time-out has passed
        ASSERT_TRUE(scheduler_->wait_for_runs(runs_before + 1));
        // A's time-out stops the ringing only if no other call is still ringing.
        EXPECT_EQ(peak(render(*backend_->sink, 120000)) > 0.9f, c.ringing_at_31s);
        clock_->advance(seconds(10));  // 41 s: both have timed out
        ASSERT_TRUE(scheduler_->wait_for_runs(runs_before + 2));
        EXPECT_EQ(peak(render(*backend_->sink, 120000)), 0.0f);
    }
}

TEST_F(Playback, PreviewKeepsTheGenerationSoAPendingTimeOutStopsIt) {
    ASSERT_TRUE(player_.play_ringtone(std::nullopt, 1.0f, std::nullopt, app_, 30));
    ::testing::internal::CaptureStdout();
    auto preview = player_.play_test_ringtone(std::nullopt, 0.5f, std::nullopt, app_);
    ASSERT_TRUE(preview);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("🔊 Playing test ringtone (sine wave pattern)\n"));
    // A preview leaves the generation unchanged, so the ring call's pending time-out still matches
    // the current generation and stops whatever plays when it fires.
    EXPECT_EQ(player_.generation(), 1u);

    // The preview is one cycle, not looped, and says how long that cycle lasts.
    const auto pattern = DefaultRingPattern::cycle(0.5f);
    // The returned value is the cycle's length in seconds: frames divided by sample rate.
    EXPECT_DOUBLE_EQ(*preview, static_cast<double>(pattern.frames()) / pattern.sample_rate);
    const auto cycle = pattern.samples;
    auto sink = backend_->sink;
    // The first 120000 frames are exactly one cycle and the next 120000 are silent, so the preview
    // does not loop.
    ASSERT_EQ(std::vector<float>(render(*sink, 120000)), cycle);
    EXPECT_EQ(peak(render(*sink, 120000)), 0.0f);

    ASSERT_TRUE(player_.play_test_ringtone(std::nullopt, 0.5f, std::nullopt, app_));
    // Three timers wait: the time-out and the device release after each preview.
    ASSERT_TRUE(clock_->wait_for_sleepers(3));
    ::testing::internal::CaptureStdout();
    // Moving 30 s ahead runs all three timers; because the generation never changed, the ring
    // call's time-out still stops playback.
    clock_->advance(seconds(30));
    ASSERT_TRUE(scheduler_->wait_for_runs(3));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("🔇 Ringtone stopped"));
    EXPECT_EQ(peak(render(*backend_->sink, 24000)), 0.0f);
}

TEST_F(Playback, FileThatIsNotAudio) {
    const fs::path junk = tmp_ / "junk.mp3";
    std::ofstream(junk) << "definitely not audio";

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // Playback still succeeds: the decode error goes to standard error and the ring pattern plays
    // instead.
    ASSERT_TRUE(player_.play_ringtone(junk.string(), 1.0f, std::nullopt, app_, 30));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Failed to load custom ringtone, falling back to default: Failed to "
                          "decode audio: "));
    EXPECT_THAT(out, HasSubstr("🔊 Playing default ringtone (sine wave pattern)\n"));
    const auto cycle = DefaultRingPattern::cycle(1.0f).samples;
    // 14400 frames is 28800 floats, the start of one full-volume cycle.
    EXPECT_EQ(render(*backend_->sink, 14400), std::vector<float>(cycle.begin(), cycle.begin() + 28800));

    ::testing::internal::CaptureStderr();
    auto preview = player_.play_test_ringtone(junk.string(), 1.0f, std::nullopt, app_);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A preview of a broken file returns the error rather than falling back, and prints it once to
    // standard error.
    ASSERT_FALSE(preview);
    EXPECT_THAT(preview.error(), ::testing::StartsWith("Failed to decode audio: "));
    EXPECT_EQ(err, "Failed to load test ringtone: " + preview.error() + "\n");
    // 48000 frames of silence show that nothing plays after the failed preview.
    EXPECT_EQ(peak(render(*backend_->sink, 48000)), 0.0f);  // silent, no fallback
}

TEST_F(Playback, FileRingsLoopedAtTheVolume) {
    const fs::path tone = make_tone(tmp_ / "mine" / "tone.wav");
    if (tone.empty()) GTEST_SKIP() << "sox is needed to make the fixture";

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(player_.play_ringtone(tone.string(), 0.5f, std::nullopt, app_, 30));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("🔊 Playing custom ringtone from: " + tone.string() + "\n"));
    // 0.5 s of sound at half scale, amplified by 0.5, and again after the loop.
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.25f, 0.01f);
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.25f, 0.01f);

    // The preview plays it once and says for how long.
    auto preview = player_.play_test_ringtone(tone.string(), 1.0f, std::nullopt, app_);
    ASSERT_TRUE(preview);
    // The preview returns the file's length, 24000 frames at 48000 Hz, which is 0.5 s.
    EXPECT_NEAR(*preview, 0.5, 0.01);
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.5f, 0.01f);
    // The preview plays only once, so after its 24000 frames comes silence.
    EXPECT_EQ(peak(render(*backend_->sink, 24000)), 0.0f);
}

TEST_F(Playback, PathFromAnotherMachineIsLookedUpByFileName) {
    const fs::path shipped = make_tone(tmp_ / "res" / "sounds" / "chime.wav");
    if (shipped.empty()) GTEST_SKIP() << "sox is needed to make the fixture";

    ::testing::internal::CaptureStdout();
    // Only the file name is used here: chime.wav is found in the resource sounds folder, and the
    // printed path is that resolved path.
    ASSERT_TRUE(player_.play_ringtone("/home/someone/else/chime.wav", 1.0f, std::nullopt, app_, 30));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("🔊 Playing custom ringtone from: " + shipped.string() + "\n"));
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.5f, 0.01f);

    // Found nowhere (or no file name at all): the ring pattern.
    for (const char* path : {"/home/someone/else/unknown.wav", "/home/someone/..", ""}) {
        SCOPED_TRACE(path);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(player_.play_ringtone(path, 1.0f, std::nullopt, app_, 30));
        EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                    HasSubstr("🔊 Playing default ringtone (sine wave pattern)\n"));
    }
}

// The device starts only once the sink holds sound (no silent first buffer) and is given
// back when nothing plays any more.
TEST_F(Playback, DeviceStartsWithSoundAndIsReleasedWhenSilent) {
    const fs::path junk = tmp_ / "junk.mp3";
    std::ofstream(junk) << "definitely not audio";
    struct Case {
        std::string what;
        std::function<void()> act;
        std::vector<std::string> events;
    };
    // The cases run in order on the same player and depend on one another. Ringing starts a device
    // with sound in it; stop releases it; a preview starts one again; a broken preview releases
    // that device without starting another.
    const std::vector<Case> cases = {
        {"ring",
         [&] { ASSERT_TRUE(player_.play_ringtone(std::nullopt, 1.0f, std::nullopt, app_, 30)); },
         {"start with sound"}},
        {"stop", [&] { player_.stop_ringtone(); }, {"release"}},
        {"preview",
         [&] { ASSERT_TRUE(player_.play_test_ringtone(std::nullopt, 1.0f, std::nullopt, app_)); },
         {"start with sound"}},
        {"broken preview",
         [&] { (void)player_.play_test_ringtone(junk.string(), 1.0f, std::nullopt, app_); },
         {"release"}},
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        // Clearing first keeps each case's expected events limited to what its own action caused.
        backend_->events.clear();
        c.act();
        EXPECT_EQ(backend_->events, c.events) << c.what;
    }
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
}

// Decoded sound is kept between calls, but a file changed on disk is decoded again.
TEST_F(Playback, ChangedFileIsDecodedAgain) {
    const fs::path tone = make_tone(tmp_ / "mine" / "tone.wav");
    if (tone.empty()) GTEST_SKIP() << "sox is needed to make the fixture";
    ::testing::internal::CaptureStdout();
    // Decodes ahead of time, so the first play uses the kept sound.
    player_.prepare_ringtone(tone.string(), app_);
    ASSERT_TRUE(player_.play_ringtone(tone.string(), 1.0f, std::nullopt, app_, 30));
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.5f, 0.01f);

    // The same path is rewritten with 0.7 s of sound at quarter scale; a peak of 0.25 afterwards
    // shows the new content was decoded rather than the kept sound replayed.
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 2 -b 16 '" + tone.string() + "' synth 0.7 sine 440 vol 0.25"));
    ASSERT_TRUE(player_.play_ringtone(tone.string(), 1.0f, std::nullopt, app_, 30));
    EXPECT_NEAR(peak(render(*backend_->sink, 24000)), 0.25f, 0.01f);
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace norvane::audio
