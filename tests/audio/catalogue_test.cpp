// Sound-file lookup: candidate order, what is printed, and the catalogue listing.
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/catalogue.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace norvane::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates the parent folders first because std::ofstream does not create directories, then writes
// one byte so the file exists and is not empty.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Splits on '\n' and keeps only lines that end in one, so "a\nb" gives {"a"} and "" gives an empty
// vector; every line the lookup prints ends in "\n", so each printed line is returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// Works in <tmp>/work with the application's resources in <tmp>/res; the parent of the
// working folder is <tmp>, so "../sounds" is <tmp>/sounds.
class SoundLookup : public ::testing::Test {
protected:
    // Saves the working folder before changing it, so TearDown can restore it; afterwards
    // "sounds/..." resolves to <tmp>/work/sounds and "../sounds/..." to <tmp>/sounds.
    void SetUp() override {
        old_cwd_ = fs::current_path();
        fs::create_directories(tmp_ / "work");
        fs::current_path(tmp_ / "work");
        app_.set_resource_dir(tmp_ / "res");
    }
    // Runs before the fixture's members are destroyed, so the working folder is back where it was
    // before tmp_ is removed.
    void TearDown() override { fs::current_path(old_cwd_); }

    test::TempDir tmp_;
    test::FakeAppHandle app_;
    fs::path old_cwd_;
};

TEST_F(SoundLookup, FirstExistingCandidateWinsInOrder) {
    struct Case {
        std::vector<fs::path> present;  // relative to tmp_
        fs::path expected;              // as returned
    };
    // Each case lists which candidates exist. With all three, the resource folder wins; without
    // it, the working folder's "sounds/a.mp3"; with only <tmp>/sounds, "../sounds/a.mp3". A first
    // component of "RES" is replaced below by the absolute resource path, which is only known once
    // tmp_ exists.
    const std::vector<Case> cases = {
        {{"res/sounds/a.mp3", "work/sounds/a.mp3", "sounds/a.mp3"}, "RES/sounds/a.mp3"},
        {{"work/sounds/a.mp3", "sounds/a.mp3"}, "sounds/a.mp3"},
        {{"sounds/a.mp3"}, "../sounds/a.mp3"},
    };
    for (const auto& c : cases) {
        // All three candidate folders are cleared so files made for an earlier case cannot win in
        // a later one.
        fs::remove_all(tmp_ / "res");
        fs::remove_all(tmp_ / "work" / "sounds");
        fs::remove_all(tmp_ / "sounds");
        for (const auto& p : c.present) touch(tmp_ / p);
        fs::path expected = c.expected;
        if (expected.begin()->string() == "RES") expected = tmp_ / "res" / "sounds" / "a.mp3";

        ::testing::internal::CaptureStdout();
        auto found = find_sound_file("a.mp3", &app_);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The expected path goes into the failure message, so a failure shows which case it was.
        ASSERT_TRUE(found) << expected;
        EXPECT_EQ(*found, expected);
        // The path is printed exactly as it is returned, so relative candidates stay relative in
        // the output.
        EXPECT_EQ(out, "🔊 Found sound file at: " + expected.string() + "\n");
    }
}

TEST_F(SoundLookup, MissingNameListsEveryCandidateInOrder) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(find_sound_file("gone.mp3", &app_));
    // The header is followed by one line per candidate in lookup order: the absolute resource
    // path, then the two folders relative to the working folder.
    EXPECT_THAT(lines(::testing::internal::GetCapturedStdout()),
                ElementsAre("⚠️  Sound file not found: gone.mp3. Tried paths:",
                            "   - " + (tmp_ / "res/sounds/gone.mp3").string(), "   - sounds/gone.mp3",
                            "   - ../sounds/gone.mp3"));

    // Without an application handle, or one that cannot tell its resource folder.
    test::FakeAppHandle no_resources;
    // An empty resource path acts like having no handle at all: the resource candidate is left out
    // and only two candidates are listed.
    no_resources.set_resource_dir({});
    // The casts give both elements one type, so the braced list can be deduced as an
    // initializer_list of AppHandle pointers.
    for (platform::AppHandle* app :
         {static_cast<platform::AppHandle*>(nullptr), static_cast<platform::AppHandle*>(&no_resources)}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(find_sound_file("gone.mp3", app));
        EXPECT_THAT(lines(::testing::internal::GetCapturedStdout()),
                    ElementsAre("⚠️  Sound file not found: gone.mp3. Tried paths:", "   - sounds/gone.mp3",
                                "   - ../sounds/gone.mp3"));
    }
}

