/*
 * Reads a sound file fully into memory under a size limit, then decodes it with libsndfile through
 * in-memory callbacks into interleaved float samples. An SDL audio stream then converts the
 * channel count and sample rate. load_sound_source chains these steps and returns a shared,
 * immutable buffer. The callbacks share one MemoryFile and move its position. That MemoryFile
 * lives in decode_sound_file, which closes the SNDFILE handle before returning.
 */
#include "audio/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <sndfile.h>

namespace norvane::audio {
namespace {

// Owns a descriptor and closes it on scope exit, so every early return in read_bounded_file
// releases it.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// libsndfile reads from memory through these callbacks.
struct MemoryFile {
    // Not owned: it points at the byte vector held by decode_sound_file.
    const std::vector<unsigned char>* bytes;
    sf_count_t position = 0;
};

sf_count_t mem_length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size()); }

// Seeks from the start, the current position or the end, refuses targets before 0 or past the end,
// and returns the new position or -1. Example: with size 100 and position 40, SEEK_CUR -50 gives
// -10 and is refused.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target = f->position + offset;
    if (whence == SEEK_END) target = size + offset;
    if (target < 0 || target > size) return -1;
    f->position = target;
    return f->position;
}

sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(f->bytes->size());
    // Reads at most what remains, and at the end n is 0 so nothing is copied. Example: size 100,
    // position 90 and count 32 copy 10 bytes.
    const sf_count_t n = std::clamp<sf_count_t>(size - f->position, 0, count);
    std::memcpy(ptr, f->bytes->data() + f->position, static_cast<std::size_t>(n));
    f->position += n;
    return n;
}

// Nothing is ever written, so this reports zero bytes.
sf_count_t mem_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t mem_tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

Result<std::vector<unsigned char>> read_bounded_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type is checked on the
    // descriptor itself so the file cannot be swapped between the check and the read.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return fail(std::string("Failed to open file: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(std::string("Failed to read file metadata: ") + std::strerror(errno));
    // Directories, FIFOs and device nodes are refused here, after the non-blocking open.
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
    // st_size lets a large file be refused before any read, and the read loop repeats the check in
    // case the file grows.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_SOUND_FILE_BYTES)
        return fail("File too large (" + std::to_string(st.st_size) + " bytes, at most " +
                    std::to_string(MAX_SOUND_FILE_BYTES) + ")");

    std::vector<unsigned char> bytes;
    // The reservation uses the size from fstat, but the loop reads until end of file, so a file
    // that has shrunk or grown is read as it now is.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    unsigned char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            // An interrupted read is retried, not treated as a failure.
            if (errno == EINTR) continue;
            return fail(std::string("Failed to read file: ") + std::strerror(errno));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > MAX_SOUND_FILE_BYTES)
            return fail("File too large (grew while reading)");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

}  // namespace

Result<SampleBuffer> decode_sound_file(const std::filesystem::path& path) {
    auto bytes = read_bounded_file(path);
    if (!bytes) return fail(bytes.error());

    MemoryFile memory{&*bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &memory);
    // With no handle yet, sf_strerror(nullptr) reports the error from the open.
    if (sf == nullptr) return fail(std::string("Failed to decode audio: ") + sf_strerror(nullptr));
    // Zero or negative values are refused before they size the chunk buffer below.
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(sf);
        return fail("Failed to decode audio: invalid channel count or sample rate");
    }

    SampleBuffer buffer;
    buffer.channels = info.channels;
    buffer.sample_rate = info.samplerate;
    constexpr sf_count_t chunk_frames = 4096;
    // One chunk holds chunk_frames frames of interleaved samples, for example 4096 stereo frames
    // make 8192 floats.
    std::vector<float> chunk(static_cast<std::size_t>(chunk_frames * info.channels));
    for (;;) {
        const sf_count_t n = sf_readf_float(sf, chunk.data(), chunk_frames);
        if (n <= 0) break;
        // Only the n frames actually read are appended, and the last chunk is usually shorter.
        buffer.samples.insert(buffer.samples.end(), chunk.begin(),
                              chunk.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
    }
    // The error text is copied before sf_close frees the handle. A read that stopped on an error
    // fails the whole decode instead of returning a cut-off sound.
    const int error = sf_error(sf);
    std::string error_text = error != SF_ERR_NO_ERROR ? sf_strerror(sf) : "";
    sf_close(sf);
    if (error != SF_ERR_NO_ERROR) return fail("Failed to decode audio: " + error_text);
    return buffer;
}

