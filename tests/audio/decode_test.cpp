// Decoding sound files by content, and refusing what is not a bounded regular file.
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/decode.hpp"
#include "support/temp_dir.hpp"

namespace norvane::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// True only when the shell command exits with status 0, which is how "command -v" reports that a
// tool is missing; all output is discarded.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Single quotes keep spaces in the temporary path from splitting the shell argument.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class Decoding : public ::testing::Test {
protected:
    // Checked again in each test, so a machine without these tools skips the tests instead of
    // failing them.
    static bool have_tools() { return run("command -v sox") && run("command -v lame"); }
    test::TempDir tmp_;
};

TEST_F(Decoding, EveryFormatDecodesToTheSameFrameCount) {
    if (!have_tools()) GTEST_SKIP() << "sox and lame are needed to make the fixtures";
    const fs::path wav = tmp_ / "tone.wav";
    // Odd names on purpose: the format is recognised by content, not by extension.
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 2 -b 16 " + q(wav) + " synth 0.75 sine 440 vol 0.5"));
    ASSERT_TRUE(run("sox " + q(wav) + " " + q(tmp_ / "tone.flac")));
    ASSERT_TRUE(run("sox " + q(wav) + " " + q(tmp_ / "tone.ogg")));
    ASSERT_TRUE(run("lame --quiet " + q(wav) + " " + q(tmp_ / "tone.mp3")));
    // After renaming, the files have no audio extension, so only their content can identify the
    // format.
    fs::rename(tmp_ / "tone.flac", tmp_ / "flac.bin");
    fs::rename(tmp_ / "tone.ogg", tmp_ / "ogg.bin");
    fs::rename(tmp_ / "tone.mp3", tmp_ / "mp3.bin");

    auto reference = decode_sound_file(wav);
    ASSERT_TRUE(reference) << reference.error();
    ASSERT_EQ(reference->frames(), 36000u);
    for (const char* name : {"flac.bin", "ogg.bin", "mp3.bin"}) {
        SCOPED_TRACE(name);
        auto decoded = decode_sound_file(tmp_ / name);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->channels, 2);
        EXPECT_EQ(decoded->sample_rate, 48000);
        EXPECT_EQ(decoded->frames(), reference->frames());
        // The same sound came out, not just the same length.
        double error = 0;
        // Compares sample by sample; both buffers have the same length because the frame counts
        // and channel counts match. The 0.05 tolerance on the ±1 scale leaves room for lossy
        // encoding.
        for (std::size_t i = 0; i < reference->samples.size(); ++i)
            error = std::max(error, double(std::abs(decoded->samples[i] - reference->samples[i])));
        EXPECT_LT(error, 0.05);
    }
}

TEST_F(Decoding, OtherFormatsAreConvertedToTheOutputFormat) {
    if (!have_tools()) GTEST_SKIP() << "sox is needed to make the fixture";
    const fs::path mono = tmp_ / "mono.wav";
    ASSERT_TRUE(run("sox -D -n -r 24000 -c 1 -b 16 " + q(mono) + " synth 0.5 sine 300 vol 0.5"));
    // Unlike decode_sound_file, this converts to the output format of 2 channels at 48000 Hz.
    auto loaded = load_sound_source(mono);
    ASSERT_TRUE(loaded) << loaded.error();
    // The first dereference unwraps the result, the second the pointer it holds.
    const SampleBuffer& b = **loaded;
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.sample_rate, 48000);
    // 0.5 s of audio is 12000 frames at 24000 Hz; at 48000 Hz it must be 24000 frames, so no
    // frames are dropped at the end.
    EXPECT_EQ(b.frames(), 24000u);  // nothing lost at the end
    float peak = 0;
    for (std::size_t f = 0; f < b.frames(); ++f) {
        // Mono must be copied exactly into both channels, not mixed or scaled differently.
        ASSERT_EQ(b.samples[2 * f], b.samples[2 * f + 1]);
        peak = std::max(peak, std::abs(b.samples[2 * f]));
    }
    EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST_F(Decoding, RefusesWhatIsNotABoundedSoundFile) {
    std::ofstream(tmp_ / "notes.txt") << "this is not a sound file\n";
    // Opening a FIFO for reading blocks until a writer appears, so the decoder has to reject it
    // without waiting; the test would hang otherwise.
    ASSERT_EQ(::mkfifo((tmp_ / "pipe").c_str(), 0600), 0);  // must not wait for a writer
    { std::ofstream big(tmp_ / "big.wav"); }
    // One byte over the limit, the smallest size that must be refused.
    fs::resize_file(tmp_ / "big.wav", MAX_SOUND_FILE_BYTES + 1);  // sparse: costs no disk

    struct Case {
        fs::path path;
        std::string error_start;
    };
    // Only the start of each error is checked, since the text after the colon can vary. Text
    // content fails to decode, the FIFO and the folder are not regular files, the oversized file
    // is too large, and the missing path fails to open.
    for (const Case& c :
         {Case{tmp_ / "notes.txt", "Failed to decode audio: "}, Case{tmp_ / "pipe", "Not a regular file"},
          Case{tmp_.path(), "Not a regular file"}, Case{tmp_ / "big.wav", "File too large"},
          Case{tmp_ / "missing.mp3", "Failed to open file: "}}) {
        auto decoded = decode_sound_file(c.path);
        ASSERT_FALSE(decoded) << c.path;
        EXPECT_THAT(decoded.error(), StartsWith(c.error_start)) << c.path;
    }
}

}  // namespace
}  // namespace norvane::audio
