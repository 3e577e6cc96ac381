// What the system says about itself: os-release values.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/system_info.hpp"
#include "support/temp_dir.hpp"

namespace norvane::platform {
namespace {

TEST(SystemInfo, OsReleaseValues) {
    test::TempDir dir;
    const auto file = dir / "os-release";
    std::ofstream(file) << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                           "VERSION_ID='12'\nID=debian\nVERSION_CODENAME\n";
    struct Case {
        const char* key;
        std::string value;
    } cases[] = {
        {"NAME", "Debian GNU/Linux"},  // not the PRETTY_NAME line before it
        {"VERSION_ID", "12"},
        {"ID", "debian"},
        {"VERSION_CODENAME", ""},  // a key without a value
        {"BUILD_ID", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(os_release_value(c.key, file), c.value) << c.key;
    EXPECT_EQ(os_release_value("NAME", dir / "missing"), "");
}

}  // namespace
}  // namespace norvane::platform
