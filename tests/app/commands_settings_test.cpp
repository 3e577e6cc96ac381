/*
 * Tests of the settings commands, run through the command harness, which gives each test its own
 * config folder. update_settings replaces the whole stored record with the record that was sent,
 * using defaults for any key left out. It writes at most one "Settings updated:" log line, listing
 * the compared fields that changed in a fixed order, and it adds or removes the autostart entry
 * only when auto_start changes. The tests also cover an unreadable settings file, a race with
 * modify_settings, and argument errors that must leave no file behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/autostart.hpp"
#include "app/command_harness.hpp"
#include "core/settings.hpp"

namespace norvane::app {
namespace {

using nlohmann::json;

struct SettingsCommands : ::testing::Test {
    testing::CommandHarness h;
    // The autostart desktop entry that the commands write under the harness's config folder; the
    // tests check whether it exists and read its text.
    std::filesystem::path entry() const { return h.folders.config() / "autostart" / "com.halvex.norvane.desktop"; }
};

// Each case saves its own stored record and clears the event log before the call, so the messages
// read afterwards belong to that call alone.
TEST_F(SettingsCommands, ChangeSummaryTextsAndOrder) {
    core::Settings with_ringtone;
    with_ringtone.ringtone_path = "/sounds/a.mp3";
    core::Settings loud;
    loud.ringtone_volume = 0.75f;
    struct Case {
        const char* what;
        core::Settings stored;
        json sent;
        std::optional<std::string> message;
    } cases[] = {
        {"volume rounds to a whole percent", {}, {{"ringtone_volume", 0.55}}, "Settings updated: Volume: 55%"},
        {"a half percent rounds away from zero", {}, {{"ringtone_volume", 0.125}}, "Settings updated: Volume: 13%"},
        {"a volume far out of range keeps its digits",
         {},
         {{"ringtone_volume", 1e20}},
         "Settings updated: Volume: 9999999778196308361216%"},
        {"fixed order whatever the key order",
         {},
         {{"theme", "light"},
          {"ringtone_volume", 1.0},
          {"ringtone_path", "/x.mp3"},
          {"sound_enabled", false},
          {"notification_position", "top_left"},
          {"backend_url", "https://other.example"}},
         "Settings updated: Notification position: top_left, Sound enabled: false, Ringtone: /x.mp3, Volume: 100%, "
         "Theme: light"},
        {"a cleared ringtone reads default", with_ringtone, json::object(), "Settings updated: Ringtone: default"},
        {"absent keys take their defaults", loud, {{"theme", "dark"}}, "Settings updated: Volume: 50%"},
        {"nothing compared changed", {}, {{"audio_device", "device_2"}}, std::nullopt},
    };
    // Two cases show what is left out of the summary: backend_url in the fixed-order case and
    // audio_device in the last case. A theme of "dark" is not reported either, because it matches
    // the default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(core::save_settings(c.stored));
        h.app->clear_events();
        auto r = h.call("update_settings", {{"newSettings", c.sent}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        auto messages = h.log_messages();
        if (c.message) {
            EXPECT_EQ(messages, std::vector<std::string>{*c.message});
        } else {
            EXPECT_TRUE(messages.empty());
        }
        // The stored record is the one sent, defaults for the rest.
        auto expected = core::settings_from_command_arg({{"newSettings", c.sent}});
        ASSERT_TRUE(expected);
        EXPECT_EQ(core::load_settings().value(), *expected);
    }
}

// dismissed_update_version is not carried over when the record is replaced; get_settings returns
// it as null, next to the default volume of 0.5.
TEST_F(SettingsCommands, ReplacingDropsTheDismissedVersion) {
    core::Settings stored;
    stored.dismissed_update_version = "1.6.0";
    ASSERT_TRUE(core::save_settings(stored));
    ASSERT_TRUE(h.call("update_settings", {{"newSettings", {{"theme", "dark"}}}}));
    auto got = h.call("get_settings");
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE((*got)["dismissed_update_version"].is_null());
    EXPECT_EQ((*got)["ringtone_volume"], 0.5);
}

TEST_F(SettingsCommands, AutostartEntryFollowsTheSetting) {
    ASSERT_FALSE(std::filesystem::exists(entry()));
    ASSERT_TRUE(h.call("update_settings", {{"newSettings", {{"auto_start", true}}}}));
    ASSERT_TRUE(std::filesystem::exists(entry()));
    std::stringstream text;
    text << std::ifstream(entry()).rdbuf();
    // The entry must contain an Exec line that ends in " --minimized".
    EXPECT_NE(text.str().find("\nExec="), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(" --minimized\n"), std::string::npos) << text.str();
    EXPECT_EQ(h.log_messages(), std::vector<std::string>{"Settings updated: Auto start: true"});

    // Sent again unchanged: the entry is not touched, even when removed meanwhile.
    std::filesystem::remove(entry());
    // The compare is made against the stored setting, not against the file on disk, so an
    // unchanged true does not recreate an entry that was deleted in the meantime.
    ASSERT_TRUE(h.call("update_settings", {{"newSettings", {{"auto_start", true}}}}));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // The entry is recreated directly, so that turning auto_start off has a file to remove.
    ASSERT_TRUE(enable_autostart("/opt/norvane/norvane"));
    ASSERT_TRUE(h.call("update_settings", {{"newSettings", {{"auto_start", false}}}}));
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

// The file is cut off partway through the JSON. get_settings reports the parse failure, but
// update_settings compares against the defaults (auto_start false), so true counts as a change: it
// creates the entry and writes a readable file.
TEST_F(SettingsCommands, UnreadableFileIsComparedAsDefaultsAndRepaired) {
    std::filesystem::create_directories(h.folders.config() / "norvane");
    std::ofstream(h.folders.config() / "norvane" / "settings.json") << "{\"auto_start\": 3";
    auto got = h.call("get_settings");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Failed to load settings: ")) << got.error();

    ASSERT_TRUE(h.call("update_settings", {{"newSettings", {{"auto_start", true}}}}));
    EXPECT_TRUE(std::filesystem::exists(entry()));
    auto repaired = h.call("get_settings");
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ((*repaired)["auto_start"], true);
}

// The page's whole-record save races the server's ringtone push (modify_settings). Whichever
// lands last wins, but the page's save never compares against a record the push has already
// replaced: every pushed ringtone it overwrites is reported as a change (and prepared), so
// no change of the server's disappears unseen.
TEST_F(SettingsCommands, PageSaveRacingAServerPushComparesWithWhatItReplaced) {
    core::Settings page;
    page.ringtone_path = "page.mp3";
    ASSERT_TRUE(core::save_settings(page));
    constexpr int kRounds = 150;
    std::atomic<bool> page_done{false};
    int pushes_over_page = 0;  // pushes that replaced the page's ringtone
    // The server thread keeps setting server.mp3 until the page loop ends, and it counts only the
    // pushes that found page.mp3 in place. The alternating theme makes every page save differ from
    // the one before it.
    std::thread server([&] {
        while (!page_done.load()) {
            ASSERT_TRUE(core::modify_settings([&](core::Settings& s) {
                if (s.ringtone_path == "page.mp3") ++pushes_over_page;
                s.ringtone_path = "server.mp3";
            }));
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        auto r = h.call("update_settings",
                        {{"newSettings", {{"ringtone_path", "page.mp3"}, {"theme", i % 2 ? "light" : "dark"}}}});
        ASSERT_TRUE(r) << r.error();
    }
    page_done.store(true);
    server.join();

    int reported = 0;
    // A save that reports "Ringtone: page.mp3" is one that replaced a server push. A last push
    // that was never overwritten leaves one count without a matching report.
    for (const auto& message : h.log_messages()) reported += message.find("Ringtone: page.mp3") != std::string::npos;
    const bool server_last = core::load_settings().value().ringtone_path == "server.mp3";
    // The ringtone alternates page -> server (a push) -> page (a save, reported) ...
    EXPECT_EQ(pushes_over_page, reported + (server_last ? 1 : 0));
}

TEST_F(SettingsCommands, BadArgumentStopsBeforeAnythingIsSaved) {
    // A missing newSettings and a volume of the wrong type both fail with the same "invalid args
    // `newSettings`" prefix, before any write.
    for (const json& args : {json::object(), json{{"newSettings", {{"ringtone_volume", "loud"}}}}}) {
        SCOPED_TRACE(args.dump());
        auto r = h.call("update_settings", args);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("invalid args `newSettings` for command `update_settings`: ")) << r.error();
    }
    EXPECT_FALSE(std::filesystem::exists(h.folders.config() / "norvane" / "settings.json"));
    // With no file present, get_settings returns the defaults (theme "dark") and does not create
    // the file.
    auto defaults = h.call("get_settings");  // no file: the defaults, and still no file
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_EQ((*defaults)["theme"], "dark");
    EXPECT_FALSE(std::filesystem::exists(h.folders.config() / "norvane" / "settings.json"));
}

}  // namespace
}  // namespace norvane::app
