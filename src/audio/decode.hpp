#pragma once
// Reading sound files: WAV, FLAC, Ogg Vorbis and MP3, recognised by content.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "audio/sound.hpp"
#include "core/result.hpp"

namespace norvane::audio {

// Larger files are refused rather than read: a ringtone is a few seconds of sound.
inline constexpr std::uint64_t MAX_SOUND_FILE_BYTES = 32ull * 1024 * 1024;

// Decodes the regular file at `path` (at most MAX_SOUND_FILE_BYTES) in its own channel count
// and sample rate. Never blocks on a FIFO or device node.
Result<SampleBuffer> decode_sound_file(const std::filesystem::path& path);

// Converts `buffer` to the output format (48 kHz, two channels).
Result<SampleBuffer> to_output_format(SampleBuffer buffer);

// decode_sound_file followed by to_output_format, ready to be played from.
Result<std::shared_ptr<const SampleBuffer>> load_sound_source(const std::filesystem::path& path);

}  // namespace norvane::audio
