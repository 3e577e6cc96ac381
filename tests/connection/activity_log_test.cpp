/*
 * Exercises the debug log, which debug_log_entry writes as one JSON line per entry under
 * XDG_DATA_HOME and also emits as a "debug-log" event on the app handle, while append_debug_log
 * with make_log_entry writes without the event. The DebugLog fixture points XDG_DATA_HOME at a
 * temporary folder and offers helpers to seed and read the file, so each test starts without a
 * log. The rotation rows, line-bound cases and flood test together pin down when rotation happens,
 * what it keeps and how long entries are cut. Failed writes, reading and clearing, including a
 * missing file, are checked last.
 */
#include "connection/activity_log.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace conn = norvane::connection;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class DebugLog : public ::testing::Test {
protected:
    norvane::test::TempDir tmp_;
    // data_home_ builds its value from tmp_, which works only because tmp_ is declared, and so
    // initialised, first.
    norvane::test::ScopedEnv data_home_{"XDG_DATA_HOME", (tmp_ / "data").string()};

    std::filesystem::path file() const { return tmp_ / "data" / "norvane" / "debug.log"; }

    // The parent folders are created so a test can seed a log before the code under test has made
    // them. Binary mode keeps the bytes exactly as given, CRs included.
    void write_file(const std::string& content) {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << content;
    }
    std::string read_file() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // getline splits on LF only, so a CR before it stays in the line. A last line without an LF is
    // still returned.
    std::vector<std::string> file_lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // n lines "<i>:" padded with 'x' to `width` bytes each (without the line feed).
    static std::string numbered_lines(int n, std::size_t width) {
        std::string out;
        for (int i = 1; i <= n; ++i) {
            std::string line = std::to_string(i) + ":";
            // resize pads the "<i>:" prefix with 'x' up to width. For example, i = 12 with width 5
            // gives "12:xx".
            line.resize(width, 'x');
            out += line + "\n";
        }
        return out;
    }
};

TEST_F(DebugLog, FirstEntryCreatesTheFileWithOneSortedCompactLineAndEmitsIt) {
    norvane::test::FakeAppHandle app;
    conn::debug_log_entry(app, "info", "Connection attempt #1 starting");

    auto lines = file_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The pattern fixes the keys in sorted order with no spaces, a version-4 UUID id and a
    // timestamp in whole seconds.
    static const std::regex shape(
        R"(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}",)"
        R"("message":"Connection attempt #1 starting","timestamp":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","type":"info"\})");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    auto emitted = app.payloads("debug-log");
    ASSERT_EQ(emitted.size(), 1u);
    // The emitted payload equals the parsed file line, so the live view and the file carry the
    // same id and timestamp.
    EXPECT_EQ(emitted[0], nlohmann::json::parse(lines[0]));
}

TEST_F(DebugLog, ServerTextCannotForgeLinesOrColours) {
    norvane::test::FakeAppHandle app;
    conn::debug_log_entry(app, "warning", "Force disconnect: bye\n\x1b[32mConnected");
    auto lines = file_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["message"], "Force disconnect: bye\\n\\u{1b}[32mConnected");
    EXPECT_EQ(app.payloads("debug-log").at(0)["message"], "Force disconnect: bye\\n\\u{1b}[32mConnected");
}

TEST_F(DebugLog, FileAndFolderAreTheUsersAloneAlsoAfterARotation) {
    norvane::test::FakeAppHandle app;
    // 1200 lines of 5001 bytes is 6,001,200 bytes, over the 5,242,880-byte bound used in the
    // rotation rows.
    write_file(numbered_lines(1200, 5000));  // beyond the bound: the next entry rotates
    // The modes are loosened first so the test shows the entry tightens them to 0700 and 0600,
    // rather than finding them already set.
    std::filesystem::permissions(file(), std::filesystem::perms(0644));
    std::filesystem::permissions(file().parent_path(), std::filesystem::perms(0755));
    conn::debug_log_entry(app, "info", "new");
    const auto perms = [](const std::filesystem::path& p) {
        return static_cast<unsigned>(std::filesystem::status(p).permissions());
    };
    EXPECT_EQ(perms(file().parent_path()), 0700u);
    EXPECT_EQ(perms(file()), 0600u);
    EXPECT_NE(file_lines().back().find("\"message\":\"new\""), std::string::npos);
}

TEST_F(DebugLog, AppendFailureIsPrintedAndTheEventStillGoesOut) {
    // A plain file named blocker makes creating any folder below it fail, so the append cannot
    // succeed.
    std::ofstream(tmp_ / "blocker") << "a file where a folder should be";
    norvane::test::ScopedEnv broken("XDG_DATA_HOME", (tmp_ / "blocker" / "data").string());
    norvane::test::FakeAppHandle app;
    ::testing::internal::CaptureStderr();
    conn::debug_log_entry(app, "error", "boom");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), StartsWith("Failed to save log entry: "));
    // The event is emitted once even though the write failed.
    EXPECT_EQ(app.event_count("debug-log"), 1u);
}

