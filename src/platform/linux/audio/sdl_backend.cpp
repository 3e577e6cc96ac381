/*
 * Puts the audio output seam on top of SDL2. SDL's audio subsystem starts lazily on the first
 * backend call, and all device calls are serialized by one process-wide mutex. Each stream opens
 * at 48 kHz, stereo, 32-bit float with 512-frame buffers, and stays paused until start(). SDL's
 * audio thread then calls back for each buffer and pulls frames from the current feed, or writes
 * silence when there is none. Devices are named through a fresh enumeration, so an index means the
 * same order that output_devices() returns.
 */
#include "platform/linux/audio/sdl_backend.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include <SDL.h>

namespace norvane::platform::sdl_audio {

namespace {

// SDL's device calls are not meant to race each other; the audio callback takes no part.
std::mutex sdl_mutex;

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

// Initialises SDL's audio on first use; a failure is tried again on the next call, so sound
// can come back once an audio server has started. Called with sdl_mutex held.
Result<> ensure_sdl_audio() {
    // Read and set only with sdl_mutex held, so two threads never initialise at once.
    static bool initialised = false;
    if (initialised) return {};
    // Stops SDL from installing its own SIGINT and SIGTERM handlers, which would take over the
    // program's shutdown signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdl_error("Failed to initialise audio"));
    initialised = true;
    return {};
}

class SdlStream : public OutputStream {
public:
    ~SdlStream() override {
        if (device_ == 0) return;
        std::lock_guard lock(sdl_mutex);
        SDL_CloseAudioDevice(device_);  // waits for a running callback to return
    }

    static Result<std::unique_ptr<SdlStream>> open(const char* device_name) {
        // Built with new because the constructor is private; open is the only way to make a
        // stream.
        auto stream = std::unique_ptr<SdlStream>(new SdlStream());
        SDL_AudioSpec want{};
        want.freq = AUDIO_OUTPUT_RATE;
        want.format = AUDIO_F32SYS;
        want.channels = AUDIO_OUTPUT_CHANNELS;
        want.samples = 512;
        want.callback = &SdlStream::callback;
        // SDL keeps this raw pointer. It stays valid because the destructor and release close the
        // device before the stream object can go away.
        want.userdata = stream.get();
        SDL_AudioSpec have{};
        // No allowed changes: SDL converts our format to the device's.
        stream->device_ = SDL_OpenAudioDevice(device_name, 0, &want, &have, 0);
        if (stream->device_ == 0) return fail(sdl_error("Failed to open output stream"));
        return stream;  // paused until start()
    }

    void start() override {
        // Unpausing makes SDL begin calling callback on its audio thread.
        if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
    }

    void release() override {
        if (device_ == 0) return;
        std::lock_guard lock(sdl_mutex);
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }

    void play_from(std::shared_ptr<AudioFeed> feed) override {
        // The device lock keeps the callback from running while the feed is swapped, so it never
        // sees a half-assigned shared_ptr.
        SDL_LockAudioDevice(device_);
        feed_ = std::move(feed);
        SDL_UnlockAudioDevice(device_);
    }

private:
    SdlStream() = default;

    static void callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlStream*>(user);
        auto* out = reinterpret_cast<float*>(stream);
        // len is in bytes; each frame is two 4-byte floats, so 4096 bytes give 512 frames.
        const auto frames = static_cast<std::size_t>(len) / (sizeof(float) * AUDIO_OUTPUT_CHANNELS);
        if (self->feed_) {
            self->feed_->render(out, frames);
        } else {
            // A stream with no feed yet still hands SDL a full buffer of silence, not leftover
            // memory.
            std::fill(out, out + frames * AUDIO_OUTPUT_CHANNELS, 0.0f);
        }
    }

    SDL_AudioDeviceID device_ = 0;
    std::shared_ptr<AudioFeed> feed_;  // set under SDL's device lock
};

class SdlBackend : public AudioBackend {
public:
    std::optional<DeviceInfo> default_output() override {
        std::lock_guard lock(sdl_mutex);
        // A failed start of the audio subsystem is reported the same way as having no default
        // device.
        if (!ensure_sdl_audio()) return std::nullopt;
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
            DeviceInfo info;
            // SDL may give success and still leave the name null; the info is then kept without a
            // name.
            if (name != nullptr) info.name = name;
            SDL_free(name);
            return info;
        }
        // Some drivers cannot name their default device but still open it.
        if (SDL_GetNumAudioDevices(0) != 0) return DeviceInfo{};
        return std::nullopt;
    }

    Result<std::vector<DeviceInfo>> output_devices() override {
        std::lock_guard lock(sdl_mutex);
        if (auto ok = ensure_sdl_audio(); !ok) return fail(ok.error());
        return enumerate();
    }

    Result<std::unique_ptr<OutputStream>> open_stream(std::optional<std::uint64_t> index) override {
        std::lock_guard lock(sdl_mutex);
        if (auto ok = ensure_sdl_audio(); !ok) return fail(ok.error());
        std::string name;
        if (index) {
            auto devices = enumerate();
            if (!devices) return fail(devices.error());
            // Unnamed devices cannot be opened by name, so they fail here like an index past the
            // end.
            if (*index >= devices->size() || !(*devices)[*index].name) return fail("Device not found");
            name = *(*devices)[*index].name;
        }
        // A null name makes SDL open its default output device.
        auto stream = SdlStream::open(index ? name.c_str() : nullptr);
        if (!stream) return fail(stream.error());
        return std::unique_ptr<OutputStream>(std::move(*stream));
    }

private:
    static Result<std::vector<DeviceInfo>> enumerate() {
        const int count = SDL_GetNumAudioDevices(0);
        if (count < 0) return fail(sdl_error("Failed to enumerate output devices"));
        // A count of zero gives an empty list; only a negative count is an error.
        std::vector<DeviceInfo> devices(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) devices[i].name = name;
        }
        return devices;
    }
};

}  // namespace

// Each backend holds no state of its own; the SDL state and the mutex are shared by every
// instance.
std::shared_ptr<AudioBackend> make_sdl_backend() { return std::make_shared<SdlBackend>(); }

}  // namespace norvane::platform::sdl_audio
