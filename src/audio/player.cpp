/*
 * Plays ringtones through an AudioBackend. RingtonePlayer keeps one output (a stream and its sink)
 * in a lazily made slot guarded by a mutex and a poisoned flag. It caches the last decoded file
 * and stops rings through a TimeoutScheduler. Each start opens a fresh output, decodes outside the
 * slot lock, then clears the sink and queues sound. A generation counter tells a timeout whether
 * something newer started, and a call-id map keeps one ringtone going until its last call ends.
 * The free functions forward to one player that lives for the whole process.
 */
#include "audio/player.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>

#include "audio/catalogue.hpp"
#include "audio/decode.hpp"
#include "core/console.hpp"
#include "core/utf8.hpp"
#include "platform/linux/audio/sdl_backend.hpp"
#include "runtime/runtime.hpp"

namespace norvane::audio {

namespace fs = std::filesystem;

// Accepts "device_", an optional "+" and decimal digits that fit 64 bits. Examples: "device_3" and
// "device_+3" give 3, while "device_" and "device_3x" fail.
Result<std::uint64_t> parse_device_id(std::string_view id) {
    constexpr std::string_view prefix = "device_";
    if (!id.starts_with(prefix)) return fail("Invalid device ID format");
    std::string_view digits = id.substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return fail("Invalid device ID format");
    std::uint64_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size()) return fail("Invalid device ID format");
    return index;
}

namespace {

constexpr std::string_view NOT_INITIALIZED = "Audio system not initialized";
constexpr std::string_view NO_SINK = "No audio sink available";
constexpr std::string_view POISONED = "Audio mutex poisoned: a previous holder failed while holding the lock";

// Each time-out is a task on the run time that sleeps on the run time's clock, so tests can
// move time by hand. Destroying the scheduler aborts the time-outs that are still waiting.
class RuntimeTimeoutScheduler : public TimeoutScheduler {
public:
    // abort cancels each pending sleep, then each task gets up to five seconds to finish. All of
    // this runs under the lock, so start cannot add tasks meanwhile.
    ~RuntimeTimeoutScheduler() override {
        std::lock_guard lock(mutex_);
        for (const auto& task : tasks_) task.abort();
        for (const auto& task : tasks_) task.wait_for(std::chrono::seconds(5));
    }

    void start(std::chrono::seconds delay, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        // Finished tasks are pruned on each start, so the list holds only timeouts that are still
        // pending.
        std::erase_if(tasks_, [](const rt::TaskHandle& t) { return t.is_finished(); });
        // fn runs on the run time after the sleep, outside mutex_.
        tasks_.push_back(rt::spawn([delay, fn = std::move(fn)]() -> rt::Task<void> {
            co_await rt::sleep_for(delay);
            fn();
        }));
    }

private:
    std::mutex mutex_;
    std::vector<rt::TaskHandle> tasks_;
};

// Zero and negatives give 0 and values above 1 give 1. Example: 1.5 gives 1.0 and 0.3 stays 0.3.
float clamp_volume(float volume) {
    if (!(volume > 0.0f)) return 0.0f;  // also NaN
    return std::min(volume, 1.0f);
}

}  // namespace

std::shared_ptr<TimeoutScheduler> make_default_timeout_scheduler() {
    return std::make_shared<RuntimeTimeoutScheduler>();
}

// The sink is stopped before the stream closes.
AudioOutput::~AudioOutput() {
    if (sink) sink->stop();
    stream.reset();
}

// Once poisoned is set, every method that uses the slot refuses to touch output.
struct RingtonePlayer::AudioSlot {
    std::mutex mutex;
    std::optional<AudioOutput> output;
    bool poisoned = false;
};

