// Opening addresses, the Teams app address, the log commands and the notification commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command_harness.hpp"
#include "app/open_url.hpp"
#include "core/auth_token.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "support/deferred_turns.hpp"

namespace norvane::app {
namespace {

using nlohmann::json;

// Only http and https addresses, in any letter case, and msteams addresses are opened. The case
// with a space in the host shows that an https scheme alone is not enough, and every refusal
// carries the "Failed to open URL: " prefix.
TEST(OpenUrl, OnlyWebAndTeamsAddressesAreOpened) {
    testing::CommandHarness h;
    struct Case {
        std::string url;
        bool opened;
    } cases[] = {
        {"https://example.org/help?x=1", true},
        {"HTTP://example.org/", true},
        {"msteams://teams.microsoft.com/l/app/abc", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:ann@example.org", false},
        {"ms-settings:privacy", false},
        {"/etc/passwd", false},
        {"https://exa mple.org/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = h.call("open_url", {{"url", c.url}});
        EXPECT_EQ(r.has_value(), c.opened);
        // error() is read only for refused cases, because opened cases hold a value instead.
        if (!c.opened) {
            EXPECT_TRUE(r.error().starts_with("Failed to open URL: ")) << r.error();
        }
    }
    // The fake app records addresses in the order they were called and exactly as sent, upper-case
    // scheme included, so addresses are passed on unchanged.
    EXPECT_EQ(h.app->opened_urls(), (std::vector<std::string>{"https://example.org/help?x=1", "HTTP://example.org/",
                                                              "msteams://teams.microsoft.com/l/app/abc"}));

    // An allowed address whose opening fails in the app gets the same prefix as a refusal,
    // followed by the app's reason.
    h.app->set_failure("open_url", "no handler for this address");
    auto failed = h.call("open_url", {{"url", "https://example.org/"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to open URL: no handler for this address");
}

// Both commands fail with "No token stored" before any sign-in, because the address is kept inside
// the stored auth token.
TEST(TeamsAppUrl, StoredWithTheSignIn) {
    testing::CommandHarness h;
    for (const char* cmd : {"get_teams_app_url", "set_teams_app_url"}) {
        SCOPED_TRACE(cmd);
        auto r = h.call(cmd, {{"appId", "x"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No token stored");
    }
    const core::AuthToken token{
        "tok", "wss://cable.example.org/cable", 7, "Ann", "ann@example.org", "2030-01-01T00:00:00Z", std::nullopt};
    ASSERT_TRUE(core::store_auth_token(token));
    // With a token but no address stored, get reports its own message, separate from the no-token
    // case.
    auto none = h.call("get_teams_app_url");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No Teams app URL configured");

    // appId is added to the fixed prefix as given: the space and the "?v=2" come back unescaped.
    ASSERT_TRUE(h.call("set_teams_app_url", {{"appId", "my app?v=2"}}));
    auto got = h.call("get_teams_app_url");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "https://teams.microsoft.com/l/app/my app?v=2");
    // load_auth_token has two layers: the outer check is that the load succeeded, the inner one
    // that a token was present.
    auto stored = core::load_auth_token();
    ASSERT_TRUE(stored && *stored);
    auto expected = token;
    expected.teams_app_url = "https://teams.microsoft.com/l/app/my app?v=2";
    EXPECT_EQ(**stored, expected);  // the rest of the sign-in is kept

    // An object with no appId fails during argument reading, using the shared "invalid args"
    // format that names the key and the command.
    auto missing = h.call("set_teams_app_url", json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        "invalid args `appId` for command `set_teams_app_url`: command set_teams_app_url missing required key appId");
}

TEST(LogCommands, ReadSkipBadLinesAndClear) {
    testing::CommandHarness h;
    // A missing log file is not an error: reading returns an empty array, and clearing returns
    // null.
    auto empty = h.call("get_debug_logs");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, json::array());
    auto cleared_nothing = h.call("clear_debug_logs");
    ASSERT_TRUE(cleared_nothing) << cleared_nothing.error();
    EXPECT_TRUE(cleared_nothing->is_null());

    auto path = core::debug_log_path();
    ASSERT_TRUE(path) << path.error();
    // The file holds three lines: a complete entry, a line that is not JSON, and an entry with no
    // id.
    std::ofstream(*path) << R"({"id":"a","timestamp":"2026-01-01 10:00:00","type":"info","message":"first"})"
                            "\n"
                         << "not json at all\n"
                         << R"({"timestamp":"2026-01-01 10:00:01","type":"error","message":"no id"})"
                            "\n";
    auto first = h.call("get_debug_logs");
    ASSERT_TRUE(first) << first.error();
    // The line that does not parse is skipped without failing the read, so two entries remain.
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0]["message"], "first");
    EXPECT_EQ((*first)[0]["id"], "a");
    EXPECT_EQ((*first)[1]["message"], "no id");
    ASSERT_TRUE((*first)[1]["id"].is_string());
    // The missing id is generated on each read and not written back, so the next read gives that
    // entry a different id.
    auto second = h.call("get_debug_logs");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)[1]["id"], (*first)[1]["id"]);  // a fresh id on every read

    // Clearing removes the file itself, so nothing is left at the path.
    ASSERT_TRUE(h.call("clear_debug_logs"));
    EXPECT_FALSE(std::filesystem::exists(*path));
    EXPECT_EQ(h.call("get_debug_logs").value(), json::array());

    // A folder in the file's place cannot be read or removed.
    std::filesystem::create_directories(*path / "inner");
    // The "inner" subfolder keeps the directory non-empty, so removing it fails as well; the two
    // errors carry different prefixes.
    auto unreadable = h.call("get_debug_logs");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Failed to load logs: ")) << unreadable.error();
    auto unremovable = h.call("clear_debug_logs");
    ASSERT_FALSE(unremovable);
    EXPECT_TRUE(unremovable.error().starts_with("Failed to clear logs: ")) << unremovable.error();
}

// Called with no arguments from notification_a, the command closes only the window that called it.
TEST(NotificationCommands, ACallWindowClosesOnlyItself) {
    testing::CommandHarness h;
    for (const char* label : {"main", "notification_a", "notification_b"}) {
        platform::WindowSpec spec;
        spec.label = label;
        h.app->add_window(spec);
    }
    auto r = h.call("close_notification_window", json::object(), "notification_a");
    ASSERT_TRUE(r) << r.error();
    auto left = h.app->window_labels();
    // The order of window_labels is not relied on, so the list is sorted before the compare.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"main", "notification_b"}));
}

// Called from main, the command closes every window whose label starts with "notification_".
// "notificationx" has no underscore, so it stays open along with main.
TEST(NotificationCommands, CloseEveryCallWindowButNotTheMain) {
    testing::CommandHarness h;
    for (const char* label : {"main", "notification_a", "notification_b", "notificationx"}) {
        platform::WindowSpec spec;
        spec.label = label;
        h.app->add_window(spec);
    }
    auto r = h.call("close_notification_window");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    auto left = h.app->window_labels();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"main", "notificationx"}));

