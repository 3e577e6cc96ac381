/*
 * Tests routing GLib library log messages into the program's own log. glib_log_target turns a GLib
 * domain into a log target, without_address_queries cuts query and fragment parts from addresses
 * in message text, and route_glib_log installs the writer. GLib accepts one writer per process, so
 * all routing checks share one test and read levels, targets, filtering and G_MESSAGES_DEBUG
 * handling from the captured lines.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>

#include "core/log_capture.hpp"
#include "platform/linux/gtk/glib_log.hpp"

namespace norvane::platform::gtk {
namespace {

// The captured line that holds `text`; empty when none does.
std::string line_with(const std::vector<std::string>& lines, std::string_view text) {
    // The first matching line wins.
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return l;
    return {};
}

TEST(GlibLog, TargetsNameTheDomain) {
    // Null and empty domains both give the bare "glib" target. Otherwise the domain follows
    // "glib::" with spaces and colons replaced by underscores, while hyphens stay ("Web Kit:net"
    // gives "Web_Kit_net").
    struct Case {
        const char* domain;
        std::string target;
    } cases[] = {
        {nullptr, "glib"},
        {"", "glib"},
        {"Gtk", "glib::Gtk"},
        {"GLib-GIO", "glib::GLib-GIO"},
        {"Web Kit:net", "glib::Web_Kit_net"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain ? c.domain : "(none)");
        EXPECT_EQ(glib_log_target(c.domain), c.target);
    }
}

TEST(GlibLog, AddressQueriesAreCutOff) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"no address here", "no address here"},
        {"", ""},
        {"load failed: wss://h.example/cable?token=abc", "load failed: wss://h.example/cable?…"},
        {"'https://h/p#secret' and \"x://y?a=b\" end", "'https://h/p?…' and \"x://y?…\" end"},
        {"https://h/plain (ok)", "https://h/plain (ok)"},
        {"trailing ://", "trailing ://"},
        {"two http://a?x http://b?y", "two http://a?… http://b?…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(without_address_queries(c.in), c.out);
    }
}

// GLib takes one writer per process: every routed message is checked in this one test.
TEST(GlibLog, LibraryMessagesJoinTheProgramLog) {
    ::unsetenv("G_MESSAGES_DEBUG");
    // Debug level is enabled for every target, but the glib::Quiet target is switched off.
    test::LogCapture log("debug,glib::Quiet=off");
    route_glib_log();
    route_glib_log();  // a second call changes nothing

    // printf-style arguments are formatted before the message reaches the writer.
    g_log("Norvane-Test", G_LOG_LEVEL_WARNING, "a warning from %s", "a library");
    g_log("Norvane-Test", G_LOG_LEVEL_CRITICAL, "assertion failed");
    g_log("Norvane-Test", G_LOG_LEVEL_MESSAGE, "a message");
    // Dropped despite the debug filter, because G_MESSAGES_DEBUG is unset.
    g_log("Norvane-Test", G_LOG_LEVEL_DEBUG, "debug nobody asked for");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    g_log("Quiet", G_LOG_LEVEL_WARNING, "filtered out");
    // Structured messages pass through the same writer and also get the address cut.
    g_log_structured("Norvane-Test", G_LOG_LEVEL_WARNING, "MESSAGE", "could not open %s",
                     "wss://h.example/cable?token=abc");

    const auto lines = log.lines();
    // CRITICAL is logged as ERROR and MESSAGE as INFO; levels and targets are matched with their
    // surrounding spaces.
    struct Expected {
        std::string message, level, target;
    } expected[] = {
        {"a warning from a library", " WARN ", " glib::Norvane-Test: "},
        {"assertion failed", "ERROR ", " glib::Norvane-Test: "},
        {"a message", " INFO ", " glib::Norvane-Test: "},
        {"no domain", " WARN ", " glib: "},
        {"could not open wss://h.example/cable?…", " WARN ", " glib::Norvane-Test: "},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.message);
        const auto line = line_with(lines, e.message);
        EXPECT_NE(line.find(e.level), std::string::npos) << log.all();
        EXPECT_NE(line.find(e.target), std::string::npos) << log.all();
    }
    EXPECT_FALSE(log.contains("token=abc")) << log.all();
    EXPECT_FALSE(log.contains("debug nobody asked for")) << log.all();
    EXPECT_FALSE(log.contains("filtered out")) << log.all();
    // Exactly five lines: the unrequested debug message and the Quiet message produce nothing at
    // all.
    EXPECT_EQ(lines.size(), std::size(expected)) << log.all();

    // G_MESSAGES_DEBUG lets a domain's debug messages through, as with GLib's own writer.
    ::setenv("G_MESSAGES_DEBUG", "Norvane-Test", 1);
    g_log("Norvane-Test", G_LOG_LEVEL_DEBUG, "debug asked for");
    ::unsetenv("G_MESSAGES_DEBUG");
    EXPECT_NE(line_with(log.lines(), "debug asked for").find("DEBUG "), std::string::npos) << log.all();
}

}  // namespace
}  // namespace norvane::platform::gtk
