/*
 * Tests the update check: reading versions, scanning a release directory's HTML listing for
 * version folders, and the check_for_update, dismiss_update and start-up checks against a fake
 * directory. The UpdateCheck fixture serves a listing at /releases/ and one page per version
 * folder, points the update source there in SetUp, and restores the default in TearDown. A check
 * reports the highest listed version, or the running one when none is listed. It marks that
 * version available only when it is newer and its folder offers this build's installer file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "app/command_harness.hpp"
#include "app/updater.hpp"
#include "core/settings.hpp"
#include "support/fake_http_server.hpp"
#include "support/stalling_resolver.hpp"

namespace norvane::app::update {
namespace {

namespace stall = test::stall;

using nlohmann::json;

// A version is exactly three dot-separated decimal parts, each within 32-bit unsigned range.
// Leading zeros are dropped and a plus sign is accepted before the first part. A missing or extra
// part, an inner sign, an empty part, a trailing space or a letter prefix gives no version;
// 4294967295 still fits, 4294967296 does not.
TEST(UpdateVersions, ParseTable) {
    struct Case {
        std::string text;
        std::optional<Version> version;
    } cases[] = {
        {"1.5.0", Version{1, 5, 0}},
        {"01.05.00", Version{1, 5, 0}},
        {"+1.2.3", Version{1, 2, 3}},
        {"4294967295.0.7", Version{4294967295u, 0, 7}},
        {"4294967296.0.0", std::nullopt},
        {"1.5", std::nullopt},
        {"1.5.0.1", std::nullopt},
        {"1.-5.0", std::nullopt},
        {"1..0", std::nullopt},
        {"1.5.+", std::nullopt},
        {"1.5.0 ", std::nullopt},
        {"v1.5.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version(c.text), c.version);
    }
    EXPECT_EQ(parse_version("01.05.00")->text(), "1.5.0");
}

// Parts compare as numbers, so 1.10.0 is newer than 1.9.9 though it sorts first as text, and
// leading zeros change nothing.
TEST(UpdateVersions, OrderingIsNumericPerPart) {
    struct Case {
        const char *newer, *older;
    } cases[] = {{"1.10.0", "1.9.9"}, {"2.0.0", "1.99.99"}, {"1.5.1", "1.5.0"}, {"0.0.10", "0.0.9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newer);
        EXPECT_GT(*parse_version(c.newer), *parse_version(c.older));
    }
    EXPECT_EQ(*parse_version("1.05.0"), *parse_version("1.5.00"));
}

// Only double-quoted hrefs holding a full version and a slash count. They come back in page order
// with repeats kept, so latest/, an oversize part, a two-part name, single quotes and a missing
// slash are all skipped.
TEST(UpdateVersions, ScanKeepsOrderSkipsOversizeAndOtherLinks) {
    const std::string page = R"(<a href="1.4.0/">1.4.0/</a> <a href="latest/">latest/</a>
        <a href="4294967296.0.0/">x</a> <a href="1.10.0/">1.10.0/</a> <a href="1.2/">1.2/</a>
        <a href='1.7.0/'>single quotes</a> <a href="1.4.0/">again</a> <a href="1.9.9">no slash</a>)";
    std::vector<Version> expected = {{1, 4, 0}, {1, 10, 0}, {1, 4, 0}};
    EXPECT_EQ(scan_release_versions(page), expected);

    // A megabyte-long run of digits is just a value too large, not a crash.
    const std::string run(1024 * 1024, '7');
    // The megabyte runs make the first two links unreadable as versions, and the scan still goes
    // on to read 2.0.1.
    const std::string long_page = "href=\"" + run + ".0.0/\" href=\"1." + run + " href=\"2.0.1/\"";
    EXPECT_EQ(scan_release_versions(long_page), (std::vector<Version>{{2, 0, 1}}));
}

// A release directory at /releases/ with version folders below it.
struct UpdateCheck : ::testing::Test {
    testing::CommandHarness h;
    test::FakeHttpServer server;
    std::string listing;
    std::map<std::string, std::string> folders;  // version -> folder page
    std::mutex mutex;

    // The handler runs on the server's thread while serve swaps pages from the test, so both take
    // the mutex. Any other path gets a 404, which is how a missing version folder is served.
    void SetUp() override {
        server.set_handler([this](const test::RecordedRequest& req) {
            std::lock_guard lock(mutex);
            if (req.target == "/releases/") return test::FakeReply{200, listing, "text/html"};
            for (const auto& [v, page] : folders)
                if (req.target == "/releases/" + v + "/") return test::FakeReply{200, page, "text/html"};
            return test::FakeReply{404, "<h1>Not Found</h1>", "text/html"};
        });
        set_update_source(source());
    }
    // Restoring the default source keeps later tests from reaching this fixture's server once it
    // is gone.
    void TearDown() override { set_update_source(UpdateSource{}); }
    UpdateSource source() const {
        UpdateSource s;
        s.directory_url = server.base_url() + "/releases/";
        // The half-second limit keeps the timeout test short.
        s.timeout = std::chrono::milliseconds(500);
        return s;
    }
    void serve(std::string page, std::map<std::string, std::string> version_pages = {}) {
        std::lock_guard lock(mutex);
        listing = std::move(page);
        folders = std::move(version_pages);
    }
    static std::string links(std::initializer_list<const char*> versions) {
        std::string page = "<html><body>";
        for (auto v : versions) page += std::string("<a href=\"") + v + "/\">" + v + "/</a>\n";
        return page + "</body></html>";
    }
};

// The newest listed version is reported even when it is older than the running one. An installer
// counts only under the exact file name for the listed version, and a missing folder offers none.
// The download address is always the latest folder.
TEST_F(UpdateCheck, AgainstTheReleaseDirectory) {
    const std::string latest_url = server.base_url() + "/releases/latest/";
    struct Case {
        const char* what;
        std::string listing;
        std::map<std::string, std::string> folders;
        bool available;
        std::string latest;
    } cases[] = {
        {"newer with installer",
         links({"1.4.0", "1.9.9", "1.10.0"}),
         {{"1.10.0", "<a href=\"" + installer_file_name({1, 10, 0}) + "\">deb</a>"}},
         true,
         "1.10.0"},
        {"newer without installer",
         links({"1.6.0"}),
         {{"1.6.0", R"(<a href="Norvane_1.6.0_x64.exe">exe</a>)"}},
         false,
         "1.6.0"},
        {"newer with another architecture's package only",
         links({"1.6.0"}),
         {{"1.6.0", R"(<a href="norvane_1.6.0_no-such-arch.deb">deb</a>)"}},
         false,
         "1.6.0"},
        {"newer whose folder offers an older package",
         links({"1.6.0"}),
         {{"1.6.0", "<a href=\"" + installer_file_name({1, 5, 0}) + "\">deb</a>"}},
         false,
         "1.6.0"},
        {"newer whose folder is missing", links({"1.6.0"}), {}, false, "1.6.0"},
        {"current and older", links({"1.4.0", NORVANE_VERSION}), {}, false, NORVANE_VERSION},
        {"older only", links({"1.4.2"}), {}, false, "1.4.2"},
        {"no versions", "<html>maintenance</html>", {}, false, NORVANE_VERSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.listing, c.folders);
        auto r = h.call("check_for_update");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, to_json(UpdateInfo{c.available, c.latest, NORVANE_VERSION, latest_url}));
    }
}

// The listing starts with one mebibyte of spaces, so its link lies past the scanned part and the
// running version remains the latest.
TEST_F(UpdateCheck, OnlyTheFirstMebibyteOfAPageIsScanned) {
    serve(std::string(1024 * 1024, ' ') + links({"1.6.0"}), {{"1.6.0", "x.deb"}});
    auto r = h.call("check_for_update");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["latest_version"], NORVANE_VERSION);
}

// The silent server accepts the request but never answers, so the 500 ms limit ends the check with
// a timed-out error. The start-up check meets the same failure but emits no event.
TEST_F(UpdateCheck, ServerThatNeverAnswersTimesOut) {
    test::FakeHttpServer silent;
    silent.set_handler([](const test::RecordedRequest&) {
        test::FakeReply reply;
        reply.never_answer = true;
        return reply;
    });
    auto s = source();
    s.directory_url = silent.base_url() + "/releases/";
    set_update_source(s);
    auto r = h.call("check_for_update");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Update check failed: ")) << r.error();
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();

    // The start-up check only prints; nothing reaches the user.
    rt::block_on(startup_update_check(h.app, std::chrono::milliseconds(0), nullptr));
    EXPECT_TRUE(h.app->events().empty());
}

// Dismissing stores the version in the settings. The start-up check then stays silent for that
// version while the on-demand check still reports it. A newer version is logged, sent as an event
// and passed to the notice callback as title and body.
TEST_F(UpdateCheck, DismissalSilencesOnlyTheStartupCheck) {
    serve(links({"1.6.0"}), {{"1.6.0", installer_file_name({1, 6, 0})}});
    ASSERT_TRUE(h.call("dismiss_update", {{"version", "1.6.0"}}));
    EXPECT_EQ(core::dismissed_update_version_setting(), "1.6.0");

    std::vector<std::string> notices;
    auto notice = [&notices](const std::string& title, const std::string& body) {
        notices.push_back(title + "|" + body);
    };
    rt::block_on(startup_update_check(h.app, std::chrono::milliseconds(0), notice));
    EXPECT_TRUE(h.app->events().empty());
    EXPECT_TRUE(notices.empty());

    auto on_demand = h.call("check_for_update");
    ASSERT_TRUE(on_demand) << on_demand.error();
    EXPECT_EQ((*on_demand)["available"], true);

    // A later version is announced although 1.6.0 was dismissed.
    serve(links({"1.6.0", "1.6.1"}), {{"1.6.1", installer_file_name({1, 6, 1})}});
    rt::block_on(startup_update_check(h.app, std::chrono::milliseconds(0), notice));
    EXPECT_EQ(h.log_messages(),
              std::vector<std::string>{std::string("Update available: v1.6.1 (current: v") + NORVANE_VERSION + ")"});
    auto announced = h.app->payloads("version-update-available");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["latest_version"], "1.6.1");
    EXPECT_EQ(announced[0]["available"], true);
    EXPECT_EQ(notices,
              std::vector<std::string>{"Norvane Update Available|Version 1.6.1 is available. Click to download."});
}

// Settings that are not valid JSON make dismiss_update fail with its prefixed error.
TEST_F(UpdateCheck, DismissNeedsReadableSettings) {
    std::filesystem::create_directories(h.folders.config() / "norvane");
    std::ofstream(h.folders.config() / "norvane" / "settings.json") << "{broken";
    auto r = h.call("dismiss_update", {{"version", "1.6.0"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to dismiss update: ")) << r.error();
}

// The time limit covers the name lookup too: the check ends while the lookup still hangs,
// and nothing of it waits for that lookup.
TEST(UpdateCheckLimit, CoversAStalledNameLookup) {
    UpdateSource s;
    s.directory_url = "https://" + std::string(stall::kHost) + "/norvane/";
    s.timeout = std::chrono::milliseconds(300);
    auto r = rt::block_on(fetch_update_info(s));
    // The count is taken before release, so a value of 1 shows the check had already returned its
    // error while the lookup still hung. Releasing afterwards lets that lookup end.
    const int still_waiting = stall::lookups_waiting();
    stall::release();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
    EXPECT_EQ(still_waiting, 1);
}

// The default source takes the build's release address and a ten-second limit, and names
// installers the same way installer_file_name does.
TEST(UpdateSourceDefaults, BuildConstants) {
    UpdateSource s;
    EXPECT_EQ(s.directory_url, release_directory_url());
    EXPECT_TRUE(s.directory_url.ends_with("/"));
    // The package the build makes for a version (the package test checks the same name).
    const auto name = s.installer_name({1, 6, 0});
    EXPECT_TRUE(name.starts_with("norvane_1.6.0_") && name.ends_with(".deb")) << name;
    EXPECT_EQ(name, installer_file_name({1, 6, 0}));
    EXPECT_EQ(s.timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace norvane::app::update
