// What the program leaves in the user's folders: who may read it, and what a killed save leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace norvane::core {
namespace {

namespace fs = std::filesystem;

// Uses lstat so a symlink's own mode is read rather than its target's, and masks with 07777 to
// drop the file-type bits, so a private regular file compares equal to 0600u; if lstat fails the
// test is marked failed and the zeroed struct yields 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Only names made of a dot, one of the given names, a dot, then exactly six ASCII letters or
// digits are expected to go; each near miss below breaks one part of that rule.
TEST(UserFiles, StaleTemporaryFilesOfOurOwnSavesAreRemovedAndNothingElse) {
    test::TempDir dir;
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".settings.json.a1B2c3", true},    {".auth_token.txt.XXXXXX", true},
        {".device_id.txt.000000", true},    {"settings.json", false},
        {"auth_token.txt", false},          {".settings.json.a1B2c", false},   // not six characters
        {".settings.json.a1B2c3d", false},  {".settings.json.a1-2c3", false},  // not letters and digits
        {"settings.json.a1B2c3", false},                                       // no leading dot
        {".other.json.a1B2c3", false},                                         // not one of ours
        {".settings.json.rotating", false},
    };
    // Every case is created as a one-byte regular file, so only its name decides whether it is
    // removed.
    for (const auto& c : cases) std::ofstream(dir / c.name) << "x";
    // A directory and a symlink whose names fit the pattern ("folder" and "link00" are six letters
    // or digits) must both survive, since only regular files are removed.
    fs::create_directory(dir / ".settings.json.folder");
    fs::create_symlink(dir / "settings.json", dir / ".settings.json.link00");

    const std::string names[] = {"settings.json", "auth_token.txt", "device_id.txt"};
    // Three is the number of cases marked removed, so neither the directory nor the symlink is
    // counted.
    EXPECT_EQ(remove_stale_temp_files(dir.path(), names), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ".settings.json.folder"));
    EXPECT_TRUE(fs::is_symlink(dir / ".settings.json.link00"));
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(remove_stale_temp_files(dir / "missing", names), 0u);
}

TEST(UserFiles, DataAndLogFoldersAndTheDailyLogAreTheUsersAlone) {
    test::TempDir dir;
    // With XDG_DATA_HOME pointed here, the program's data folder is dir/data/norvane and its log
    // folder sits under it.
    test::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
    // A folder made wider by an earlier version is narrowed too.
    fs::create_directories(dir / "data/norvane/log");
    ::chmod((dir / "data/norvane").c_str(), 0755);
    ::chmod((dir / "data/norvane/log").c_str(), 0755);
    const fs::path old_log = dir / "data/norvane/log/norvane.log.2030-01-01";
    std::ofstream(old_log) << "old\n";
    ::chmod(old_log.c_str(), 0644);

    // ensure_log_dir is expected to narrow both existing 0755 folders to 0700, not just create
    // missing ones.
    auto log_dir = ensure_log_dir();
    ASSERT_TRUE(log_dir) << log_dir.error();
    EXPECT_EQ(mode_of(dir / "data/norvane"), 0700u);
    EXPECT_EQ(mode_of(*log_dir), 0700u);

    // Opening an existing 0644 file through open_private_file must tighten it to 0600, even though
    // the file is only appended to.
    auto fd = open_private_file(old_log, O_WRONLY | O_APPEND);
    ASSERT_TRUE(fd) << fd.error();
    ::close(*fd);
    EXPECT_EQ(mode_of(old_log), 0600u);

    log::Options options;
    options.log_dir = *log_dir;
    options.filter = *log::Filter::parse("info");
    // A console sink that drops its text keeps the test output quiet, so only the files in the log
    // folder are checked.
    options.console = [](std::string_view) {};
    ASSERT_TRUE(log::install(std::move(options)));
    log::info("norvane::auth", "user@example.com");
    log::uninstall();
    // After one info line the log folder holds the old file and whatever the logger wrote, and
    // each of them must be 0600.
    for (const auto& entry : fs::directory_iterator(*log_dir)) EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
}

// An XDG variable counts only when it is absolute; otherwise the folder falls back to HOME plus
// .local/share or .config, and a relative HOME is itself skipped.
TEST(UserFiles, XdgBaseFoldersFollowTheirVariablesOnlyWhenAbsolute) {
    struct Case {
        const char* what;
        std::string home, data_home, config_home;
        fs::path data, config;  // empty: the password database's home folder is used
    } cases[] = {
        {"absolute variables", "/home/u", "/x/data", "/x/config", "/x/data", "/x/config"},
        {"relative variables are ignored", "/home/u", "x/data", "x/config", "/home/u/.local/share", "/home/u/.config"},
        {"empty variables", "/home/u", "", "", "/home/u/.local/share", "/home/u/.config"},
        {"a relative HOME is not used", "home/u", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv home("HOME", c.home);
        test::ScopedEnv data("XDG_DATA_HOME", c.data_home);
        test::ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
        auto got_data = user_data_home();
        auto got_config = user_config_home();
        ASSERT_TRUE(got_data) << got_data.error();
        ASSERT_TRUE(got_config) << got_config.error();
        // When HOME is relative the expected path depends on the machine's account entry, so only
        // its shape is checked.
        if (c.data.empty()) {
            EXPECT_TRUE(got_data->is_absolute()) << *got_data;
            EXPECT_EQ(got_data->filename(), "share");
            EXPECT_TRUE(got_config->is_absolute()) << *got_config;
        } else {
            EXPECT_EQ(*got_data, c.data);
            EXPECT_EQ(*got_config, c.config);
        }
    }
}

// An empty value yields the two standard defaults; otherwise the colon-separated entries are kept
// in order and relative or empty ones are dropped, so "/a:relative:/b::" gives /a and /b.
TEST(UserFiles, SystemDataFoldersAreTheAbsoluteEntriesOfTheirVariable) {
    struct Case {
        std::string value;
        std::vector<fs::path> dirs;
    } cases[] = {
        {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/share", {"/opt/share"}},
        {"/a:relative:/b::", {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        test::ScopedEnv dirs("XDG_DATA_DIRS", c.value);
        EXPECT_EQ(system_data_dirs(), c.dirs);
    }
}

}  // namespace
}  // namespace norvane::core
