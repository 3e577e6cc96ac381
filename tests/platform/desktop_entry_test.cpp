// Desktop entry files: the Exec line's quoting, and the autostart entry as written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "platform/linux/desktop/desktop_entry.hpp"

namespace norvane::platform {
namespace {

TEST(DesktopEntryExec, ArgumentQuoting) {
    struct Case {
        std::string arg;
        std::optional<std::string> quoted;  // nullopt: refused
    } cases[] = {
        {"/usr/bin/norvane", "/usr/bin/norvane"},
        {"/opt/My Apps/norvane", R"("/opt/My Apps/norvane")"},
        {"/opt/a$b`c", R"("/opt/a\$b\`c")"},
        {R"(/opt/say"hi")", R"("/opt/say\"hi\"")"},
        {"/opt/a\"b$c`d\\e/norvane", R"("/opt/a\"b\$c\`d\\e/norvane")"},
        {"/opt/100%/norvane", "/opt/100%%/norvane"},
        {"/opt/50% off/x", R"("/opt/50%% off/x")"},
        {"", R"("")"},
        {"/opt/a\nb", std::nullopt},
        {"/opt/a\tb", std::nullopt},
        {"/opt/a\x7f"
         "b",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto q = desktop_entry::exec_argument(c.arg);
        if (c.quoted) {
            ASSERT_TRUE(q) << q.error();
            EXPECT_EQ(*q, *c.quoted);
        } else {
            EXPECT_FALSE(q);
        }
    }
    // The program is quoted and the field code follows unquoted; one refused argument makes the
    // whole line fail.
    EXPECT_EQ(desktop_entry::exec_line({"/opt/my apps/norvane"}, "%u").value(), R"("/opt/my apps/norvane" %u)");
    EXPECT_FALSE(desktop_entry::exec_line({"/opt/a\nb"}, "%u"));
}

TEST(DesktopEntryExec, AutostartEntryText) {
    // The second and third values become Name and Comment; the first does not appear in the
    // written text.
    const AutostartEntry entry{"com.halvex.norvane", "Norvane", "Rings", "/opt/My Apps/norvane", {"--minimized"}};
    EXPECT_EQ(autostart_entry_text(entry).value(),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Norvane\n"
              "Comment=Rings\n"
              "Exec=\"/opt/My Apps/norvane\" --minimized\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");

    // In the file a backslash is itself escaped once more.
    auto with_backslash = entry;
    with_backslash.program = R"(/opt/a\b)";
    auto text = autostart_entry_text(with_backslash);
    ASSERT_TRUE(text) << text.error();
    // Exec quoting turns one backslash into two, and writing the file doubles each again, giving
    // four.
    EXPECT_NE(text->find(R"(Exec="/opt/a\\\\b" --minimized)"
                         "\n"),
              std::string::npos)
        << *text;

    auto with_newline = entry;
    with_newline.program = "/opt/a\nb";
    // A program the Exec line cannot carry makes the whole entry fail rather than produce a broken
    // line.
    EXPECT_FALSE(autostart_entry_text(with_newline));
}

}  // namespace
}  // namespace norvane::platform
