/*
 * Tests of the settings record: its JSON reader and writer, the settings file in the XDG config
 * folder, migration from two older folders, the getters and setters, and concurrent changes. The
 * SettingsFile fixture points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME into its own temp folder in
 * SetUp and puts them back in TearDown, so every path the code resolves lands inside that folder.
 * Saves and migrations print to stdout, so tests that trigger them capture it, either to compare
 * the text or to keep it out of the test output. The SettingsRecord tests need no files and use
 * plain TEST.
 */
#include "core/settings.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/paths.hpp"
#include "support/temp_dir.hpp"

namespace norvane::core {
namespace {
namespace fs = std::filesystem;

// Each test gets its own HOME and XDG folders.
class SettingsFile : public testing::Test {
protected:
    // Records each variable, with nullopt for one that was unset, so TearDown can unset it rather
    // than set it to an empty string.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", (tmp_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
    }
    // Restores all three variables, since the environment is shared by the whole test process.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    }

    fs::path config_home() const { return tmp_ / "config"; }
    fs::path current_file() const { return config_home() / "norvane" / "settings.json"; }
    fs::path old_file(const char* folder) const { return config_home() / folder / "settings.json"; }

    // Creates any missing parent folders and truncates an existing file.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }

    // The variables SetUp overrides and TearDown restores.
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    test::TempDir tmp_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SettingsFile, SavedDefaultRecordBytes) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_settings(default_settings()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Settings saved\n");
    // The saved file is the pretty form: two-space indent, all seventeen keys in a fixed order,
    // nulls written out and no trailing newline.
    EXPECT_EQ(read(current_file()), std::string("{\n"
                                                "  \"sound_enabled\": true,\n"
                                                "  \"auto_start\": false,\n"
                                                "  \"notification_position\": \"bottom_right\",\n"
                                                "  \"ringtone_volume\": 0.5,\n"
                                                "  \"ringtone_path\": null,\n"
                                                "  \"theme\": \"dark\",\n"
                                                "  \"audio_device\": \"default\",\n"
                                                "  \"backend_url\": \"") +
                                        NORVANE_DEFAULT_BACKEND_URL +
                                        "\",\n"
                                        "  \"auto_open_action_url\": true,\n"
                                        "  \"allow_backend_sync\": true,\n"
                                        "  \"auto_open_trigger\": \"after_accept\",\n"
                                        "  \"auto_open_delay_seconds\": 0,\n"
                                        "  \"ringtone\": null,\n"
                                        "  \"ringtone_enabled\": true,\n"
                                        "  \"use_native_notifications\": false,\n"
                                        "  \"notification_scale\": 1.0,\n"
                                        "  \"dismissed_update_version\": null\n"
                                        "}");
    // The save left nothing else behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(current_file().parent_path()), fs::directory_iterator()), 1);
    // Loading the saved bytes gives back the default record.
    EXPECT_EQ(load_settings(), default_settings());
}

TEST(SettingsRecord, ReaderCases) {
    const Settings d = default_settings();
    // Object form: a missing key keeps its default, an unknown key is skipped, a repeated key
    // fails. Null is allowed only for a nullable field such as ringtone_path. The delay must be a
    // whole number from 0 to 4294967295, and a BOM or trailing non-whitespace fails. Array form
    // assigns values by field order, so two values set the first two fields and eighteen fail.
    const struct {
        const char* what;
        const char* text;
        bool ok;
    } table[] = {
        {"empty object", "{}", true},
        {"ringtone_path null", R"({"ringtone_path":null})", true},
        {"theme null", R"({"theme":null})", false},
        {"sound_enabled as string", R"({"sound_enabled":"true"})", false},
        {"delay at upper bound", R"({"auto_open_delay_seconds":4294967295})", true},
        {"delay above bound", R"({"auto_open_delay_seconds":4294967296})", false},
        {"delay negative", R"({"auto_open_delay_seconds":-1})", false},
        {"delay fractional", R"({"auto_open_delay_seconds":1.5})", false},
        {"volume beyond float range", R"({"ringtone_volume":1e39})", false},
        {"unknown key of any type", R"({"later":{"x":[1]},"other":null})", true},
        {"repeated key", R"({"theme":"light","theme":"light"})", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"trailing junk", "{} x", false},
        {"trailing whitespace", "{}\n\r\t ", true},
        {"two booleans", "[false,true]", true},
        {"all seventeen", R"([true,false,"p",0.5,null,"t","a","b",true,true,"x",1,null,true,false,1.0,null])", true},
        {"eighteen values", R"([true,false,"p",0.5,null,"t","a","b",true,true,"x",1,null,true,false,1.0,null,1])",
         false},
        {"string", R"("settings")", false},
    };
    for (const auto& row : table) {
        auto r = read_settings_json(row.text);
        // On failure the message shows the reader's error text.
        EXPECT_EQ(r.has_value(), row.ok) << row.what << ": " << (r ? std::string("read") : r.error());
    }

    EXPECT_EQ(read_settings_json("{}"), d);
    // Traced: false goes to sound_enabled and true to auto_start, the first two fields; every
    // other field keeps its default.
    auto pair = read_settings_json("[false,true]");
    Settings expected = d;
    expected.sound_enabled = false;
    expected.auto_start = true;
    EXPECT_EQ(pair, expected);
    // A key that differs only in case is unknown: the field keeps its default.
    EXPECT_EQ(read_settings_json(R"({"Theme":"light","SOUND_ENABLED":false})"), d);

    // An integer is accepted for the float volume and is written back as 1.0.
    auto volume = read_settings_json(R"({"ringtone_volume":1})");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->ringtone_volume, 1.0f);
    EXPECT_NE(serialize_settings(*volume).find(R"("ringtone_volume":1.0,)"), std::string::npos);
}

