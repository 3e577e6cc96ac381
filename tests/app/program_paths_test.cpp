// Where the program finds itself and its data, and how the entries that start it (autostart,
// link handler) follow the program file across rebuilds, upgrades and installs.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "app/autostart.hpp"
#include "app/command_harness.hpp"
#include "app/program_paths.hpp"
#include "app/url_schemes.hpp"
#include "platform/linux/desktop/desktop_entry.hpp"

namespace norvane::app {
namespace {

namespace fs = std::filesystem;
using platform::desktop_entry::program_of;

// Reads the whole file by streaming its buffer into a string, so the comparisons below see the
// file exactly as written.
std::string read(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

// Creates the parent folders first, because an ofstream does not create them. An existing file is
// truncated and replaced.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Returns the path it wrote, so a fixture member or a case table can be set up in one expression.
// Nothing runs the file; only its existence matters.
fs::path make_program(const fs::path& p) {
    write(p, "#!/bin/sh\n");
    return p;
}

// The mark is the " (deleted)" suffix Linux shows for an executable link whose file was replaced
// or unlinked. It is stripped only when a file remains at the stripped path, so a missing file
// gives an error mentioning removal, and a file whose real name carries the mark is kept whole.
TEST(ProgramPath, DeletedMarkOfAReplacedFile) {
    test::TempDir dir;
    const auto upgraded = make_program(dir / "bin/norvane");
    const auto odd_name = make_program(dir / "bin/odd (deleted)");
    struct Case {
        const char* what;
        fs::path link;
        std::optional<fs::path> program;
    } cases[] = {
        {"a program still in place", upgraded, upgraded},
        {"replaced by an upgrade or a rebuild", upgraded.string() + " (deleted)", upgraded},
        {"removed for good", (dir / "bin/gone").string() + " (deleted)", std::nullopt},
        {"a file whose own name ends in the mark", odd_name, odd_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = program_path_from_link(c.link);
        if (c.program) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.program);
        } else {
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().find("removed"), std::string::npos) << got.error();
        }
    }
}

// Only the build layout's resources folder is created. The build answer wins where that folder
// exists beside the program, while the installed answer (share/norvane beside bin) comes from the
// path's shape alone, without that folder existing.
TEST(ProgramPath, ResourceFolderInBuildFolderAndInstalledTree) {
    test::TempDir dir;
    fs::create_directories(dir / "build/resources/sounds");
    EXPECT_EQ(resource_dir_for(dir / "build/norvane"), dir / "build/resources");
    EXPECT_EQ(resource_dir_for(dir / "usr/bin/norvane"), dir / "usr/share/norvane");
}

struct EntriesFollowTheProgram : ::testing::Test {
    testing::UserFolders folders;
    test::TempDir other;
    // The program sits under a folder name containing a space, so every entry is checked against
    // such a path.
    fs::path program = make_program(other / "My Apps/bin/norvane");
    fs::path autostart() const { return folders.config() / "autostart/com.halvex.norvane.desktop"; }
    fs::path user_entry() const { return folders.data() / "applications/com.halvex.norvane.desktop"; }
    // The fifth item names other/share as the data folder searched for an installed entry, which
    // the last test fills per case.
    platform::UrlSchemeTarget target() const {
        return {folders.data() / "applications",
                folders.config() / "mimeapps.list",
                program,
                "com.halvex.norvane.desktop",
                {other / "share"},
                "Norvane"};
    }
};

// refresh_autostart reports whether it rewrote the entry. It returns false and writes no file when
// start at login is off, true when Exec named another file, and false when Exec already names this
// one.
TEST_F(EntriesFollowTheProgram, AutostartEntryIsRewrittenOnlyWhenItStartsAnotherFile) {
    // No entry: start at login is off, and stays off.
    auto none = refresh_autostart(program);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(autostart()));