    platform::WindowSpec stuck;
    stuck.label = "notification_c";
    h.app->add_window(stuck);
    // Once a notification window is present to be closed, a close failure in the app comes back as
    // "Failed to close window: " followed by the app's reason.
    h.app->set_failure("window_close", "window is busy");
    auto failed = h.call("close_notification_window");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to close window: window is busy");
}

// The list of windows is a snapshot: a window may close (its own page, another call's end)
// before its turn comes.
class StaleWindowList : public test::FakeAppHandle {
public:
    // The missing label is put first, so the command runs into a window that does not exist before
    // it reaches the real ones.
    std::vector<std::string> window_labels() override {
        auto labels = FakeAppHandle::window_labels();
        labels.insert(labels.begin(), "notification_already_gone");
        return labels;
    }
};

// The stale first entry must not stop the loop: the command succeeds and both real windows are
// still closed.
TEST(NotificationCommands, AWindowAlreadyGoneCountsAsClosed) {
    testing::CommandHarness h;
    // The app is replaced before any window is added, so the windows and the command both go
    // through the stale-list subclass.
    h.app = std::make_shared<StaleWindowList>();
    for (const char* label : {"notification_a", "notification_b"}) {
        platform::WindowSpec spec;
        spec.label = label;
        h.app->add_window(spec);
    }
    auto r = h.call("close_notification_window");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(h.app->window_exists("notification_a"));
    EXPECT_FALSE(h.app->window_exists("notification_b"));
}

// With sound off, the test call opens exactly one window labelled "notification_test_…" and logs
// exactly one "created" message.
TEST(NotificationCommands, TestCallWithoutSoundIsShownAndLogged) {
    testing::CommandHarness h;
    core::Settings quiet;
    quiet.sound_enabled = false;
    ASSERT_TRUE(core::save_settings(quiet));
    auto r = h.call("create_test_notification");
    ASSERT_TRUE(r) << r.error();
    auto labels = h.app->window_labels();
    ASSERT_EQ(labels.size(), 1u);
    ASSERT_TRUE(labels[0].starts_with("notification_test_")) << labels[0];
    // The call id is the label with "notification_" removed, so a label notification_test_<rest>
    // gives the id test_<rest>.
    const std::string call_id = labels[0].substr(std::string("notification_").size());
    EXPECT_EQ(h.log_messages(), std::vector<std::string>{"Test notification created (" + call_id + ")"});

    // The same label again within that second: the window is taken and nothing is logged.
    h.app->set_failure("create_window", "label already in use");
    // Clearing the events drops the first call's log line, so the emptiness check below applies
    // only to the call that failed.
    h.app->clear_events();
    auto again = h.call("create_test_notification");
    ASSERT_FALSE(again);
    // The failure is reported with the "Failed to show notification: " prefix.
    EXPECT_TRUE(again.error().starts_with("Failed to show notification: ")) << again.error();
    EXPECT_TRUE(h.log_messages().empty());
}

using PumpedTurns = test::DeferredTurns;

// Asks for a test call and pumps window turns until the page has its answer.
CommandResult test_call_with_pumped_turns(testing::CommandHarness& h, PumpedTurns& turns) {
    // The call goes straight through command_dispatcher with a fresh AppState, and a promise
    // captures the reply from the callback.
    std::promise<CommandResult> answered;
    auto answer = answered.get_future();
    // The dispatcher accepts the call right away; the answer comes only through the callback, and
    // may arrive only after a queued turn has run.
    EXPECT_TRUE(command_dispatcher(h.registry, CommandContext{AppState::create(), h.app},
                                   CommandCall{"create_test_notification", json::object(), "main"},
                                   [&answered](CommandResult r) { answered.set_value(std::move(r)); }));
    // Queued main-loop turns run every 5 ms until the answer arrives or 60 seconds pass. Without
    // this, the turn that builds the window would never run and no answer would come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        turns.run_turns();
    // A timeout becomes a failed result, so the test fails on the result instead of hanging.
    if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return fail("no answer");
    turns.run_turns();  // whatever the answer left for the main loop
    return answer.get();
}

// The test call's window is built in a main-loop turn. When that turn fails (its label is still
// taken by a test call of the same second), the page hears the failure, not "created", and
// nothing is logged as created; a window that is built is up before the page hears of it.
TEST(NotificationCommands, TestCallWindowFailingInItsTurnIsReportedToThePage) {
    testing::CommandHarness h;
    auto turns = std::make_shared<PumpedTurns>();
    // The deferred-turns object is both the app handle and the turn queue that the helper runs.
    h.app = turns;
    core::Settings quiet;
    quiet.sound_enabled = false;
    ASSERT_TRUE(core::save_settings(quiet));

    // The first call succeeds and leaves one window, whose label is then treated as taken.
    auto shown = test_call_with_pumped_turns(h, *turns);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(turns->window_labels().size(), 1u);

    turns->set_failure("create_window", "label already in use");
    turns->clear_events();
    auto r = test_call_with_pumped_turns(h, *turns);
    ASSERT_FALSE(r) << "reported as shown";
    // The error from the window turn is wrapped inside the outer "Failed to show notification: "
    // message.
    EXPECT_EQ(r.error(), "Failed to show notification: Failed to create notification window: label already in use");
    EXPECT_TRUE(h.log_messages().empty());
}

// Desktop notifications chosen but none available: the window they fall back to is built in
// the command's window turn too, so its failure reaches the page.
TEST(NotificationCommands, TestCallFallbackWindowFailingIsReportedToThePage) {
    testing::CommandHarness h;
    auto turns = std::make_shared<PumpedTurns>();
    h.app = turns;
    core::Settings native;
    native.sound_enabled = false;
    native.use_native_notifications = true;
    ASSERT_TRUE(core::save_settings(native));
    // The failure is set before any call. The fallback window fails the same way, so it is built
    // along the same window-creation path.
    turns->set_failure("create_window", "label already in use");

    auto r = test_call_with_pumped_turns(h, *turns);
    ASSERT_FALSE(r) << "reported as shown";
    EXPECT_EQ(r.error(), "Failed to show notification: Failed to create notification window: label already in use");
}

// Giving ringtonePath does not satisfy the required volume argument.
TEST(NotificationCommands, TestRingtoneNeedsAVolume) {
    testing::CommandHarness h;
    auto r = h.call("test_ringtone", {{"ringtonePath", "/x.mp3"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `volume` for command `test_ringtone`: command test_ringtone missing required key volume");
}

// A resource folder is built holding one sound file, and the fake app is pointed at it.
TEST(NotificationCommands, DefaultRingtonesFromTheResourceFolder) {
    testing::CommandHarness h;
    const auto resources = h.folders.root() / "resources";
    std::filesystem::create_directories(resources / "sounds");
    std::ofstream(resources / "sounds" / "ringtone-default.mp3") << "x";
    h.app->set_resource_dir(resources);
    auto r = h.call("get_default_ringtones");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->is_array());
    bool found = false;
    // Every entry must be a pair of two strings. Other entries are allowed; the test only needs
    // one whose path ends with the file it created.
    for (const auto& pair : *r) {
        ASSERT_TRUE(pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) << pair.dump();
        if (pair[1].get<std::string>().ends_with("/sounds/ringtone-default.mp3")) found = true;
    }
    EXPECT_TRUE(found) << r->dump();
}

}  // namespace
}  // namespace norvane::app

namespace norvane::app {
namespace {

TEST(LogDownload, NamedForItsMomentAndNeverReplacingAFile) {
    using namespace std::chrono;
    // The stem is a fixed prefix followed by the UTC time, with hyphens in place of colons,
    // three-digit milliseconds and a trailing Z. A bare day gives an all-zero time with ".000".
    const sys_time<milliseconds> at =
        sys_days{year{2026} / 3 / 2} + hours{11} + minutes{22} + seconds{33} + milliseconds{456};
    EXPECT_EQ(log_file_stem(at), "vek-norvane-logs-2026-03-02T11-22-33.456Z");
    EXPECT_EQ(log_file_stem(sys_days{year{2026} / 1 / 1}), "vek-norvane-logs-2026-01-01T00-00-00.000Z");

    norvane::test::TempDir tmp;
    const auto dir = tmp.path() / "Downloads";
    ASSERT_TRUE(ensure_download_folder(dir));
    // With "logs.txt" and "logs (2).txt" both taken, write_new_file moves to the next number; the
    // numbering after the plain name starts at 2.
    std::ofstream(dir / "logs.txt") << "kept";
    std::ofstream(dir / "logs (2).txt") << "kept too";
    auto saved = write_new_file(dir, "logs", ".txt", "new text");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, dir / "logs (3).txt");
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(*saved), "new text");
    EXPECT_EQ(read(dir / "logs.txt"), "kept");
    EXPECT_EQ(read(dir / "logs (2).txt"), "kept too");

