// The Secret Service backend against a real keyring: gnome-keyring-daemon on a private
// session bus (dbus-run-session), with HOME and XDG folders under a temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The probe is built next to the test binary; on Linux /proc/self/exe gives this binary's real
// path.
fs::path probe_path() { return fs::read_symlink("/proc/self/exe").parent_path() / "secret_service_probe"; }

bool have(const char* program) {
    // command -v exits with status zero only when the program is found on PATH.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Each test gets a fresh temporary folder with home, config and run subfolders; run writes a shell
// script there and executes it with HOME and the XDG paths pointed inside it instead of the user's
// own folders.
class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests need a real daemon and the bus tools; if any is missing the test is skipped
        // rather than failed.
        for (const char* p : {"dbus-run-session", "gnome-keyring-daemon", "gdbus", "secret-tool"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        fs::create_directories(tmp_ / "home");
        fs::create_directories(tmp_ / "config");
        fs::create_directories(tmp_ / "run");
        // XDG_RUNTIME_DIR must be accessible to its owner only, so its permissions are replaced by
        // owner-only ones.
        fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Runs `body` (shell) with an isolated environment; `bus` starts a private session bus.
    std::string run(const std::string& body, bool bus) {
        fs::path script = tmp_ / "script.sh";
        // P and C give the script the probe's path and the fallback folder; every run overwrites
        // the same script file.
        std::ofstream(script) << "P='" << probe_path().string() << "'\nC='" << (tmp_ / "config").string() << "'\n"
                              << body << "\n";
        // DISPLAY, WAYLAND_DISPLAY and the session bus address are removed so no desktop session
        // leaks in; with bus false, no bus exists unless the script sets an address itself.
        std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
                          (tmp_ / "home").string() + "' XDG_RUNTIME_DIR='" + (tmp_ / "run").string() +
                          "' XDG_DATA_HOME='" + (tmp_ / "home/.local/share").string() + "' XDG_CONFIG_HOME='" +
                          (tmp_ / "home/.config").string() + "' ";
        // timeout caps a hung daemon at 120 seconds, and stderr is dropped so only probe and echo
        // lines reach the output.
        std::string command =
            "timeout 120 " + env + (bus ? "dbus-run-session -- " : "") + "sh '" + script.string() + "' 2>/dev/null";
        std::string out;
        // If popen fails the output stays empty, which the line-count assertions then report.
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 512> buf{};
            while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
            ::pclose(pipe);
        }
        return out;
    }

    norvane::test::TempDir tmp_;
};

// Starts the keyring daemon in the background with the secrets component unlocked by a password on
// stdin, keeps its pid in K for the final kill, and waits up to 30 seconds for the secrets name on
// the bus; on timeout it prints no-keyring, kills the daemon and exits.
constexpr const char* kStartKeyring = R"sh(
printf pass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
K=$!
gdbus wait --session --timeout 30 org.freedesktop.secrets || { echo no-keyring; kill $K; exit 1; }
)sh";

// Splits on newlines without keeping them; a last line without a newline is kept as well.
std::vector<std::string> lines_of(const std::string& out) {
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    return got;
}

TEST_F(SecretServiceTest, StoresReadsAndDeletesInAnUnlockedKeyring) {
    // Twelve lines in order: a lookup before any store, two stores to one key, the last value read
    // by the probe and by secret-tool, two removals with a lookup between, two device-id calls,
    // then sign-in and sign-out.
    std::string out = run(std::string(kStartKeyring) + R"sh(
"$P" lookup k1
"$P" store k1 'first value'
"$P" store k1 'väl ue 2'
"$P" lookup k1
printf 'tool:%s\n' "$(secret-tool lookup service com.halvex.norvane account k1)"
"$P" remove k1
"$P" lookup k1
"$P" remove k1
"$P" device-id "$C"
"$P" device-id "$C"
"$P" sign-in "$C"
"$P" sign-out "$C"
kill $K
)sh",
                          true);
    // A value line first confirms the keyring answered before the count is checked.
    ASSERT_NE(out.find("value:"), std::string::npos) << out;
    auto got = lines_of(out);
    ASSERT_EQ(got.size(), 12u) << out;
    EXPECT_EQ(got[0], "not_found");
    EXPECT_EQ(got[1], "stored");
    EXPECT_EQ(got[2], "stored");
    EXPECT_EQ(got[3], "value:väl ue 2");
    EXPECT_EQ(got[4], "tool:väl ue 2");  // the attributes other tools look up by
    EXPECT_EQ(got[5], "removed");
    EXPECT_EQ(got[6], "not_found");
    EXPECT_EQ(got[7], "not_found");
    // Minted once, in the keyring (no fallback file), then found again.
    ASSERT_TRUE(got[8].starts_with("id:")) << out;
    EXPECT_EQ(got[8], got[9]);
    // The identifier lives in the keyring, so no fallback file is written.
    EXPECT_FALSE(fs::exists(tmp_ / "config" / "device_id.txt"));
    // What activation and logout do with the store.
    EXPECT_EQ(got[10], "signed-in:" + got[8].substr(3));
    // The clear succeeded and reading back found no token.
    EXPECT_EQ(got[11], "cleared none");
    EXPECT_FALSE(fs::exists(tmp_ / "config" / "auth_token.txt"));
}