TEST_F(SoundLookup, PathsAsNames) {
    // An absolute path replaces every folder it is joined to.
    const fs::path absolute = tmp_ / "elsewhere" / "tone.mp3";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(find_sound_file(absolute.string(), &app_));
    // Joining an absolute path to any folder with std::filesystem's operator/ yields the absolute
    // path itself, so all four candidate lines are the same.
    const std::string a = "   - " + absolute.string();
    EXPECT_THAT(lines(::testing::internal::GetCapturedStdout()),
                ElementsAre("⚠️  Sound file not found: " + absolute.string() + ". Tried paths:", a, a, a, a));

    // Once the file exists at the absolute path, that path is returned.
    touch(absolute);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(find_sound_file(absolute.string(), &app_), absolute);
    ::testing::internal::GetCapturedStdout();

    // A relative name with a separator is also tried as it stands.
    touch(tmp_ / "work" / "mine" / "x.mp3");
    ::testing::internal::CaptureStdout();
    // The name resolves against the working folder <tmp>/work, and it is returned as given, not
    // joined to a sounds folder.
    EXPECT_EQ(find_sound_file("mine/x.mp3", &app_), fs::path("mine/x.mp3"));
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Found sound file at: mine/x.mp3"));
}

TEST_F(SoundLookup, RingtoneListKeepsCatalogueOrderAndSkipsMissingFiles) {
    // Relative to the working folder, as when started from the source tree.
    touch(tmp_ / "work/sounds/Teams Ringtone - wobble.mp3");
    touch(tmp_ / "work/sounds/ringtone-default.mp3");
    touch(tmp_ / "work/sounds/Teams Ringtone - teams_meet_up_reminder.mp3");
    touch(tmp_ / "work/sounds/not-in-catalogue.mp3");
    // Clearing the resource folder leaves two candidates per lookup, which fixes the line
    // positions checked below.
    app_.set_resource_dir({});

    ::testing::internal::CaptureStdout();
    const auto found = find_ringtone_file(app_);
    const auto out = lines(::testing::internal::GetCapturedStdout());

    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : found) got.emplace_back(f.label, f.path.string());
    // The order (Default, Meet Up Reminder, Wobble) is the catalogue's, not the order in which the
    // files were created; the labels come from the catalogue, not from the file names.
    EXPECT_THAT(
        got, ElementsAre(std::pair<std::string, std::string>{"Default", "sounds/ringtone-default.mp3"},
                         std::pair<std::string, std::string>{"Teams - Meet Up Reminder",
                                                             "sounds/Teams Ringtone - teams_meet_up_reminder.mp3"},
                         std::pair<std::string, std::string>{"Teams - Wobble", "sounds/Teams Ringtone - wobble.mp3"}));

    ASSERT_FALSE(out.empty());
    // out[1] is not checked. For the missing row, out[3] is the header, out[4] and out[5] are its
    // two candidates, and out[6] is the row's own line.
    EXPECT_EQ(out[0], "🔍 Current working directory: " + (tmp_ / "work").string());
    EXPECT_EQ(out[2], "🔍 Found ringtone: Default at sounds/ringtone-default.mp3");
    // A missing row: the lookup's block of two candidates, then the row's own line.
    EXPECT_EQ(out[3], "⚠️  Sound file not found: ringtone-iphone5.mp3. Tried paths:");
    EXPECT_EQ(out[6], "🔍 Ringtone not found: iPhone 5");
}

TEST_F(SoundLookup, EmptyWhenNoFileExists) {
    ::testing::internal::CaptureStdout();
    // The fresh temporary folder holds no sounds folder, and tmp_/res was never created, so every
    // catalogue row is missing.
    EXPECT_TRUE(find_ringtone_file(app_).empty());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The trailing "\n" makes the match cover the whole label.
    EXPECT_THAT(out, HasSubstr("🔍 Ringtone not found: Teams - Wobble\n"));
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacter) {
    // A well-formed two-byte sequence passes through unchanged.
    EXPECT_EQ(path_text(fs::path("sounds/b\xC3\xA9ll.mp3")), "sounds/b\xC3\xA9ll.mp3");
    // The literals are split because a hex escape takes every following hex digit: "\xFFb" would
    // be one escape, not 0xFF followed by 'b'. A stray byte and a lead byte cut off at the end
    // each become the three-byte replacement character.
    EXPECT_EQ(path_text(fs::path("a\xFF"
                                 "b\xC3")),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace norvane::audio
