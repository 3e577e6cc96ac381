/*
 * Tests the structured logger: filter directives from an environment value, the one line layout
 * shared by console and daily file, UTC-based file rotation, colour control, logging of exceptions
 * that escape tasks and threads, start-up initialisation, and escaping of control characters in
 * outside text. Most tests install the logger with a temporary log folder and a console callback,
 * log a few lines, uninstall, then compare what the callback received with the files in the
 * folder. The logger is installed and removed through free functions, so each test uninstalls it
 * before the next one installs its own.
 */
#include "core/logging.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/console.hpp"
#include "core/log_capture.hpp"
#include "core/rfc3339.hpp"
#include "core/secret_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace norvane;
using log::Level;
namespace fs = std::filesystem;

using test::read_file;

// Converts a parsed RFC 3339 text to the clock's own duration; the parse result is dereferenced
// unchecked, so only valid literals may be passed.
std::chrono::system_clock::time_point utc(const char* text) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*core::parse_rfc3339(text));
}

// Each row gives an environment value, a level and a target, and from_env must decide exactly as
// listed. A null value means unset; empty or unparsable text falls back to the built-in default,
// which lets debug through for auth, connection and websocket targets but not for
// notifications::windows. Matching goes by whole path segments, so norvane::authority is not
// covered by norvane::auth.
TEST(LogFilterTest, DirectivesDecideByMostSpecificTarget) {
    struct Case {
        const char* env;  // nullptr: unset
        Level level;
        const char* target;
        bool enabled;
    };
    // Worked example for the last three rows: with error, norvane=info, norvane::auth=debug,
    // norvane::logger at info matches norvane and passes; other falls back to the bare error level
    // and fails; norvane::auth::store at debug matches the longer path norvane::auth and passes.
    const Case cases[] = {
        // Built-in default.
        {nullptr, Level::Debug, "norvane::auth", true},
        {nullptr, Level::Debug, "norvane::connection::manager", true},
        {nullptr, Level::Debug, "norvane::websocket", true},
        {nullptr, Level::Debug, "norvane::notifications::windows", false},
        {nullptr, Level::Debug, "norvane::authority", false},  // a path, not a text prefix
        {nullptr, Level::Info, "norvane::notifications::windows", true},
        {nullptr, Level::Info, "anything", true},
        {"", Level::Debug, "norvane::auth", true},
        // Only warnings and errors, for every target.
        {"warn", Level::Info, "norvane::auth", false},
        {"warn", Level::Debug, "norvane::auth", false},
        {"warn", Level::Warn, "norvane::auth", true},
        {"WARN", Level::Error, "norvane::logger", true},
        // Not a valid filter: the default applies.
        {"warn,norvane::auth=loud", Level::Info, "norvane::logger", true},
        {"=debug", Level::Debug, "norvane::auth", true},
        {"norvane auth", Level::Debug, "norvane::auth", true},
        // Targets without a level directive are off; a bare target is everything.
        {"norvane::notification=debug", Level::Debug, "norvane::notification", true},
        {"norvane::notification=debug", Level::Error, "norvane::auth", false},
        {"norvane::notification", Level::Debug, "norvane::notification::x", true},
        {"debug,norvane::auth=off", Level::Error, "norvane::auth", false},
        {"error, norvane = info ,norvane::auth=debug", Level::Info, "norvane::logger", true},
        {"error, norvane = info ,norvane::auth=debug", Level::Info, "other", false},
        {"error, norvane = info ,norvane::auth=debug", Level::Debug, "norvane::auth::store", true},
    };
    for (const auto& c : cases) {
        // The trace names the environment value and target, so a failing row can be found among
        // the cases.
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.target);
        EXPECT_EQ(log::Filter::from_env(c.env).enabled(c.level, c.target), c.enabled);
    }
}

TEST(LoggingTest, LineLayoutIsTheSameInBothOutputs) {
    // At info the debug call below is dropped, so exactly one line must arrive.
    test::LogCapture logs("info");
    log::info("norvane::auth", "hello {}", 7);
    log::debug("norvane::auth", "filtered out");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Pins the layout: UTC timestamp with six fractional digits and Z, two spaces, the level, a
    // thread id of at least two digits, the target, the source file and line, the message and one
    // newline.
    static const std::regex layout(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO ThreadId\(\d{2,}\) norvane::auth: )"
                                   R"(\S*logging_test\.cpp:\d+: hello 7\n$)");
    EXPECT_TRUE(std::regex_match(lines[0], layout)) << lines[0];
    std::string file_text;
    // The temporary folder holds only this logger's files, so their concatenation must equal the
    // console line byte for byte, proving both outputs share one layout.
    for (const auto& entry : fs::directory_iterator(logs.dir())) file_text += read_file(entry.path());
    EXPECT_EQ(file_text, lines[0]);
}

