// What the system says about itself: os-release values and the raw machine id.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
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

TEST(SystemInfo, MachineIdIsReadOnlyWhenInitialised) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        std::optional<std::string> id;
    } cases[] = {
        {"plain", "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"padded", "  0123456789abcdef0123456789abcdef \n", "0123456789abcdef0123456789abcdef"},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", std::nullopt},
        {"not initialised", std::string(32, '0'), std::nullopt},
        {"uninitialized", "uninitialized\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = dir / c.what;
        if (c.content) std::ofstream(file) << *c.content;
        EXPECT_EQ(read_machine_id(file), c.id);
    }
}

}  // namespace
}  // namespace norvane::platform