    // One old Exec is a build path; the other is a quoted installed path carrying the deleted
    // mark. Both must become exactly the text autostart_entry renders for the current program.
    for (const char* old_exec :
         {"/home/dev/norvane/build/norvane --minimized", "\"/usr/bin/norvane (deleted)\" --minimized"}) {
        SCOPED_TRACE(old_exec);
        write(autostart(), std::string("[Desktop Entry]\nType=Application\nName=Norvane\nExec=") + old_exec + "\n");
        auto r = refresh_autostart(program);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(*r);
        EXPECT_EQ(read(autostart()), platform::autostart_entry_text(autostart_entry(program)).value());
        EXPECT_EQ(program_of(autostart()), program);
    }
    // Already right: left alone.
    const auto before = fs::last_write_time(autostart());
    auto again = refresh_autostart(program);
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(*again);
    // An unchanged write time shows the already-correct entry was not written again.
    EXPECT_EQ(fs::last_write_time(autostart()), before);
}

// Registering both schemes over a stale single-scheme entry points Exec at this program, lists
// both scheme types in this order, and records the default handler in mimeapps.list.
TEST_F(EntriesFollowTheProgram, LinkHandlerEntryNamesTheRunningProgram) {
    // An entry left by an older build points elsewhere: it is rewritten for this program.
    write(user_entry(),
          "[Desktop Entry]\nType=Application\nName=Norvane\nExec=/old/build/norvane %u\n"
          "NoDisplay=true\nMimeType=x-scheme-handler/halvex;\n");
    for (const char* scheme : {"halvexdesktopclient", "halvex"})
        ASSERT_TRUE(platform::register_url_scheme(target(), scheme));
    EXPECT_EQ(program_of(user_entry()), program);
    const auto entry = read(user_entry());
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvex;x-scheme-handler/halvexdesktopclient;"), std::string::npos)
        << entry;
    const auto defaults = read(folders.config() / "mimeapps.list");
    EXPECT_NE(defaults.find("x-scheme-handler/halvex=com.halvex.norvane.desktop"), std::string::npos) << defaults;
}

// When an installed entry of the same name already starts this program, the user copy is removed
// so it cannot shadow it; otherwise the copy is kept and rewritten. The default association is
// written in every case.
TEST_F(EntriesFollowTheProgram, InstalledMenuEntryIsNotHiddenByAUserCopy) {
    struct Case {
        const char* what;
        std::string installed_exec;  // empty: no installed entry
        bool user_entry_kept;
    } cases[] = {
        {"installed entry starts this program", "\"" + program.string() + "\" %u", false},
        {"installed entry starts another program", "/usr/bin/elsewhere %u", true},
        {"no installed entry", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the data folder keeps the previous case's installed entry out of this one.
        fs::remove_all(other / "share");
        if (!c.installed_exec.empty())
            write(other / "share/applications/com.halvex.norvane.desktop",
                  "[Desktop Entry]\nType=Application\nName=Norvane\nExec=" + c.installed_exec +
                      "\nMimeType=x-scheme-handler/halvex;x-scheme-handler/halvexdesktopclient;\n");
        // The user copy is written again each round because the first case deletes it.
        write(user_entry(),
              "[Desktop Entry]\nType=Application\nName=Norvane\nExec=/old/norvane %u\nNoDisplay=true\n"
              "MimeType=x-scheme-handler/halvexdesktopclient;x-scheme-handler/halvex;\n");
        for (const char* scheme : {"halvexdesktopclient", "halvex"}) {
            auto r = platform::register_url_scheme(target(), scheme);
            ASSERT_TRUE(r) << r.error();
        }
        EXPECT_EQ(fs::exists(user_entry()), c.user_entry_kept);
        if (c.user_entry_kept) {
            EXPECT_EQ(program_of(user_entry()), program);
        }
        const auto defaults = read(folders.config() / "mimeapps.list");
        EXPECT_NE(defaults.find("x-scheme-handler/halvexdesktopclient=com.halvex.norvane.desktop"), std::string::npos)
            << defaults;
    }
}

}  // namespace
}  // namespace norvane::app