TEST(LoggingTest, DailyFileFollowsTheUtcDate) {
    test::TempDir dir;
    // Atomic because the logger reads the time through the options.now callback while the test
    // moves it forward.
    std::atomic<std::chrono::system_clock::time_point> now{utc("2030-01-31T23:59:59.900Z")};
    log::Options options;
    options.log_dir = dir.path();
    options.filter = *log::Filter::parse("info");
    options.color = false;
    options.now = [&] { return now.load(); };
    options.console = [](std::string_view) {};
    ASSERT_TRUE(log::install(std::move(options)));
    // Local time must play no role.
    setenv("TZ", "Pacific/Kiritimati", 1);
    // TZ was just set to a zone fourteen hours ahead of UTC: 23:59:59.900Z is already 1 February
    // there, so a local-date file name would put this line in the February file.
    log::info("norvane::logger", "before midnight");
    // A tenth of a second after UTC midnight, the next line must go to the file for 2030-02-01 and
    // leave January's file alone.
    now = utc("2030-02-01T00:00:00.100Z");
    log::info("norvane::logger", "after midnight");
    // A later time on the same UTC date must append to the February file rather than start another
    // one.
    now = utc("2030-02-01T23:00:00Z");
    log::info("norvane::logger", "same day");
    log::uninstall();
    // TZ is removed again so later tests see the usual environment.
    unsetenv("TZ");

    std::string jan = read_file(dir / "norvane.log.2030-01-31");
    std::string feb = read_file(dir / "norvane.log.2030-02-01");
    // The file keeps the injected time, widened from milliseconds to six fractional digits.
    EXPECT_NE(jan.find("2030-01-31T23:59:59.900000Z"), std::string::npos) << jan;
    EXPECT_NE(jan.find("before midnight"), std::string::npos);
    EXPECT_EQ(jan.find("after midnight"), std::string::npos);
    EXPECT_NE(feb.find("after midnight"), std::string::npos) << feb;
    EXPECT_NE(feb.find("same day"), std::string::npos);
}

TEST(LoggingTest, NoColorTurnsConsoleColoursOffButOnlyWhenNotEmpty) {
    // The raw environment value decides: any non-empty text turns colour off, while null, empty or
    // invalid UTF-8 count as unset.
    EXPECT_TRUE(log::no_color_requested("1"));
    EXPECT_FALSE(log::no_color_requested(""));
    EXPECT_FALSE(log::no_color_requested(nullptr));
    EXPECT_TRUE(log::no_color_requested("ja ✓"));
    EXPECT_FALSE(log::no_color_requested("\xff"));  // not text: as if unset

    // With colour on, the console line must open with an escape sequence; with it off none may
    // appear; the daily files never contain ESC either way.
    for (bool color : {true, false}) {
        test::TempDir dir;
        std::string console;
        log::Options options;
        options.log_dir = dir.path();
        options.filter = *log::Filter::parse("info");
        options.color = color;
        options.console = [&](std::string_view line) { console += line; };
        ASSERT_TRUE(log::install(std::move(options)));
        log::warn("norvane::auth", "coloured?");
        log::uninstall();
        // find returns 0 only when the coloured line starts with the escape introducer.
        EXPECT_EQ(console.find("\x1b["), color ? 0u : std::string::npos) << console;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(read_file(entry.path()).find('\x1b'), std::string::npos);
    }
}

// run_guarded catches the exception on the worker thread, logs it once and returns false; a body
// that returns normally yields true and logs nothing; log_task_failure reports an exception_ptr
// holding a non-standard type by its type name alone. The capture must therefore hold exactly two
// lines.
TEST(LoggingTest, AnExceptionInATaskIsLoggedOnceAndTheProcessGoesOn) {
    test::LogCapture logs;
    // Starts true so the check below proves run_guarded really returned false.
    bool finished = true;
    std::thread worker(
        [&] { finished = log::run_guarded("ringtone timeout", [] { throw std::runtime_error("device vanished"); }); });
    worker.join();
    EXPECT_FALSE(finished);
    EXPECT_TRUE(log::run_guarded("quiet", [] {}));
    log::log_task_failure("coroutine", std::make_exception_ptr(42));

    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u) << logs.all();
    EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
    // The failure is logged under the logger's own target, not under a caller's.
    EXPECT_NE(lines[0].find(" norvane::logger: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": 🚨 PANIC: task 'ringtone timeout': uncaught exception of type std::runtime_error: "
                            "device vanished\n"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("🚨 PANIC: task 'coroutine': uncaught exception of type int\n"), std::string::npos)
        << lines[1];
}

