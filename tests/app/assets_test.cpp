/*
 * Tests the embedded asset table: how request paths resolve to entries, the MIME type each key
 * gets, and the Content-Security-Policy header built from script hashes. It also tests Brotli
 * decoding of damaged streams. Two tables are checked whole: the built-in one and the one the
 * generator makes, where every stream must decode and the hash sources must be exactly those of
 * the scripts. Fixture builds a small table from strings compressed in the test itself, so the
 * path cases need no generated files.
 */
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <regex>

#include "app/assets.hpp"
#include "app/config.hpp"

namespace norvane::test {
// The generator's table for the fixture folder, used by the AssetGenerator test.
const app::AssetTableData& fixture_assets();
}

namespace norvane::app {
namespace {

// Compresses at quality 5 into a buffer of the encoder's worst-case size plus slack, then shrinks
// it to the written size. A failed compression is recorded as a test failure.
std::vector<unsigned char> compress(std::string_view data) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table built like the generated one: shared streams, an empty file, a stream that
// does not decode.
struct Fixture {
    // A deque, because push_back keeps earlier elements in place, so the spans returned by add
    // stay valid while more streams are added.
    std::deque<std::vector<unsigned char>> streams;
    std::vector<AssetEntry> entries;
    // Three hash sources, in the order the policy header test expects them listed.
    std::vector<std::string_view> hashes{"'sha256-AAAA'", "'sha256-BBBB'", "'sha256-CCCC'"};
    std::vector<PageHashes> pages;
    AssetTableData data;

