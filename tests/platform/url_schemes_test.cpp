// Link-scheme registration: the user's desktop entry and the defaults in mimeapps.list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/url_schemes.hpp"
#include "support/temp_dir.hpp"

namespace norvane::platform {
namespace {

using test::TempDir;

// Reads the whole file; a missing file gives an empty string because the stream simply fails.
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(UrlSchemes, RegistersBothSchemesAndKeepsOtherDefaults) {
    TempDir dir;
    // Fields in order: applications folder, mimeapps.list path, program, desktop file id, an empty
    // value and display name.
    const UrlSchemeTarget target{dir / "share/applications",
                                 dir / "config/mimeapps.list",
                                 "/opt/my apps/norvane",
                                 "com.halvex.norvane.desktop",
                                 {},
                                 "Norvane"};
    std::filesystem::create_directories(dir / "config");
    // An existing comment, section and unrelated default, all of which registration must keep.
    std::ofstream(target.mimeapps_list) << "# mine\n[Default Applications]\ntext/html=browser.desktop\n";

    for (int round = 0; round < 2; ++round) {  // registering again changes nothing
        ASSERT_TRUE(register_url_scheme(target, "halvexdesktopclient"));
        ASSERT_TRUE(register_url_scheme(target, "halvex"));
    }
    // One desktop file carries both schemes in registration order, each listed once even after two
    // rounds. The program path, which contains a space, is quoted and followed by %u.
    const auto entry = read(target.applications_dir / target.desktop_id);
    EXPECT_NE(entry.find("Exec=\"/opt/my apps/norvane\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvexdesktopclient;x-scheme-handler/halvex;\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("Name=Norvane\n"), std::string::npos);
    const auto defaults = read(target.mimeapps_list);
    // mimeapps.list keeps the user's comment and browser default and gains one default per scheme,
    // each pointing at the desktop id.
    for (std::string line :
         {"# mine", "text/html=browser.desktop", "x-scheme-handler/halvexdesktopclient=com.halvex.norvane.desktop",
          "x-scheme-handler/halvex=com.halvex.norvane.desktop"})
        EXPECT_NE(defaults.find(line + "\n"), std::string::npos) << line << "\n" << defaults;
}

TEST(UrlSchemes, AnUnwritableFolderIsAnError) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    // The applications folder would sit under a regular file, so creating it fails, and the error
    // names that path.
    const UrlSchemeTarget target{dir / "file/applications",
                                 dir / "mimeapps.list",
                                 "/usr/bin/norvane",
                                 "com.halvex.norvane.desktop",
                                 {},
                                 "Norvane"};
    auto r = register_url_scheme(target, "halvex");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("file/applications"), std::string::npos) << r.error();
}

TEST(UrlSchemes, AProgramPathAnExecLineCannotCarryIsAnError) {
    TempDir dir;
    const UrlSchemeTarget target{
        dir / "applications", dir / "mimeapps.list", "/opt/a\nb/norvane", "com.halvex.norvane.desktop", {}, "Norvane"};
    // Refused before anything is written, so no desktop file exists afterwards.
    EXPECT_FALSE(register_url_scheme(target, "halvex"));
    EXPECT_FALSE(std::filesystem::exists(target.applications_dir / target.desktop_id));
}

}  // namespace
}  // namespace norvane::platform
