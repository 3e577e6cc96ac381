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

fs::path probe_path() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "secret_service_probe";
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"dbus-run-session", "gnome-keyring-daemon", "gdbus", "secret-tool"})
            if (!have(p)) GTEST_SKIP() << p << " is not installed";
        fs::create_directories(tmp_ / "home");
        fs::create_directories(tmp_ / "config");
        fs::create_directories(tmp_ / "run");
        fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Runs `body` (shell) with an isolated environment; `bus` starts a private session bus.
    std::string run(const std::string& body, bool bus) {
        fs::path script = tmp_ / "script.sh";
        std::ofstream(script) << "P='" << probe_path().string() << "'\nC='" << (tmp_ / "config").string()
                              << "'\n" << body << "\n";
        std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME='" +
                          (tmp_ / "home").string() + "' XDG_RUNTIME_DIR='" + (tmp_ / "run").string() +
                          "' XDG_DATA_HOME='" + (tmp_ / "home/.local/share").string() +
                          "' XDG_CONFIG_HOME='" + (tmp_ / "home/.config").string() + "' ";
        std::string command = "timeout 120 " + env + (bus ? "dbus-run-session -- " : "") + "sh '" +
                              script.string() + "' 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 512> buf{};
            while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
            ::pclose(pipe);
        }
        return out;
    }

    norvane::test::TempDir tmp_;
};

constexpr const char* kStartKeyring = R"sh(
printf pass | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
K=$!
gdbus wait --session --timeout 30 org.freedesktop.secrets || { echo no-keyring; kill $K; exit 1; }
)sh";

TEST_F(SecretServiceTest, StoresReadsAndDeletesInAnUnlockedKeyring) {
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
kill $K
)sh", true);
    ASSERT_NE(out.find("value:"), std::string::npos) << out;
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 10u) << out;
    EXPECT_EQ(got[0], "not_found");
    EXPECT_EQ(got[1], "stored");
    EXPECT_EQ(got[2], "stored");
    EXPECT_EQ(got[3], "value:väl ue 2");
    EXPECT_EQ(got[4], "tool:väl ue 2");   // the attributes other tools look up by
    EXPECT_EQ(got[5], "removed");
    EXPECT_EQ(got[6], "not_found");
    EXPECT_EQ(got[7], "not_found");
    // Minted once, in the keyring (no fallback file), then found again.
    ASSERT_TRUE(got[8].starts_with("id:")) << out;
    EXPECT_EQ(got[8], got[9]);
    EXPECT_FALSE(fs::exists(tmp_ / "config" / "device_id.txt"));
}

TEST_F(SecretServiceTest, BusWithoutAnUnlockedKeyringIsUnavailableNotEmpty) {
    // The daemon is activated on demand but has no keyring: it answers lookups with nothing.
    std::string out = run(R"sh(
"$P" lookup k1
"$P" device-id "$C"
)sh", true);
    EXPECT_EQ(out, "unavailable\nerror\n");
    EXPECT_FALSE(fs::exists(tmp_ / "config" / "device_id.txt"));
}

TEST_F(SecretServiceTest, NoSessionBusMeansNoService) {
    std::string out = run(R"sh(
"$P" lookup k1
"$P" device-id "$C"
)sh", false);
    ASSERT_TRUE(out.starts_with("no_service\nid:")) << out;
    EXPECT_TRUE(fs::exists(tmp_ / "config" / "device_id.txt"));
}

}  // namespace