    std::span<const unsigned char> add(std::string_view content) {
        streams.push_back(compress(content));
        return streams.back();
    }
    // with_index false leaves out /index.html, to test a table with no entry page.
    explicit Fixture(bool with_index = true) {
        if (with_index) entries.push_back({"/index.html", add("<html>entry</html>")});
        entries.push_back({"/notification.html", add("<html>notification</html>")});
        entries.push_back({"/assets/main.js", add("console.log('main')")});
        // Both PNG keys share one stream, like identical files in the generated table.
        auto png = add("not really a png");
        entries.push_back({"/32x32.png", png});
        entries.push_back({"/128x128@2x.png", png});
        entries.push_back({"/128x128.png", add("")});
        // Bytes that are not a valid Brotli stream, served under /broken.js.
        streams.push_back({0xde, 0xad, 0xbe, 0xef, 0x00, 0x11});
        entries.push_back({"/broken.js", streams.back()});
        entries.push_back({"/docs/index.html", add("<html>docs</html>")});
        pages = {{"/index.html", {}}, {"/notification.html", {}}};
        data = AssetTableData{entries, hashes, pages};
    }
};

TEST(EmbeddedAssets, RequestsResolveToTheExpectedEntry) {
    Fixture fx;
    EmbeddedAssetTable table(fx.data);
    // The requested path, the key expected to answer, its decoded body, and whether the reply
    // carries a policy header; in this table only HTML answers carry one.
    struct Case {
        std::string path, key, body;
        bool csp;
    } cases[] = {
        {"/", "/index.html", "<html>entry</html>", true},
        {"", "/index.html", "<html>entry</html>", true},
        {"/index.html", "/index.html", "<html>entry</html>", true},
        // a notification window's address: the query plays no part
        {"/?caller_name=Ann%20Lee&from=%2B1555&call_id=abc&scale=1.0", "/index.html", "<html>entry</html>", true},
        // the entry page's icon link is not a key: the entry page is served
        {"/icons/icon.png", "/index.html", "<html>entry</html>", true},
        {"/notification", "/notification.html", "<html>notification</html>", true},
        {"/docs/", "/docs/index.html", "<html>docs</html>", true},
        {"/assets/main.js", "/assets/main.js", "console.log('main')", false},
        {"/assets/main%2Ejs", "/assets/main.js", "console.log('main')", false},
        {"/32x32.png", "/32x32.png", "not really a png", false},
        {"/128x128@2x.png", "/128x128@2x.png", "not really a png", false},
        {"/128x128.png", "/128x128.png", "", false},
        // a stream that does not decode counts as missing and falls through
        {"/broken.js", "/index.html", "<html>entry</html>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every case must succeed because the entry page answers anything unresolved; the MIME
        // type follows the key that answered, not the requested path.
        auto served = serve_asset(table, c.path, config::content_security_policy);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->body, c.body);
        EXPECT_EQ(served->csp.has_value(), c.csp);
        EXPECT_EQ(served->mime_type, mime_type_for(c.key));
    }
}

TEST(EmbeddedAssets, ContentTypes) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
    EXPECT_EQ(mime_type_for("/assets/a.js"), "text/javascript");  // module scripts need it
    EXPECT_EQ(mime_type_for("/assets/a.css"), "text/css");
    EXPECT_EQ(mime_type_for("/a.png"), "image/png");
    EXPECT_EQ(mime_type_for("/a.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/README"), "application/octet-stream");
}

TEST(EmbeddedAssets, WithoutAnEntryPageAnUnknownPathFails) {
    Fixture fx(false);
    EmbeddedAssetTable table(fx.data);
    // Without an entry page an unmatched path fails, while /notification still resolves through
    // its .html key.
    EXPECT_FALSE(serve_asset(table, "/nothing-here", config::content_security_policy));
    EXPECT_TRUE(serve_asset(table, "/notification", config::content_security_policy));
}

TEST(EmbeddedAssets, PolicyHeaderCarriesTheScriptHashes) {
    Fixture fx;
    EmbeddedAssetTable table(fx.data);
    auto served = serve_asset(table, "/", config::content_security_policy);
    ASSERT_TRUE(served && served->csp);
    EXPECT_EQ(*served->csp,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'unsafe-inline' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC'; "
              "connect-src 'self'; object-src 'none'; base-uri 'none'");
    // The policy relies on hashes only; no nonce source appears.
    EXPECT_EQ(served->csp->find("nonce-"), std::string::npos);
}

TEST(EmbeddedAssets, PolicyBuilderAddsSelfOnlyWithHashes) {
    // The builder collapses extra spaces and drops the trailing semicolon. With no hashes,
    // script-src is left as given. With hashes, 'self' is appended before them unless the
    // directive already has it.
    EXPECT_EQ(build_csp_header("default-src 'self';  script-src 'unsafe-inline' ;", {}),
              "default-src 'self'; script-src 'unsafe-inline'");
    EXPECT_EQ(build_csp_header("script-src 'unsafe-inline'", {"'sha256-X'"}),
              "script-src 'unsafe-inline' 'self' 'sha256-X'");
    EXPECT_EQ(build_csp_header("script-src 'self'", {"'sha256-X'", "'sha256-Y'"}),
              "script-src 'self' 'sha256-X' 'sha256-Y'");
}

TEST(EmbeddedAssets, BrotliDecodeRejectsDamagedStreams) {
    // A truncated stream, a stream with one extra trailing byte and an empty input are all refused
    // rather than returning partial text.
    const auto good = compress("hello, hello, hello");
    EXPECT_EQ(brotli_decode(good), "hello, hello, hello");
    auto truncated = good;
    truncated.resize(good.size() / 2);
    EXPECT_FALSE(brotli_decode(truncated));
    auto trailing = good;
    trailing.push_back(0x42);
    EXPECT_FALSE(brotli_decode(trailing));
    EXPECT_FALSE(brotli_decode({}));
}

// Builds a CSP hash source: the SHA-256 of the bytes, base64-encoded by EVP_EncodeBlock, wrapped
// as 'sha256-...'. A 32-byte digest gives 44 characters plus a terminator, so 64 bytes are enough.
std::string hash_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// The table built into this program: every stream decodes, the entry page exists, and the
// hash sources are exactly those of the script files.
TEST(EmbeddedAssets, BuiltInTableDecodesAndHashesMatchTheScripts) {
    const auto& data = ui_assets();
    EmbeddedAssetTable table(data);
    ASSERT_FALSE(data.entries.empty());
    std::vector<std::string> expected;
    for (const auto& e : data.entries) {
        SCOPED_TRACE(std::string(e.key));
        auto body = brotli_decode(e.stream);
        ASSERT_TRUE(body);
        if (e.key.ends_with(".js")) expected.push_back(hash_source(*body));
    }
    EXPECT_TRUE(table.get("/index.html"));
    std::vector<std::string> hashes(data.global_hashes.begin(), data.global_hashes.end());
    // 32 bytes in base64 are 43 characters followed by one '=' pad.
    const std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
    for (const auto& h : hashes) EXPECT_TRUE(std::regex_match(h, form)) << h;
    // Both lists are sorted before comparing, so the test checks the set of hashes, not the
    // table's order.
    std::ranges::sort(hashes);
    std::ranges::sort(expected);
    EXPECT_EQ(hashes, expected);
}

// The generator, run on tests/app/fixture_dist at build time.
TEST(AssetGenerator, SharesStreamsOrdersHashesAndListsInlineScripts) {
    const auto& data = test::fixture_assets();
    // Returns the stream of the named key, or an empty span after marking the test failed.
    auto entry = [&](std::string_view key) {
        for (const auto& e : data.entries)
            if (e.key == key) return e.stream;
        ADD_FAILURE() << "no entry " << key;
        return std::span<const unsigned char>();
    };
    // Equal data pointers show that two identical files point at one stored stream.
    EXPECT_EQ(entry("/icons/a.png").data(), entry("/icons/b.png").data());  // one stored stream
    EXPECT_EQ(brotli_decode(entry("/icons/empty.png")), "");
    EmbeddedAssetTable table(data);
    auto file_hash = [&](std::string_view key) { return hash_source(*table.get(key)); };

    // Every page's entry script (main page first), then the preloaded chunk, then scripts no
    // page names.
    const std::vector<std::string> global = {file_hash("/assets/main-AAAA.js"),
                                             file_hash("/assets/notification-CCCC.js"),
                                             file_hash("/assets/shared-BBBB.js"), file_hash("/assets/lazy-DDDD.js")};
    // The notification page gets only the global list, ordered as in the comment above: page entry
    // scripts, the preloaded chunk, then scripts no page names.
    EXPECT_EQ(table.script_hashes("/notification.html"), global);
    auto with_inline = global;
    // The entry page additionally gets the hash of its inline script, appended after the global
    // ones.
    with_inline.push_back(hash_source("window.fixture = 1;"));
    EXPECT_EQ(table.script_hashes("/index.html"), with_inline);
}

}  // namespace
}  // namespace norvane::app