Result<SampleBuffer> to_output_format(SampleBuffer buffer) {
    // A buffer already in the output format is returned unchanged.
    if (buffer.channels == OUTPUT_CHANNELS && buffer.sample_rate == OUTPUT_RATE) return buffer;
    // SDL takes the channel count as an 8-bit value, so more than 255 channels cannot be passed to
    // it.
    if (buffer.channels > 255) return fail("Unsupported channel count");

    SDL_AudioStream* stream = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(buffer.channels), buffer.sample_rate,
                                                 AUDIO_F32SYS, OUTPUT_CHANNELS, OUTPUT_RATE);
    if (stream == nullptr) return fail(std::string("Failed to convert audio: ") + SDL_GetError());
    // Frees the converter on every return path below.
    struct Free {
        SDL_AudioStream* s;
        ~Free() { SDL_FreeAudioStream(s); }
    } free_stream{stream};

    // Fed in pieces so the converter's int lengths never overflow.
    const std::size_t step = static_cast<std::size_t>(buffer.channels) * 65536;
    // Each put is at most channels × 65536 samples, for example 131072 floats or 524288 bytes for
    // stereo.
    for (std::size_t at = 0; at < buffer.samples.size(); at += step) {
        const std::size_t n = std::min(step, buffer.samples.size() - at);
        if (SDL_AudioStreamPut(stream, buffer.samples.data() + at, static_cast<int>(n * sizeof(float))) != 0)
            return fail(std::string("Failed to convert audio: ") + SDL_GetError());
    }
    // The converter holds back the end of its input for look-ahead even after a flush, so a
    // little silence is fed after the sound and the output is cut to its exact length.
    const std::vector<float> tail(
        static_cast<std::size_t>(buffer.channels) * static_cast<std::size_t>(buffer.sample_rate / 10 + 1024), 0.0f);
    // The silence is a tenth of a second plus 1024 frames at the input rate, for example 4410 +
    // 1024 = 5434 frames at 44100 Hz.
    if (SDL_AudioStreamPut(stream, tail.data(), static_cast<int>(tail.size() * sizeof(float))) != 0 ||
        SDL_AudioStreamFlush(stream) != 0)
        return fail(std::string("Failed to convert audio: ") + SDL_GetError());

    // The output length is rounded to the nearest frame: frames × OUTPUT_RATE plus half the input
    // rate, divided by the input rate. Example: a channel-only change at the output rate keeps
    // 1000 frames as (1000R + R/2)/R = 1000.
    const auto expected_frames =
        static_cast<std::size_t>((static_cast<unsigned long long>(buffer.frames()) * OUTPUT_RATE +
                                  static_cast<unsigned long long>(buffer.sample_rate) / 2) /
                                 static_cast<unsigned long long>(buffer.sample_rate));
    SampleBuffer out;
    out.samples.reserve(expected_frames * OUTPUT_CHANNELS);
    std::vector<float> chunk(OUTPUT_CHANNELS * 16384);
    // Pulls until the expected length is reached or the converter has nothing left. The silent
    // tail lets the real sound come out in full.
    while (out.samples.size() < expected_frames * OUTPUT_CHANNELS) {
        const int got = SDL_AudioStreamGet(stream, chunk.data(), static_cast<int>(chunk.size() * sizeof(float)));
        if (got < 0) return fail(std::string("Failed to convert audio: ") + SDL_GetError());
        if (got == 0) break;
        // The converter counts output in bytes, and got / sizeof(float) turns that into samples.
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + got / static_cast<int>(sizeof(float)));
    }
    // Drops the converted silence beyond the expected length.
    out.samples.resize(std::min(out.samples.size(), expected_frames * OUTPUT_CHANNELS));
    // Keep whole frames only.
    out.samples.resize(out.samples.size() - out.samples.size() % OUTPUT_CHANNELS);
    return out;
}

Result<std::shared_ptr<const SampleBuffer>> load_sound_source(const std::filesystem::path& path) {
    auto decoded = decode_sound_file(path);
    if (!decoded) return fail(decoded.error());
    auto converted = to_output_format(std::move(*decoded));
    if (!converted) return fail(converted.error());
    // Shared as const, so several players can hold the one decoded sound.
    return std::make_shared<const SampleBuffer>(std::move(*converted));
}

}  // namespace norvane::audio