TEST(SettingsRecord, CompactFormAndFieldNumbers) {
    Settings s;
    // 0.1f is written as 0.1 and reads back to the same float.
    s.ringtone_volume = 0.1f;
    s.ringtone_path = "bell.mp3";
    s.auto_open_delay_seconds = 5;
    const std::string text = serialize_settings(s);
    EXPECT_TRUE(text.starts_with(R"({"sound_enabled":true,"auto_start":false,"notification_position":"bottom_right",)"
                                 R"("ringtone_volume":0.1,"ringtone_path":"bell.mp3","theme":"dark",)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"("auto_open_delay_seconds":5,"ringtone":null,"ringtone_enabled":true,)"
                               R"("use_native_notifications":false,"notification_scale":1.0,)"
                               R"("dismissed_update_version":null})"))
        << text;
    // The compact form has no spaces or newlines at all, but uses the same key order as the pretty
    // file.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(read_settings_json(text), s);
}

TEST(SettingsRecord, CommandArgument) {
    // The record is read from the object under "newSettings", with defaults for every field it
    // leaves out.
    auto ok = settings_from_command_arg(nlohmann::json{{"newSettings", {{"theme", "light"}}}});
    ASSERT_TRUE(ok) << ok.error();
    Settings expected;
    expected.theme = "light";
    EXPECT_EQ(*ok, expected);

    auto missing = settings_from_command_arg(nlohmann::json::object());
    ASSERT_FALSE(missing);
    // Both a missing key and an invalid value name the argument and the command in the error.
    EXPECT_NE(missing.error().find("newSettings"), std::string::npos);
    EXPECT_NE(missing.error().find("update_settings"), std::string::npos);

    auto bad = settings_from_command_arg(nlohmann::json{{"newSettings", {{"auto_open_delay_seconds", -1}}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("newSettings"), std::string::npos);
    EXPECT_NE(bad.error().find("update_settings"), std::string::npos);
    EXPECT_NE(bad.error().find("invalid value"), std::string::npos) << bad.error();
}

// A command argument is read against defaults, never against the stored file: theme stays "dark"
// and sound stays on.
TEST_F(SettingsFile, CommandArgumentIgnoresStoredValues) {
    write(current_file(), R"({"theme":"light","sound_enabled":false})");
    auto s = settings_from_command_arg(nlohmann::json{{"newSettings", {{"auto_start", true}}}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->theme, "dark");
    EXPECT_TRUE(s->sound_enabled);
}

// With no file anywhere, loading prints nothing and creates the settings folder but no file.
TEST_F(SettingsFile, NoFileAnywhereGivesDefaultsAndWritesNothing) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory(current_file().parent_path()));
    EXPECT_FALSE(fs::exists(current_file()));
}

// When both old folders hold a file, "vek-norvane" wins. The migrated file is the pretty form of
// the loaded record, so the unknown key is dropped, and the old file is left as it was.
TEST_F(SettingsFile, MigratesFromTheFirstOldFolderOnce) {
    write(old_file("vek-norvane"), R"({"theme":"light","unknown":1})");
    write(old_file("VEK Norvane"), R"({"theme":"system"})");

    testing::internal::CaptureStdout();
    auto first = load_settings();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->theme, "light");
    EXPECT_EQ(printed,
              "📦 Migrating settings from old path: " + old_file("vek-norvane").string() + "\nSettings saved\n");
    EXPECT_EQ(read(current_file()), json::write_pretty(*first));
    EXPECT_EQ(read(old_file("vek-norvane")), R"({"theme":"light","unknown":1})");

    // The second load reads the new file, so nothing is migrated or printed again.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load_settings(), first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SettingsFile, MigratesFromTheSecondOldFolder) {
    write(old_file("VEK Norvane"), R"({"theme":"system"})");
    testing::internal::CaptureStdout();
    auto s = load_settings();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->theme, "system");
    EXPECT_TRUE(fs::exists(current_file()));
}