    // The saved logs name callers and the user: the file and the folder made for it are the
    // user's alone; a folder that was there keeps its mode.
    const auto mode = [](const std::filesystem::path& p) {
        // Turns the permission bits into an unsigned value so they can be compared against octal
        // literals.
        return static_cast<unsigned>(std::filesystem::status(p).permissions());
    };
    // A new file gets 0600 and a folder created for it gets 0700, but ensure_download_folder
    // leaves the mode of an existing folder unchanged.
    EXPECT_EQ(mode(*saved), 0600u);
    EXPECT_EQ(mode(dir), 0700u);
    const auto shared = tmp.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(0755));
    ASSERT_TRUE(ensure_download_folder(shared));
    EXPECT_EQ(mode(shared), 0755u);

    // A link in the way is not followed either.
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "link.txt");
    // A dangling link counts as a taken name, so the text goes to "link (2).txt" and the link's
    // target is never created.
    auto beside = write_new_file(dir, "link", ".txt", "x");
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(*beside, dir / "link (2).txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));

    // A folder that cannot hold the file: the error names the path and the cause.
    std::ofstream(tmp.path() / "plain") << "a file";
    // When the folder path is a regular file, the error is the full attempted path, a colon, and
    // the system's reason.
    auto failed = write_new_file(tmp.path() / "plain", "logs", ".txt", "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (tmp.path() / "plain" / "logs.txt").string() + ": Not a directory");
}

}  // namespace
}  // namespace norvane::app
