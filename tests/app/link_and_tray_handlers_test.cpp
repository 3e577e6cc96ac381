/*
 * Tests the handlers that turn activation links into "deep-link-activation" events, from a running
 * instance, from launch arguments and from a second launch, the masking of codes on the console,
 * and the tray action that opens the stored Teams address. Link tests use a bare FakeAppHandle
 * holding a hidden main window, so a shown window proves the handler raised it. The tray test uses
 * ShellFixture so the address comes from a stored token.
 */
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/deep_links.hpp"
#include "app/link_and_tray_handlers.hpp"
#include "app/mainroad_fixture.hpp"

namespace norvane::test {
namespace {

using nlohmann::json;

// The payload must be a JSON array; only the first activation link in it is emitted, so a second
// link, a non-activation link, an empty array or a bare string emit nothing more.
TEST(DeepLinkEvent, EmitsOnlyForActivationLinksAndRaisesTheWindow) {
    struct Case {
        json payload;
        std::optional<json> emitted;
    } cases[] = {
        {json::array({"halvex://activate?code=ABC12345"}), json{{"code", "ABC12345"}}},
        {json::array(
             {"halvexdesktopclient://activate?code=X&server=https%3A%2F%2Fother.example", "halvex://activate?code=Y"}),
         json{{"code", "X"}, {"server", "https://other.example"}}},
        {json::array({"halvex://other?code=ABC"}), std::nullopt},
        {json::array(), std::nullopt},
        {json("halvex://activate?code=ABC"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        auto app = std::make_shared<FakeAppHandle>();
        platform::WindowSpec main;
        main.label = "main";
        main.visible = false;
        app->add_window(main);
        app::handle_deep_link(*app, c.payload);
        const auto emitted = app->payloads("deep-link-activation");
        EXPECT_EQ(emitted.size(), c.emitted ? 1u : 0u);
        if (c.emitted && !emitted.empty()) {
            EXPECT_EQ(emitted[0], *c.emitted);
        }
        // The main window is shown exactly when an event was emitted.
        EXPECT_EQ(app->window("main")->visible, c.emitted.has_value());
    }
}

TEST(DeepLinkEvent, LinksThatStartTheProgramWaitForTheMainPageToListen) {
    auto app = std::make_shared<FakeAppHandle>();
    platform::WindowSpec main;
    main.label = "main";
    main.visible = false;
    app->add_window(main);
    // Of these six arguments only the two activation links with lower-case schemes are kept: the
    // program path, the flag, the upper-case scheme and the other host produce nothing.
    app::LaunchLinks links(app::activation_link_arguments(
        {"/usr/bin/norvane", "--minimized", "halvex://activate?code=FIRST111&server=https%3A%2F%2Fapi.example",
         "HALVEX://activate?code=CAPS", "halvexdesktopclient://activate?code=SECOND22", "halvex://other?code=NO"}));
    // Another page, another event: the links keep waiting.
    links.page_listens(*app, "call-1", "deep-link-activation");
    // Neither another page nor another event on the main page releases the held links.
    links.page_listens(*app, "main", "websocket-connected");
    EXPECT_TRUE(app->payloads("deep-link-activation").empty());
    EXPECT_FALSE(app->window("main")->visible);

    // The held links are emitted in argument order and the main window is raised.
    links.page_listens(*app, "main", "deep-link-activation");
    const auto emitted = app->payloads("deep-link-activation");
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0], (json{{"code", "FIRST111"}, {"server", "https://api.example"}}));
    EXPECT_EQ(emitted[1], json{{"code", "SECOND22"}});
    EXPECT_TRUE(app->window("main")->visible);
    // Once only: a page that listens again (a reload) gets nothing more.
    links.page_listens(*app, "main", "deep-link-activation");
    EXPECT_EQ(app->payloads("deep-link-activation").size(), 2u);
}

// Any key that decodes to "code" has its whole value masked up to "&" or "#"; keys that only
// contain it, decode to another case, or sit after "#" are left as they are.
TEST(DeepLinkEvent, ActivationCodesAreMaskedForTheConsole) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"halvex://activate?code=ABC12345", "halvex://activate?code=****"},
        {"halvex://activate?server=https%3A%2F%2Fx&code=ABC&y=1",
         "halvex://activate?server=https%3A%2F%2Fx&code=****&y=1"},
        {"halvex://activate?zipcode=1", "halvex://activate?zipcode=1"},
        // the link reader decodes keys: an escaped "code" names the code too
        {"halvex://activate?c%6Fde=ABC12345&server=x", "halvex://activate?c%6Fde=****&server=x"},
        {"halvex://activate?%63ODE=ABC&code=XYZ", "halvex://activate?%63ODE=ABC&code=****"},
        // the reader keeps "," "]" and quotes inside a code: so does the mask
        {"halvex://activate?code=AB,CDEF9876", "halvex://activate?code=****"},
        {"halvex://activate?code=AB]CD%22EF&server=x", "halvex://activate?code=****&server=x"},
        {"halvex://activate?co+de=X&code=Y", "halvex://activate?co+de=X&code=****"},
        {"halvex://activate?code=AB#code=CD", "halvex://activate?code=****#code=CD"},
        {"halvex://activate#?code=AB", "halvex://activate#?code=AB"},
        {"--minimized", "--minimized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string shown = app::redact_activation_codes(c.in);
        EXPECT_EQ(shown, c.out);
        // Nothing of what the reader takes as the code survives in the printed form.
        if (auto link = app::read_activation_link(c.in); link && link->code.size() > 1) {
            EXPECT_EQ(shown.find(link->code), std::string::npos);
            const std::string tail = link->code.substr(link->code.size() / 2);
            EXPECT_EQ(shown.find(tail), std::string::npos) << tail;
        }
    }
    // "ABC12345" keeps its first two characters before the stars; a three-character code is shown
    // as stars only.
    EXPECT_EQ(app::masked_code("ABC12345"), "AB****");
    EXPECT_EQ(app::masked_code("ABC"), "****");
}