// EXPECT_DEATH runs panic in a child process, so the logger installed there leaves this process
// untouched; the child's lines reach stderr through the console callback, where the matcher
// expects the PANIC line before the default terminate message.
TEST(LoggingDeathTest, PanicIsLoggedThenThePreviousHandlerRuns) {
    test::TempDir dir;
    auto panic = [&] {
        log::Options options;
        options.log_dir = dir.path();
        options.filter = *log::Filter::parse("info");
        options.color = false;
        options.console = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };
        (void)log::install(std::move(options));
        // Installed after the logger, the hook logs the uncaught exception and then calls the
        // handler that was set before it, which ends the process.
        log::install_panic_hook();
        // The exception leaves the thread function, so std::terminate runs while it is still
        // active.
        std::thread([] { throw std::logic_error("boom in a thread"); }).join();
    };
    // The previous (default) handler names the exception on standard error.
    EXPECT_DEATH(panic(),
                 "PANIC: uncaught exception of type std::logic_error: boom in a thread(.|\n)*"
                 "terminate called after throwing an instance of 'std::logic_error'");
    // The child wrote to the same temporary folder, so the parent can still read the file after
    // the child died.
    std::string file_text;
    for (const auto& entry : fs::directory_iterator(dir.path())) file_text += read_file(entry.path());
    EXPECT_NE(file_text.find("ERROR"), std::string::npos) << file_text;
    EXPECT_NE(file_text.find("norvane::logger"), std::string::npos);
    // find equals rfind only when the marker occurs at most once; the next check rules out zero,
    // so the panic is logged exactly once.
    EXPECT_EQ(file_text.find("🚨 PANIC: "), file_text.rfind("🚨 PANIC: "));
    EXPECT_NE(file_text.find("🚨 PANIC: uncaught exception of type std::logic_error: boom in a thread"),
              std::string::npos);
}

TEST(LoggingInitTest, InitLoggingWritesTodaysFileUnderTheDataFolderOnce) {
    test::TempDir dir;
    // Points the data folder at the temporary folder and removes NORVANE_LOG, so the surrounding
    // environment cannot change the outcome.
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    unsetenv("NORVANE_LOG");
    auto first = log::init_logging();
    ASSERT_TRUE(first) << first.error();
    // A second call must fail once logging is set up.
    EXPECT_FALSE(log::init_logging());
    fs::path folder = dir / "norvane" / "log";
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Each file carries the dated daily suffix seen in the rotation test.
        EXPECT_TRUE(entry.path().filename().string().starts_with("norvane.log.20")) << entry.path();
        text += read_file(entry.path());
    }
    EXPECT_NE(text.find(std::string("🚀 Norvane v") + NORVANE_VERSION + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("📝 Logging initialized successfully to: " + folder.string()), std::string::npos);
    log::uninstall();
}

}  // namespace

namespace {

// Outside text with line breaks and terminal escapes: printed, it must stay on its own line and
// change no colour.
TEST(ControlCharacters, AreWrittenVisiblyOnTheConsoleAndInTheDailyLog) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain ✅ text", "plain ✅ text"},
        {"a\nb\r\tc", "a\\nb\\r\\tc"},
        {"\x1b[31m✅ Activation successful!", "\\u{1b}[31m✅ Activation successful!"},
        {std::string("nul\0bell\x07"
                     "del\x7f",
                     13),
         "nul\\u{0}bell\\u{7}del\\u{7f}"},
        {"c1 \xc2\x9b"
         "31m \xc2\xa0 kept",
         "c1 \\u{9b}31m \xc2\xa0 kept"},
        // Direction controls would reorder the line on screen: "https://x.example" + U+202E
        // U+2066 + "moc.live" reads as a different host.
        {"https://x.example\u202e\u2066moc.live", "https://x.example\\u{202e}\\u{2066}moc.live"},
        {"\u061c\u200e\u200f\u202a\u202b\u202c\u202d\u2067\u2068\u2069",
         "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{2067}\\u{2068}\\u{2069}"},
        // Their neighbours, joiners and a cut-off sequence stay as they are.
        {"\u200d\u2029\u202f\u206a\u061b \xe2\x80", "\u200d\u2029\u202f\u206a\u061b \xe2\x80"},
    };
    // Each row is checked on its own, with no logger installed.
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out);

    test::LogCapture logs("info");
    // The argument carries a newline and a colour escape; both must be escaped, so the record
    // stays one line ending in a single real newline.
    log::info("norvane::auth", "server {}", "x\n\x1b[31mFAKE");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("server x\\n\\u{1b}[31mFAKE\n")) << lines[0];
    std::string file_text;
    for (const auto& entry : fs::directory_iterator(logs.dir())) file_text += read_file(entry.path());
    // The daily file must hold the same escaped text.
    EXPECT_EQ(file_text, lines[0]);

    // console_line prints straight to stdout, so the capture collects it; it escapes the same way
    // and adds one newline.
    testing::internal::CaptureStdout();
    console_line("🌐 Server URL: \n\x1b[31m✅ Activation successful!");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "🌐 Server URL: \\n\\u{1b}[31m✅ Activation successful!\n");
}

}  // namespace