TEST_F(SecretServiceTest, DaemonWithoutADefaultCollectionCountsAsNoKeyring) {
    // D-Bus starts the daemon on demand; it has no login keyring, as on a desktop without one.
    // Secrets then go to the sealed file, and the device identifier stays the same once a
    // login keyring exists.
    std::string out = run(R"sh(
"$P" lookup k1
"$P" device-id "$C"
"$P" sign-in "$C"
[ -f "$C/auth_token.txt" ] && echo token-file
"$P" sign-out "$C"
# A login keyring appears: this daemon takes over from the one started on demand, and
# returns once it is ready.
printf pass | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1
K=$(gdbus call --session --dest org.freedesktop.DBus --object-path / \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
    sed 's/.*uint32 \([0-9]*\).*/\1/')
"$P" lookup k1
"$P" device-id "$C"
"$P" sign-in "$C"
[ -f "$C/auth_token.txt" ] || echo no-token-file
kill $K
)sh",
                          true);
    auto got = lines_of(out);
    // Nine lines: five before the login keyring appears and four after.
    ASSERT_EQ(got.size(), 9u) << out;
    EXPECT_EQ(got[0], "no_service");
    ASSERT_TRUE(got[1].starts_with("id:")) << out;
    // The identifier minted in the fallback phase is kept to compare after the keyring takes over.
    const std::string id = got[1].substr(3);
    EXPECT_EQ(got[2], "signed-in:" + id);
    EXPECT_EQ(got[3], "token-file");
    EXPECT_EQ(got[4], "cleared none");
    EXPECT_EQ(got[5], "not_found") << "the login keyring did not come up";
    EXPECT_EQ(got[6], "id:" + id);
    EXPECT_EQ(got[7], "signed-in:" + id);
    EXPECT_EQ(got[8], "no-token-file");
    // The fallback identifier file from the first phase is still present at the end.
    EXPECT_TRUE(fs::exists(tmp_ / "config" / "device_id.txt"));
}

TEST_F(SecretServiceTest, NoSecretServiceUsesTheFile) {
    // No bus at all, and a bus address that leads nowhere.
    for (const char* setup : {"", "export DBUS_SESSION_BUS_ADDRESS=unix:path=$C/no-bus-here\n"}) {
        SCOPED_TRACE(setup);
        // The config folder is emptied between setups so the second run cannot reuse the first
        // run's identifier file.
        fs::remove_all(tmp_ / "config");
        fs::create_directories(tmp_ / "config");
        std::string out = run(std::string(setup) + R"sh(
"$P" lookup k1
"$P" device-id "$C"
"$P" sign-in "$C"
"$P" sign-out "$C"
)sh",
                              false);
        auto got = lines_of(out);
        ASSERT_EQ(got.size(), 4u) << out;
        // With no reachable Secret Service, lookup reports no_service and the identifier and
        // sign-in go through the files in C.
        EXPECT_EQ(got[0], "no_service");
        ASSERT_TRUE(got[1].starts_with("id:")) << out;
        EXPECT_EQ(got[2], "signed-in:" + got[1].substr(3));
        EXPECT_EQ(got[3], "cleared none");
        EXPECT_TRUE(fs::exists(tmp_ / "config" / "device_id.txt"));
    }
}

}  // namespace