// Each row seeds the log, appends one entry and states whether a rotation happens, what summary it
// prints and which numbered line is kept first.
struct RotationRow {
    const char* name;
    int lines;
    std::size_t width;   // bytes per line before the line feed
    std::size_t pad_to;  // grow the file to exactly this many bytes (0 = leave)
    bool rotates;
    std::string console;  // expected rotation summary
    int first_kept;       // number of the first line kept
};

// Listings and CTest show the row by its name, not as raw bytes.
void PrintTo(const RotationRow& row, std::ostream* os) { *os << row.name; }

class DebugLogRotation : public DebugLog, public ::testing::WithParamInterface<RotationRow> {};

TEST_P(DebugLogRotation, CutsBackToTheLastThousandLinesOnlyBeyondTheBound) {
    const auto& row = GetParam();
    std::string content = numbered_lines(row.lines, row.width);
    if (row.pad_to) {
        ASSERT_LE(content.size(), row.pad_to);
        // The last LF is replaced by 'x', x bytes are added up to pad_to - 1, and the LF is
        // appended again. The line count stays at row.lines and the file is exactly pad_to bytes.
        // For example, 1200 × 4001 = 4,801,200 bytes is padded to 5,242,880.
        content.back() = 'x';  // pad the last line, then end it again
        content.append(row.pad_to - content.size() - 1, 'x');
        content.push_back('\n');
        ASSERT_EQ(content.size(), row.pad_to);
    }
    write_file(content);

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", "new")));
    std::string out = ::testing::internal::GetCapturedStdout();

    auto lines = file_lines();
    if (!row.rotates) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(row.lines) + 1);
        return;
    }
    // The reported size is the file before the new entry, which is content.size().
    EXPECT_THAT(out, HasSubstr("📝 Rotating debug logs (file size: " + std::to_string(content.size()) + " bytes)\n"));
    EXPECT_THAT(out, HasSubstr(row.console + "\n"));
    // The kept lines plus the new entry make up the file. For ManyLines, 1500 - 501 + 1 = 1000
    // lines are kept, the first being "501:".
    int kept = row.lines - row.first_kept + 1;
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kept) + 1);
    EXPECT_THAT(lines.front(), StartsWith(std::to_string(row.first_kept) + ":"));
    EXPECT_THAT(lines.back(), HasSubstr(R"("message":"new")"));
}

