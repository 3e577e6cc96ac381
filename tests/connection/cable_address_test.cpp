// The session's connection address and its printable form.
#include <gtest/gtest.h>

#include "connection/cable_address.hpp"

namespace norvane::connection {
namespace {

TEST(CableAddress, SchemesQueryAndMaskedForm) {
    // full is the address actually dialled; shown is the log form, where every token value becomes
    // "***" while everything else stays exactly as in full.
    struct Case {
        std::string url, token, device;
        std::string full, shown;
    };
    // The rows show how build_cable_address maps addresses. http and https become ws and wss, an
    // upper-case scheme is lowercased, and a bare host gains a "/" path. The token,
    // client_type=desktop and device_id are then appended after any query already present. In the
    // form-encoding row the token "a+b/c=d e" becomes "a%2Bb%2Fc%3Dd+e": the space turns into "+"
    // and the plus, slash and equals signs are percent-escaped.
    const Case cases[] = {
        {"https://api.example/cable", "tok", "dev-1",
         "wss://api.example/cable?token=tok&client_type=desktop&device_id=dev-1",
         "wss://api.example/cable?token=***&client_type=desktop&device_id=dev-1"},
        {"http://127.0.0.1:3000/cable", "t", "d", "ws://127.0.0.1:3000/cable?token=t&client_type=desktop&device_id=d",
         "ws://127.0.0.1:3000/cable?token=***&client_type=desktop&device_id=d"},
        {"WSS://api.example", "t", "d", "wss://api.example/?token=t&client_type=desktop&device_id=d",
         "wss://api.example/?token=***&client_type=desktop&device_id=d"},
        // Form encoding of the token; the device identifier stays readable in the log form.
        {"ws://localhost/c", "a+b/c=d e", "d v",
         "ws://localhost/c?token=a%2Bb%2Fc%3Dd+e&client_type=desktop&device_id=d+v",
         "ws://localhost/c?token=***&client_type=desktop&device_id=d+v"},
        {"ws://[::1]:3000/c", "t", "d", "ws://[::1]:3000/c?token=t&client_type=desktop&device_id=d",
         "ws://[::1]:3000/c?token=***&client_type=desktop&device_id=d"},
        // An existing query stays in front; a token already there is hidden too.
        {"wss://h/c?x=1&token=old", "new", "d", "wss://h/c?x=1&token=old&token=new&client_type=desktop&device_id=d",
         "wss://h/c?x=1&token=***&token=***&client_type=desktop&device_id=d"},
    };
    for (const auto& c : cases) {
        // The result is expected-like: it tests true on success, and error() gives the refusal
        // text otherwise.
        auto address = build_cable_address(c.url, c.token, c.device);
        // ASSERT stops the whole test at the first case that fails to build, streaming the refusal
        // text next to the address that caused it.
        ASSERT_TRUE(address) << c.url << ": " << address.error();
        EXPECT_EQ(address->full, c.full) << c.url;
        EXPECT_EQ(address->log_form, c.shown) << c.url;
    }
}

// printable_address works on stored strings that may never pass the check. The "?#x" address that
// build_cable_address refuses still prints unchanged.
TEST(CableAddress, PrintableFormOfStoredAddresses) {
    // Printed at every connection attempt, before the address is checked.
    EXPECT_EQ(printable_address("wss://127.0.0.1:9/cable?#x"), "wss://127.0.0.1:9/cable?#x");
    // A token before a fragment is masked, while the fragment itself is kept.
    EXPECT_EQ(printable_address("wss://h/c?token=abc#f"), "wss://h/c?token=***#f");
    // An unparseable string gives a fixed placeholder instead of echoing the input, which could
    // hold a token.
    EXPECT_EQ(printable_address("::"), "(invalid address)");
}

TEST(CableAddress, RefusedAddressesNeverEchoTheToken) {
    auto ftp = build_cable_address("ftp://h/c", "secret-token", "d");
    ASSERT_FALSE(ftp);
    // The refused scheme is named in the error, but nothing else from the address is.
    EXPECT_EQ(ftp.error(), "Unsupported WebSocket scheme: ftp");
    // A WebSocket address has no fragment; an empty query before one once crashed every start.
    for (const char* bad :
         {"not a url", "", "wss:///nohost", "wss://127.0.0.1:9/cable?#x", "ws://127.0.0.1.example/cable"}) {
        auto r = build_cable_address(bad, "secret-token", "d");
        ASSERT_FALSE(r) << bad;
        // Each refusal's text is searched for the token; npos means it never appears.
        EXPECT_EQ(r.error().find("secret-token"), std::string::npos);
    }
}

// Plain ws or http is accepted only for loopback hosts. Public names, private 10.x addresses,
// names that merely start with "localhost", and IPv6 hosts other than ::1 are refused. Every such
// refusal begins and ends with the same fixed text.
TEST(CableAddress, TheSignInGoesInClearOnlyToThisMachine) {
    for (const char* plain : {"ws://api.example/cable", "http://api.example/cable", "ws://10.0.0.1/cable",
                              "ws://localhost.example/cable", "ws://[::2]/cable"}) {
        // SCOPED_TRACE tags every failure in this iteration with the address, including failures
        // from check_websocket_address.
        SCOPED_TRACE(plain);
        auto r = build_cable_address(plain, "secret-token", "d");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Refusing an unencrypted WebSocket address for ")) << r.error();
        EXPECT_TRUE(r.error().ends_with(": the sign-in is only sent over wss")) << r.error();
        // check_websocket_address must agree with build_cable_address on each refused address.
        EXPECT_FALSE(check_websocket_address(plain));
    }
    for (const char* fine : {"wss://api.example/cable", "https://api.example/cable", "ws://127.0.0.1:3000/cable",
                             "ws://127.9.9.9/cable", "ws://localhost/cable", "http://[::1]/cable"}) {
        EXPECT_TRUE(check_websocket_address(fine)) << fine;
        EXPECT_TRUE(build_cable_address(fine, "t", "d")) << fine;
    }
}

TEST(CableAddress, ShortDeviceId) {
    // The eight characters before the first hyphen are kept.
    EXPECT_EQ(short_device_id("123e4567-e89b-12d3-a456-426614174000"), "123e4567");
    // An identifier of eight characters or fewer comes back whole.
    EXPECT_EQ(short_device_id("dev1"), "dev1");
    EXPECT_EQ(short_device_id("abcdefg\xC3\xA9xyz"), "abcdefg\xC3\xA9xyz");  // cut would split é
}

}  // namespace
}  // namespace norvane::connection