namespace {

// Holds the slot's lock; leaving by an exception marks the slot broken, like a holder that
// died halfway through a change.
template <typename Slot>
class SlotGuard {
public:
    // Records how many exceptions are in flight at entry. The destructor then marks the slot only
    // for an exception thrown while this guard was held, not for one already unwinding when the
    // guard was made.
    explicit SlotGuard(Slot& slot) : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
    ~SlotGuard() {
        if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
    }

private:
    Slot& slot_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

}  // namespace

RingtonePlayer::RingtonePlayer(std::shared_ptr<AudioBackend> backend, std::shared_ptr<TimeoutScheduler> scheduler)
    : backend_(std::move(backend)), scheduler_(std::move(scheduler)) {}

RingtonePlayer::~RingtonePlayer() = default;

RingtonePlayer::AudioSlot& RingtonePlayer::ensure_audio_state() {
    // call_once creates the slot once even with concurrent callers. slot_storage_ owns it, and
    // AUDIO_STATE publishes it so other methods can reach it with a plain load.
    std::call_once(slot_once_, [this] {
        slot_storage_ = std::make_unique<AudioSlot>();
        AUDIO_STATE.store(slot_storage_.get());
    });
    return *AUDIO_STATE.load();
}

Result<AudioOutput> RingtonePlayer::open_output_stream(std::string_view device_id) {
    std::optional<std::uint64_t> index;
    std::optional<std::string> name;
    // "default" takes the backend's default device and leaves index empty. Any other id must parse
    // and fall inside the enumerated list.
    if (device_id == "default") {
        auto device = backend_->default_output();
        if (!device) return fail("No default output device available");
        name = device->name;
    } else {
        auto parsed = parse_device_id(device_id);
        if (!parsed) return fail(parsed.error());
        auto devices = backend_->output_devices();
        if (!devices) return fail(devices.error());
        // Example: with 2 devices, "device_2" is out of range.
        if (*parsed >= devices->size()) return fail("Device not found");
        index = *parsed;
        name = (*devices)[*parsed].name;
    }
    console_line("🔊 Using audio device: " + name.value_or("Unknown"));

    auto stream = backend_->open_stream(index);
    // A device-specific failure falls back to the default stream inside this call, and
    // open_ringtone_sink adds its own fallback on top.
    if (!stream) {
        console_error("⚠️  Device-specific stream failed: " + stream.error() + ". Trying default output.");
        stream = backend_->open_stream(std::nullopt);
        if (!stream) return fail(stream.error());
    }
    auto sink = std::make_shared<Sink>();
    (*stream)->play_from(sink);
    return AudioOutput(std::move(*stream), std::move(sink));
}

Result<> RingtonePlayer::open_ringtone_sink(std::string_view device_id) {
    AudioSlot& slot = ensure_audio_state();
    SlotGuard guard(slot);
    if (slot.poisoned) return fail(std::string(POISONED));
    // The old output is reset before opening, so its stream is closed before the new one asks for
    // a device.
    slot.output.reset();  // silences the old sink and closes its stream

    auto output = open_output_stream(device_id);
    // Only a non-default id gets a second try, and a failing default is returned as it is.
    if (!output && device_id != "default") {
        console_error("⚠️  Failed to use audio device '" + std::string(device_id) + "': " + output.error() +
                      ". Falling back to default.");
        output = open_output_stream("default");
    }
    if (!output) return fail(output.error());
    slot.output.emplace(std::move(*output));
    return {};
}

std::optional<fs::path> RingtonePlayer::resolve_path(const std::optional<std::string>& path, platform::AppHandle& app) {
    if (!path) return std::nullopt;
    const fs::path given(*path);
    std::error_code ec;
    // A path that exists on this machine is used as given, without searching the sound folders.
    if (fs::exists(given, ec) && !ec) return given;

    // A path from another machine: look its file name up in the sound folders. Trailing
    // separators do not hide the name.
    std::string text = *path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Example: "/a/sounds/ring.mp3/" yields "ring.mp3". A lone "/" is kept because size 1 stops
    // the loop, and it is refused below.
    const std::string name = fs::path(text).filename().native();
    // Dot names, a bare root and names that are not UTF-8 give nothing and are not looked up.
    if (name.empty() || name == "." || name == ".." || name == "/" || !core::is_valid_utf8(name)) return std::nullopt;
    return find_sound_file(name, &app);
}

Result<std::shared_ptr<const SampleBuffer>> RingtonePlayer::load_decoded(const fs::path& path) {
    std::error_code ec;
    // The cache key is path, modification time and size. If either cannot be read, ec stays set
    // and the cache is neither used nor filled.
    const auto modified = fs::last_write_time(path, ec);
    const auto size = ec ? 0 : fs::file_size(path, ec);
    {
        std::lock_guard lock(decoded_mutex_);
        if (!ec && decoded_ && decoded_->path == path && decoded_->modified == modified && decoded_->size == size)
            return decoded_->buffer;
    }
    // Decoding runs outside decoded_mutex_. Two misses at once may both decode, and the one stored
    // last is kept.
    auto loaded = load_sound_source(path);
    if (loaded && !ec) {
        std::lock_guard lock(decoded_mutex_);
        decoded_ = Decoded{path, modified, size, *loaded};
    }
    return loaded;
}

void RingtonePlayer::prepare_ringtone(const std::optional<std::string>& path, platform::AppHandle& app) {
    // This only fills the decode cache, and its result or error is dropped.
    if (auto resolved = resolve_path(path, app)) (void)load_decoded(*resolved);
}

void play_default_ringtone(Sink& sink, float volume) {
    console_line("🔊 Playing default ringtone (sine wave pattern)");
    // Stopping and emptying the sink first lets the pattern replace whatever was queued.
    sink.stop();
    sink.clear();
    // The cycle is built once per volume, not once per call.
    static std::mutex cycle_mutex;
    static std::shared_ptr<const SampleBuffer> cycle;
    static float cycle_volume = 0;
    std::shared_ptr<const SampleBuffer> buffer;
    {
        std::lock_guard lock(cycle_mutex);
        // Only one volume is cached, compared exactly, so switching between two volumes rebuilds
        // the cycle each time.
        if (!cycle || cycle_volume != volume) {
            cycle = std::make_shared<const SampleBuffer>(DefaultRingPattern::cycle(volume));
            cycle_volume = volume;
        }
        buffer = cycle;
    }
    sink.append(repeat_forever(std::move(buffer)));
    sink.play();
}

Result<> RingtonePlayer::start_on_cleared_sink(const std::optional<std::string>& path, float volume,
                                               const std::optional<std::string>& device_id, platform::AppHandle& app,
                                               const StartStep& then) {
    // Opening replaces the slot's output, so any ringtone already playing stops here.
    if (auto opened = open_ringtone_sink(device_id.value_or("default")); !opened) return opened;

    Prepared prepared;
    prepared.path = resolve_path(path, app);
    // Decoded before the lock is taken, so a slow or broken file never holds up stop_ringtone.
    if (prepared.path) prepared.loaded = load_decoded(*prepared.path);

    // Loaded again after open_ringtone_sink has dropped its guard; that call created the slot.
    AudioSlot* slot = AUDIO_STATE.load();
    if (slot == nullptr) return fail(std::string(NOT_INITIALIZED));
    SlotGuard guard(*slot);
    if (slot->poisoned) return fail(std::string(POISONED));
    if (!slot->output) return fail(std::string(NO_SINK));
    Sink& sink = *slot->output->sink;
    // Cleared again under the lock, so nothing left from an earlier start stays queued.
    sink.stop();
    sink.clear();
    prepared.volume = clamp_volume(volume);
    // The result of then decides whether the stream starts or gives the device back, so a failed
    // start leaves no idle open device.
    auto started = then(sink, prepared);
    if (started) {
        slot->output->stream->start();
    } else {
        slot->output->stream->release();
    }
    return started;
}

// After `after` seconds the stream is released only if the sink has drained. Anything queued since
// keeps the device open.
void RingtonePlayer::release_when_drained(std::chrono::seconds after) {
    scheduler_->start(after, [this] {
        AudioSlot* slot = AUDIO_STATE.load();
        if (slot == nullptr) return;
        SlotGuard guard(*slot);
        if (!slot->poisoned && slot->output && slot->output->sink->is_empty()) slot->output->stream->release();
    });
}

Result<> RingtonePlayer::start_looping(const std::optional<std::string>& path, float volume,
                                       const std::optional<std::string>& device_id, platform::AppHandle& app) {
    return start_on_cleared_sink(path, volume, device_id, app, [](Sink& sink, const Prepared& p) -> Result<> {
        // No path, an unresolved path or a file that fails to decode all play the built-in
        // pattern, so looping never fails because of the file.
        if (!p.path) {
            play_default_ringtone(sink, p.volume);
        } else if (!*p.loaded) {
            console_error("Failed to load custom ringtone, falling back to default: " + p.loaded->error());
            play_default_ringtone(sink, p.volume);
        } else {
            console_line("🔊 Playing custom ringtone from: " + path_text(*p.path));
            sink.append(amplify(repeat_forever(**p.loaded), p.volume));
            sink.play();
        }
        return {};
    });
}

namespace {
// Timeouts above 2^31 seconds are capped before they become a duration.
constexpr std::uint64_t kMaxTimeoutSeconds = std::uint64_t{1} << 31;  // decades; no clock overflow
}

Result<> RingtonePlayer::play_ringtone(const std::optional<std::string>& path, float volume,
                                       const std::optional<std::string>& device_id, platform::AppHandle& app,
                                       std::uint64_t timeout_seconds) {
    // fetch_add returns the old value, so generation is the new one. Any later start bumps it
    // again, and this timeout then finds itself out of date.
    const std::uint64_t generation = RINGTONE_GENERATION.fetch_add(1) + 1;
    auto started = start_looping(path, volume, device_id, app);
    if (!started) return started;
    // The uncapped seconds travel along only for the log message.
    scheduler_->start(std::chrono::seconds(std::min(timeout_seconds, kMaxTimeoutSeconds)),
                      [this, timeout_seconds, generation] { ringtone_timeout_task(timeout_seconds, generation); });
    return {};
}

Result<> RingtonePlayer::ring_call(const std::string& call_id, const std::optional<std::string>& path, float volume,
                                   const std::optional<std::string>& device_id, platform::AppHandle& app,
                                   std::uint64_t timeout_seconds) {
    // Counted as ringing before the ringtone starts, so another call ending meanwhile does
    // not silence it.
    std::uint64_t ring = 0;
    {
        std::lock_guard lock(ringing_mutex_);
        // Each ring gets a fresh number, so a timeout from an earlier ring of the same call id can
        // tell it has been replaced.
        ring = ++rings_;
        // Ringing the same call again replaces its number instead of adding a second entry.
        ringing_.insert_or_assign(call_id, ring);
    }
    const std::uint64_t generation = RINGTONE_GENERATION.fetch_add(1) + 1;
    if (auto started = start_looping(path, volume, device_id, app); !started) {
        std::lock_guard lock(ringing_mutex_);
        // The entry is removed only if it still belongs to this ring, not to a newer ring of the
        // same id.
        if (auto it = ringing_.find(call_id); it != ringing_.end() && it->second == ring) ringing_.erase(it);
        return started;
    }
    scheduler_->start(std::chrono::seconds(std::min(timeout_seconds, kMaxTimeoutSeconds)),
                      [this, call_id, ring, generation, timeout_seconds] {
                          call_ringing_timed_out(call_id, ring, generation, timeout_seconds);
                      });
    return {};
}

void RingtonePlayer::call_ringing_timed_out(const std::string& call_id, std::uint64_t ring, std::uint64_t generation,
                                            std::uint64_t seconds) {
    std::lock_guard lock(ringing_mutex_);
    auto it = ringing_.find(call_id);
    if (it == ringing_.end() || it->second != ring) {
        // Ended or rung again since. A stop that raced with this ring's start may have left
        // its ringtone playing with no call counted: nothing newer started, so it stops now.
        if (ringing_.empty() && RINGTONE_GENERATION.load() == generation) silence_output();
        return;
    }
    ringing_.erase(it);
    // The ringtone is shared, so it is silenced only when no call is left ringing.
    if (ringing_.empty()) {
        console_line("⏰ Ringtone timeout reached (" + std::to_string(seconds) + "s), stopping automatically");
        silence_output();
    } else {
        console_line("⏰ Ringtone timeout (" + std::to_string(seconds) + "s) of one call; still ringing for " +
                     std::to_string(ringing_.size()) + " other call(s)");
    }
}

void RingtonePlayer::end_call_ringing(std::string_view call_id) {
    std::lock_guard lock(ringing_mutex_);
    // An unknown id is ignored, but the output is still silenced if no call is ringing.
    if (auto it = ringing_.find(call_id); it != ringing_.end()) ringing_.erase(it);
    if (!ringing_.empty()) {
        console_line("🔔 Ringtone goes on for " + std::to_string(ringing_.size()) + " other ringing call(s)");
        return;
    }
    silence_output();
}

void RingtonePlayer::ringtone_timeout_task(std::uint64_t seconds, std::uint64_t generation) {
    // Only the most recent play_ringtone or ring_call can stop playback; an older timeout just
    // logs.
    if (RINGTONE_GENERATION.load() == generation) {
        console_line("⏰ Ringtone timeout reached (" + std::to_string(seconds) + "s), stopping automatically");
        stop_ringtone();
    } else {
        console_line("⏰ Ringtone timeout (" + std::to_string(seconds) + "s) skipped — a newer ringtone is active");
    }
}

void RingtonePlayer::stop_ringtone() {
    // Clears every counted call, so pending call timeouts find their entries gone. ringing_mutex_
    // is taken before the slot lock, the same order as the other callers of silence_output.
    std::lock_guard lock(ringing_mutex_);
    ringing_.clear();
    silence_output();
}

// Silences without dropping the output: the stream gives back its device but stays in the slot
// until the next open replaces it.
void RingtonePlayer::silence_output() {
    const std::string prefix = "🔇 Stop ringtone called (no active playback): ";
    AudioSlot* slot = AUDIO_STATE.load();
    if (slot == nullptr) {
        console_line(prefix + std::string(NOT_INITIALIZED));
        return;
    }
    {
        SlotGuard guard(*slot);
        if (slot->poisoned) {
            console_line(prefix + std::string(POISONED));
            return;
        }
        if (!slot->output) {
            console_line(prefix + std::string(NO_SINK));
            return;
        }
        slot->output->sink->stop();
        slot->output->sink->clear();
        slot->output->stream->release();
    }
    console_line("🔇 Ringtone stopped");
}

Result<double> RingtonePlayer::play_test_ringtone(const std::optional<std::string>& path, float volume,
                                                  const std::optional<std::string>& device_id,
                                                  platform::AppHandle& app) {
    std::size_t frames = 0;
    double seconds = 0;
    // A zero sample rate gives 0 seconds instead of a division by zero. Example: 96000 frames at
    // 48000 Hz give 2.0.
    const auto length = [](const SampleBuffer& b) {
        return b.sample_rate > 0 ? static_cast<double>(b.frames()) / b.sample_rate : 0.0;
    };
    auto started = start_on_cleared_sink(path, volume, device_id, app, [&](Sink& sink, const Prepared& p) -> Result<> {
        if (!p.path) {
            console_line("🔊 Playing test ringtone (sine wave pattern)");
            // A test with no file plays one cycle of the pattern once, not in a loop.
            auto pattern = std::make_shared<const SampleBuffer>(DefaultRingPattern::cycle(p.volume));
            frames = pattern->frames();
            seconds = length(*pattern);
            sink.append(play_once(std::move(pattern)));
            sink.play();
            return {};
        }
        // Unlike start_looping, a test file that fails to load returns the error and does not fall
        // back.
        if (!*p.loaded) {
            console_error("Failed to load test ringtone: " + p.loaded->error());
            return fail(p.loaded->error());
        }
        console_line("🔊 Playing test ringtone from: " + path_text(*p.path));
        frames = (**p.loaded)->frames();
        seconds = length(***p.loaded);
        sink.append(amplify(play_once(**p.loaded), p.volume));
        sink.play();
        return {};
    });
    // The error is moved across to turn Result<> into Result<double>.
    if (!started) return std::unexpected(std::move(started.error()));
    // The device is given back two whole seconds after the sound should end, with the length
    // rounded down. Example: 2.5 seconds of sound gives 2 + 2 = 4 seconds.
    release_when_drained(std::chrono::seconds(frames / OUTPUT_RATE + 2));
    return seconds;
}

std::vector<OutputDevice> RingtonePlayer::list_output_devices() {
    console_line("🔊 Enumerating audio output devices...");
    std::vector<OutputDevice> devices;
    // The default device is listed as "default" only when its name can be read.
    if (auto device = backend_->default_output(); device && device->name) {
        console_line("🔊 Default device: " + *device->name);
        devices.push_back({"default", *device->name + " (Default)"});
    }
    if (auto all = backend_->output_devices()) {
        for (std::size_t i = 0; i < all->size(); ++i) {
            const auto& name = (*all)[i].name;
            if (!name) continue;
            // The id carries the enumeration index, which parse_device_id maps back. Unnamed
            // devices are skipped but keep their index, so if device 0 has no name the list starts
            // at "device_1".
            devices.push_back({"device_" + std::to_string(i), *name});
            console_line("🔊 Found device " + std::to_string(i) + ": " + *name);
        }
    }
    console_line("🔊 Total devices found: " + std::to_string(devices.size()));
    return devices;
}

RingtonePlayer& ringtone_player() {
    // Lives until the process ends: tasks and toast callbacks may still call it during exit.
    static RingtonePlayer* player =
        new RingtonePlayer(platform::sdl_audio::make_sdl_backend(), make_default_timeout_scheduler());
    return *player;
}

// Each free function below forwards to the single player.
Result<> play_ringtone(const std::optional<std::string>& path, float volume,
                       const std::optional<std::string>& device_id, platform::AppHandle& app,
                       std::uint64_t timeout_seconds) {
    return ringtone_player().play_ringtone(path, volume, device_id, app, timeout_seconds);
}

void stop_ringtone() { ringtone_player().stop_ringtone(); }

Result<> ring_call(const std::string& call_id, const std::optional<std::string>& path, float volume,
                   const std::optional<std::string>& device_id, platform::AppHandle& app,
                   std::uint64_t timeout_seconds) {
    return ringtone_player().ring_call(call_id, path, volume, device_id, app, timeout_seconds);
}

void end_call_ringing(std::string_view call_id) { ringtone_player().end_call_ringing(call_id); }

void prepare_ringtone(const std::optional<std::string>& path, platform::AppHandle& app) {
    ringtone_player().prepare_ringtone(path, app);
}

Result<double> play_test_ringtone(const std::optional<std::string>& path, float volume,
                                  const std::optional<std::string>& device_id, platform::AppHandle& app) {
    return ringtone_player().play_test_ringtone(path, volume, device_id, app);
}

std::vector<OutputDevice> list_output_devices() { return ringtone_player().list_output_devices(); }

}  // namespace norvane::audio