// ManyLines (1500 × 3501 bytes) and FewLongLines (800 × 6601 bytes) are both over the bound. The
// first is cut to its last 1000 lines, while the second has fewer lines than that, so all are
// kept. Exactly 5,242,880 bytes does not rotate but one byte more does, so only a size strictly
// above the bound rotates.
INSTANTIATE_TEST_SUITE_P(
    Rows, DebugLogRotation,
    ::testing::Values(RotationRow{"ManyLines", 1500, 3500, 0, true, "📝 Rotated logs: kept 1000 of 1500 entries", 501},
                      RotationRow{"FewLongLines", 800, 6600, 0, true, "📝 Rotated logs: kept 800 of 800 entries", 1},
                      RotationRow{"ExactlyAtTheBound", 1200, 4000, 5'242'880, false, "", 0},
                      RotationRow{"OneByteOver", 1200, 4000, 5'242'881, true,
                                  "📝 Rotated logs: kept 1000 of 1200 entries", 201}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside text (a caller's name, a server's reply) of any size makes a line of at most 4 KiB;
// what was cut is said at the end of the message.
TEST_F(DebugLog, OverLongOutsideTextIsCutWithAVisibleMark) {
    // The message is this prefix, then the outside text, then ")". Only the outside part should be
    // cut.
    const std::string prefix = "[abc] Incoming call (+1555, ";
    struct Case {
        const char* name;
        std::string outside;
        std::string kept_start;  // how the kept message begins after the prefix
    } cases[] = {
        {"ascii", std::string(1'040'000, 'A'), "AAAA"},
        {"quotes", std::string(100'000, '"'), "\"\""},
        {"two_byte", [] {
             std::string t;
             // Each "é" is two bytes, 600,000 bytes in all, so a cut at an arbitrary byte would
             // split a character.
             for (int i = 0; i < 300'000; ++i) t += "\xC3\xA9";
             return t;
         }(),
         "\xC3\xA9\xC3\xA9"},
        {"controls", std::string(50'000, '\x01'), "\\u{1}"},
        {"not_utf8", std::string(50'000, '\xFF'), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed so each case starts with a one-line log.
        std::filesystem::remove(file());
        norvane::test::FakeAppHandle app;
        conn::debug_log_entry(app, "info", prefix + c.outside + ")");
        const auto lines = file_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].size(), conn::kDebugLogLineMaxBytes);
        EXPECT_GT(lines[0].size(), conn::kDebugLogLineMaxBytes - 100);  // cut no shorter than needed
        const auto entry = nlohmann::json::parse(lines[0]);
        const std::string message = entry["message"];
        EXPECT_THAT(message, StartsWith(prefix + c.kept_start));
        static const std::regex mark(R"(.* … \[([0-9]+) bytes cut\]$)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(message, m, mark)) << message.substr(message.size() - 40);
        // The message stays valid UTF-8: no character is split, and the 0xFF bytes come out as
        // U+FFFD, as the not_utf8 kept_start shows.
        EXPECT_TRUE(norvane::core::is_valid_utf8(message));
        EXPECT_EQ(app.payloads("debug-log").at(0), entry);  // the live view gets the same entry
    }
}

TEST_F(DebugLog, MessageIsCutOnlyWhenTheLineWouldExceedTheBound) {
    // rest is the length of a line with an empty message: the id, timestamp, type and JSON
    // punctuation. Each 'm' needs no escape and adds one byte, so bound - rest of them makes a
    // line exactly at the bound.
    const std::size_t rest = nlohmann::json(conn::make_log_entry("info", "")).dump().size();
    for (std::size_t extra : {0, 1}) {
        std::filesystem::remove(file());
        const std::string message(conn::kDebugLogLineMaxBytes - rest + extra, 'm');
        ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", message)));
        const auto lines = file_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_LE(lines[0].size(), conn::kDebugLogLineMaxBytes);
        // With extra = 0 the message is kept whole, while one byte more forces a cut.
        EXPECT_EQ(nlohmann::json::parse(lines[0])["message"] == message, extra == 0) << extra;
    }
}

// Entries with huge outside text: the file stays near its bound and is rotated once, not on
// every entry after it first passed 5 MiB.
TEST_F(DebugLog, FloodOfHugeEntriesRotatesRarelyAndStaysNearTheBound) {
    // Every entry is cut to about 4 KiB, so 1500 of them pass 5 MiB once. Rotating to the last
    // 1000 lines leaves enough room that the remaining entries never cross the bound again.
    const std::string huge(20'000, 'N');
    ::testing::internal::CaptureStdout();
    std::uintmax_t largest = 0;
    for (int i = 0; i < 1500; ++i) {
        ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", "Incoming call (" + huge + ")")));
        largest = std::max(largest, std::filesystem::file_size(file()));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::size_t rotations = 0;
    for (auto pos = out.find("📝 Rotated logs"); pos != std::string::npos; pos = out.find("📝 Rotated logs", pos + 1))
        ++rotations;
    EXPECT_EQ(rotations, 1u);
    // The file may exceed the bound by one full line and its LF, the entry appended just before
    // the next append rotates.
    EXPECT_LE(largest, conn::kDebugLogMaxBytes + conn::kDebugLogLineMaxBytes + 1);
}

// A file that an earlier version let grow with huge entries: one rotation brings its entries
// within the bound, so the next entries do not rotate again.
TEST_F(DebugLog, RotationCutsOverLongEntriesLeftByAnEarlierVersion) {
    // The first line is 16 + 10,000 = 10,016 bytes and is not JSON. It is followed by six entries
    // of over 1 MB each, so the first append rotates.
    std::string content = "not json, long: " + std::string(10'000, 'z') + "\n";
    for (int i = 0; i < 6; ++i)
        content += nlohmann::json{{"id", std::to_string(i)},
                                  {"message", "Incoming call (" + std::string(1'040'000, 'A') + ")"},
                                  {"timestamp", "2026-01-01 00:00:00"},
                                  {"type", "info"}}
                       .dump() +
                   "\n";
    write_file(content);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", "first")));
    ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", "second")));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The six entries and the non-JSON line are all kept, being far fewer than a thousand. The
    // single "Rotating" check after this shows the second append did not rotate again.
    EXPECT_THAT(out, HasSubstr("📝 Rotated logs: kept 7 of 7 entries\n"));
    EXPECT_EQ(out.find("Rotating", out.find("Rotating") + 1), std::string::npos) << out;

    const auto lines = file_lines();
    // The old line, the six cut entries, "first" and "second" make 9 lines.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].size(), 10'016u);  // not an entry: kept as it was
    for (int i = 1; i <= 6; ++i) {
        EXPECT_LE(lines[i].size(), conn::kDebugLogLineMaxBytes);
        const auto entry = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(entry["id"], std::to_string(i - 1));
        EXPECT_THAT(entry["message"].get<std::string>(), StartsWith("Incoming call (AAAA"));
        EXPECT_THAT(entry["message"].get<std::string>(), HasSubstr(" bytes cut]"));
    }
}

TEST_F(DebugLog, RotationDropsLinesThatAreNotUtf8ButKeepsOtherText) {
    // \xC3\x28 is not valid UTF-8, so that line is dropped. The CRLF line is valid and kept.
    std::string content = "first \xC3\x28 bad\nnot json at all\r\n";
    content += numbered_lines(1, 5'300'000);  // pushes the file over the bound
    write_file(content);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(conn::append_debug_log(conn::make_log_entry("info", "new")));
    // Only two entries are counted, so the line that is not UTF-8 is left out of both numbers.
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("kept 2 of 2 entries"));
    auto lines = file_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "not json at all");  // CR before the LF dropped, text not parsed
}

TEST_F(DebugLog, FailedRotationLeavesTheLogAsItWasAndAddsNothing) {
    std::string content = numbered_lines(1500, 3500);
    write_file(content);
    // A folder at debug.log.rotating blocks creating the rewrite file, so the rotation fails
    // before the log is replaced.
    std::filesystem::create_directory(file().string() + ".rotating");  // the rewrite cannot be created
    ::testing::internal::CaptureStdout();
    auto result = conn::append_debug_log(conn::make_log_entry("info", "new"));
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    // The log is byte-for-byte unchanged: the new entry is not appended after the failed rotation
    // either.
    EXPECT_EQ(read_file(), content);
}

TEST_F(DebugLog, ReadingSkipsUnreadableLinesAndGivesMissingIdsAFreshOne) {
    write_file(R"({"id":"a","message":"one"})"
               "\n"
               "not json\n"
               "\n"
               "\xFF\xFE{}\n"
               R"({"message":"three"})"
               "\r\n"
               "42\n"
               R"({"id":7})");  // last line without a line feed, id of another type kept
    auto first = conn::read_debug_logs();
    ASSERT_TRUE(first) << first.error();
    // The two objects, 42 and {"id":7} survive. The non-JSON, empty and non-UTF-8 lines are
    // skipped, and a JSON value that is not an object is returned as is.
    ASSERT_EQ(first->size(), 4u);
    EXPECT_EQ((*first)[0], nlohmann::json::parse(R"({"id":"a","message":"one"})"));
    EXPECT_EQ((*first)[1]["message"], "three");
    ASSERT_TRUE((*first)[1]["id"].is_string());
    EXPECT_EQ((*first)[2], 42);
    EXPECT_EQ((*first)[3], nlohmann::json::parse(R"({"id":7})"));

    auto second = conn::read_debug_logs();
    ASSERT_TRUE(second);
    // The id for an entry without one is made only in memory, so two reads give different ids and
    // the file keeps its CRLF.
    EXPECT_NE((*first)[1]["id"], (*second)[1]["id"]);                        // made up anew on every read
    EXPECT_EQ(read_file().find("three\"}\r\n") != std::string::npos, true);  // the file is not changed
}

TEST_F(DebugLog, MissingFileReadsEmptyAndClearsWithoutError) {
    auto values = conn::read_debug_logs();
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->empty());
    // Clearing a missing file succeeds, and clearing an existing one deletes it.
    EXPECT_TRUE(conn::clear_debug_log_file());

    write_file("{}\n");
    EXPECT_TRUE(conn::clear_debug_log_file());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// Texts of 24 bytes stay unchanged, while 26 bytes become the first 10 bytes, "..." and the last
// 10. A two-byte character on either cut is left out, so the kept part moves inwards to a
// character boundary.
TEST(MaskForLog, ShortensLongTextsOnCharacterBoundaries) {
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"", ""},
        {"123456789012345678901234", "123456789012345678901234"},  // 24 bytes: unchanged
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghij...qrstuvwxyz"},
        // "é" (2 bytes) across byte 10 at the head and across the tail cut: moved inwards.
        {"abcdefghi\xC3\xA9mmmmmmmmmmmmmmmmm\xC3\xA9"
         "abcdefghi",
         "abcdefghi...abcdefghi"},
        {"abcdefghi\xC3\xA9mmmmmmmmmmmmmmmmm"
         "ab\xC3\xA9"
         "abcdefg",
         "abcdefghi...b\xC3\xA9"
         "abcdefg"},
    };
    for (const auto& row : rows) EXPECT_EQ(conn::mask_for_log(row.in), row.out) << row.in;
}

}  // namespace
