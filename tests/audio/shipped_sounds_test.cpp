// The ringtones rendered by the build: every catalogue row has its file, every file decodes,
// and the default ringtone is the ring pattern, gapless so that it loops like the pattern.
#include <cmath>

#include <gtest/gtest.h>

#include "audio/catalogue.hpp"
#include "audio/decode.hpp"

namespace norvane::audio {
namespace {

const std::filesystem::path sounds = NORVANE_SOUNDS_DIR;

TEST(ShippedSounds, EveryCatalogueRowHasADecodableFile) {
    for (const auto& row : RINGTONE_CATALOGUE) {
        SCOPED_TRACE(row.file_name);
        auto decoded = decode_sound_file(sounds / row.file_name);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->sample_rate, 48000);
        // Short motifs: long enough to be heard, short enough to loop within a ring.
        EXPECT_GT(decoded->frames(), 48000u / 2);
        EXPECT_LT(decoded->frames(), 48000u * 4);
    }
}

TEST(ShippedSounds, DefaultRingtoneIsTheRingPatternWithoutPadding) {
    auto decoded = decode_sound_file(sounds / DEFAULT_RINGTONE_FILE);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->channels, 2);
    // Exactly one cycle: no encoder delay or padding that would put a gap into the loop.
    ASSERT_EQ(decoded->frames(), 120000u);

    // Encoded a little below full scale (headroom for the encoder).
    const auto pattern = DefaultRingPattern::cycle(0.89f).samples;
    // Aligned to the frame: coding noise alone stays near 0.02 RMS, a shift of one frame
    // adds about 0.05.
    double worst = 0, squares = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const double d = std::abs(double(decoded->samples[i]) - pattern[i]);
        worst = std::max(worst, d);
        squares += d * d;
    }
    EXPECT_LT(std::sqrt(squares / double(pattern.size())), 0.035);
    EXPECT_LT(worst, 0.15);
}

}  // namespace
}  // namespace norvane::audio