// An unreadable old file makes every load fail without writing a new file, while the getters still
// return defaults.
TEST_F(SettingsFile, CorruptOldFileFailsEveryLoadUntilASave) {
    write(old_file("vek-norvane"), "{not json");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_settings());
    EXPECT_FALSE(load_settings());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(current_file()));
    EXPECT_EQ(backend_url_setting(), NORVANE_DEFAULT_BACKEND_URL);  // getters still answer

    testing::internal::CaptureStdout();
    // Once a save has written the current file, loading reads it and no longer looks at the old
    // one.
    ASSERT_TRUE(save_settings(default_settings()));
    EXPECT_TRUE(load_settings());
    testing::internal::GetCapturedStdout();
}

// A folder at the current path fails the load before any migration, so nothing is printed and the
// old file is not copied.
TEST_F(SettingsFile, FolderInPlaceOfTheFileFailsWithoutMigrating) {
    fs::create_directories(current_file());
    write(old_file("vek-norvane"), R"({"theme":"light"})");
    testing::internal::CaptureStdout();
    auto s = load_settings();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(s);
    EXPECT_TRUE(fs::is_directory(current_file()));
}

TEST_F(SettingsFile, GettersFallBackOnACorruptFile) {
    // Valid JSON followed by " junk", which the reader rejects as trailing text.
    write(current_file(),
          R"({"sound_enabled":false,"ringtone_volume":0.2,"ringtone_path":"x","audio_device":"device_1",)"
          R"("backend_url":"https://b","auto_open_action_url":false,"auto_open_trigger":"immediately",)"
          R"("auto_open_delay_seconds":9,"use_native_notifications":true,"dismissed_update_version":"2.0.0"} junk)");
    // Each getter returns its default when the file cannot be read.
    EXPECT_EQ(ringtone_path_setting(), std::nullopt);
    EXPECT_EQ(backend_url_setting(), NORVANE_DEFAULT_BACKEND_URL);
    EXPECT_EQ(dismissed_update_version_setting(), std::nullopt);

    // The same file without the junk: every getter returns the stored value.
    std::string text = read(current_file());
    // Drops the last five characters, " junk", leaving the valid object.
    write(current_file(), text.substr(0, text.size() - 5));
    EXPECT_EQ(ringtone_path_setting(), "x");
    EXPECT_EQ(backend_url_setting(), "https://b");
    EXPECT_EQ(dismissed_update_version_setting(), "2.0.0");
}