TEST(DeepLinkEvent, SecondLaunchPrintsItsArgumentsWithCodesMasked) {
    auto app = std::make_shared<FakeAppHandle>();
    testing::internal::CaptureStdout();
    // The console sees the masked arguments, while the emitted payload still carries the full code
    // "AB,CDEF9876".
    app::on_second_instance(*app, {"halvex://activate?code=AB,CDEF9876", "--minimized"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(R"(received argv: ["halvex://activate?code=****", "--minimized"])"), std::string::npos) << out;
    EXPECT_EQ(out.find("CDEF9876"), std::string::npos) << out;
    EXPECT_EQ(app->payloads("deep-link-activation"), (std::vector<json>{json{{"code", "AB,CDEF9876"}}}));
}

TEST(DeepLinkEvent, DecodedLinkValuesCannotForgeConsoleLines) {
    auto app = std::make_shared<FakeAppHandle>();
    testing::internal::CaptureStdout();
    // The server value decodes to a newline, an escape sequence and text that looks like a success
    // line.
    app::handle_deep_link(
        *app, json::array({"halvex://activate?code=ABC12345&server=x%0A%1B%5B31m%E2%9C%85+Activation+successful!"}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find("\n✅ Activation successful!"), std::string::npos) << out;
    // The decoded characters are printed escaped, so the console shows one line with no raw escape
    // byte.
    EXPECT_NE(out.find("🌐 Server URL from deep link: x\\n\\u{1b}[31m✅ Activation successful!\n"), std::string::npos)
        << out;
}

class TrayOpenPhone : public ShellFixture {};

TEST_F(TrayOpenPhone, OpensTheStoredAddressOnlyWhenItIsAWebOrTeamsAddress) {
    struct Case {
        // Outer nullopt means nothing is stored; an inner nullopt means a token with no Teams
        // address.
        std::optional<std::optional<std::string>> teams;
        bool opened;
    } cases[] = {
        {std::nullopt, false},
        {std::optional<std::string>(), false},
        {std::optional<std::string>("file:///etc/passwd"), false},
        {std::optional<std::string>("https://teams.example/app"), true},
    };
    // Only the https address is opened; a missing address or a file address opens nothing.
    for (const auto& c : cases) {
        secrets_->items.clear();
        if (c.teams) store(sample_token("2030-01-01T00:00:00Z", *c.teams));
        const auto before = app_->opened_urls().size();
        rt::block_on(app::tray_open_phone_task(app_));
        EXPECT_EQ(app_->opened_urls().size(), before + (c.opened ? 1 : 0));
    }
    // As stored, not turned into a Teams link.
    EXPECT_EQ(app_->opened_urls(), std::vector<std::string>{"https://teams.example/app"});
}

}  // namespace
}  // namespace norvane::test