TEST_F(SettingsFile, Setters) {
    testing::internal::CaptureStdout();
    // With no file yet, a setter starts from defaults; an empty URL is stored as it is.
    ASSERT_TRUE(set_backend_url(""));  // no file yet: defaults with the one change
    EXPECT_EQ(backend_url_setting(), "");
    ASSERT_TRUE(set_dismissed_update_version("1.6.0"));
    EXPECT_EQ(dismissed_update_version_setting(), "1.6.0");
    // Each setter changes only its own field and keeps the one set before.
    EXPECT_EQ(backend_url_setting(), "");
    testing::internal::GetCapturedStdout();

    // A truncated file makes every setter fail and leaves the bytes untouched.
    write(current_file(), "{\"theme\":");
    EXPECT_FALSE(set_dismissed_update_version("2.0.0"));
    EXPECT_FALSE(set_backend_url("https://x"));
    EXPECT_EQ(read(current_file()), "{\"theme\":");
}

// Two threads each add one to the delay 40 times while a third sets two other fields. The total of
// 80 and both values survive only if each load-change-save, from modify_settings and from the
// setters alike, runs alone.
TEST_F(SettingsFile, ConcurrentChangesAreNotLost) {
    constexpr int kRounds = 40;
    testing::internal::CaptureStdout();
    // The latch counts all three threads, so none begins before the others are ready.
    std::latch start(3);
    auto bump = [&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_TRUE(modify_settings([](Settings& s) {
                ++s.auto_open_delay_seconds;
                // Holds the window between load and save open, so an unserialised
                // load-change-save would let the other thread's change be overwritten.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }));
        }
    };
    std::thread a(bump);
    std::thread b(bump);
    std::thread c([&] {
        start.arrive_and_wait();
        ASSERT_TRUE(set_backend_url("https://one"));
        ASSERT_TRUE(set_dismissed_update_version("9.9.9"));
    });
    a.join();
    b.join();
    c.join();
    testing::internal::GetCapturedStdout();
    auto s = load_settings();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->auto_open_delay_seconds, 2u * kRounds);
    EXPECT_EQ(s->backend_url, "https://one");
    EXPECT_EQ(s->dismissed_update_version, "9.9.9");
}

// A save writes through a symlinked file: the link stays a link and its target receives the pretty
// text.
TEST_F(SettingsFile, SaveFollowsASymlinkedFile) {
    const fs::path real = tmp_ / "dotfiles" / "settings.json";
    write(real, "{}");
    fs::create_directories(current_file().parent_path());
    fs::create_symlink(real, current_file());
    Settings s;
    s.theme = "light";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_settings(s));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(current_file()));
    EXPECT_EQ(read(real), json::write_pretty(s));
}

TEST_F(SettingsFile, FoldersFollowXdg) {
    // The config, data and log paths all follow the XDG variables set by the fixture.
    EXPECT_EQ(settings_path(), current_file());
    EXPECT_EQ(debug_log_path(), tmp_ / "data" / "norvane" / "debug.log");
    // ensure_log_dir also creates the folder it returns.
    EXPECT_EQ(ensure_log_dir(), tmp_ / "data" / "norvane" / "log");
    EXPECT_TRUE(fs::is_directory(tmp_ / "data" / "norvane" / "log"));

    // A relative XDG value is ignored in favour of the home folder.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME falls back to HOME/.config/norvane.
    EXPECT_EQ(config_dir_path(), tmp_ / "home" / ".config" / "norvane");
    ::unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, data goes to HOME/.local/share/norvane.
    EXPECT_EQ(data_dir_path(), tmp_ / "home" / ".local" / "share" / "norvane");
}

}  // namespace
}  // namespace norvane::core
