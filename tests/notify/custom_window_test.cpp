/*
 * Checks how an incoming call becomes a notification window: how the page query is encoded, how
 * the size is clamped and scaled, how the window is placed in a work-area corner and stacked by
 * slot, and how the custom-window provider shows and closes windows by label. Each window is built
 * through show_notification_window on a FakeAppHandle, which records every window call in order
 * and can be told to fail a named step. The stack tests pass one CallWindowStack through every
 * request, so slots and evictions carry over from call to call.
 */
#include "notify/custom_window.hpp"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "notify/notify_log.hpp"
#include "support/fake_app_handle.hpp"

namespace nn = norvane::notify;
using FakeApp = norvane::test::FakeAppHandle;
using norvane::platform::Rect;
using norvane::platform::Size;

namespace {

// Builds a bare window spec with only a label, for tests that add a window to the fake app
// directly.
norvane::platform::WindowSpec window_named(std::string label) {
    norvane::platform::WindowSpec spec;
    spec.label = std::move(label);
    return spec;
}

// Fills only the three required request fields; tests set optional fields, app and stack
// afterwards.
nn::NotificationWindowRequest request(std::string caller, std::string from, std::string id) {
    nn::NotificationWindowRequest r;
    r.caller_name = std::move(caller);
    r.from = std::move(from);
    r.call_id = std::move(id);
    return r;
}

// Returns a reader that captures its arguments by value, so every call yields the same settings.
nn::SettingsReader settings_with(float scale, std::string position = "bottom_right", std::string theme = "dark") {
    return [=] {
        nn::NotifySettings s;
        s.notification_scale = scale;
        s.notification_position = position;
        s.theme = theme;
        return s;
    };
}

}  // namespace

// Each expected query keeps this order: caller_name, from, an always-present empty to, call_id,
// each optional field that is set, then scale last. An optional field set to the empty string is
// still written (company= in the full case), while an unset one is left out.
TEST(NotificationQuery, EncodesFieldsInOrder) {
    auto plain = request("A", "+1", "x");
    auto spaced = request("Ann & Bob", "555", "c1");
    auto unicode = request("Zoë~_.-", "a/b?c=d#e", "id:1");
    auto full = request("N", "F", "I");
    full.action_url = "https://crm.example/c?id=7&x=1";
    full.email = "a+b@example.com";
    full.company = "";
    full.contact_type = "crm";
    full.avatar_url = "https://img.example/a.png";
    auto some = request("N", "F", "I");
    some.company = "Co";

    struct Case {
        nn::NotificationWindowRequest req;
        float scale;
        std::string query;
    };
    // Reserved characters, spaces and non-ASCII bytes are percent-encoded, for example "+" as %2B
    // and "ë" as its two UTF-8 bytes; "~_.-" pass through unchanged.
    const Case cases[] = {
        {plain, 1.0f, "?caller_name=A&from=%2B1&to=&call_id=x&scale=1"},
        {spaced, 1.0f, "?caller_name=Ann%20%26%20Bob&from=555&to=&call_id=c1&scale=1"},
        {unicode, 0.5f, "?caller_name=Zo%C3%AB~_.-&from=a%2Fb%3Fc%3Dd%23e&to=&call_id=id%3A1&scale=0.5"},
        {some, 1.2f, "?caller_name=N&from=F&to=&call_id=I&company=Co&scale=1.2"},
        {full, 2.0f,
         "?caller_name=N&from=F&to=&call_id=I"
         "&action_url=https%3A%2F%2Fcrm.example%2Fc%3Fid%3D7%26x%3D1"
         "&email=a%2Bb%40example.com&company=&contact_type=crm"
         "&avatar_url=https%3A%2F%2Fimg.example%2Fa.png&scale=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(nn::notification_query(c.req, c.scale), c.query);
}

// The scale setting is clamped to the range 0.5 to 2, and the window is 500 by 100 multiplied by
// that scale. For example, 5.0 gives 2, which makes the window 1000 by 200, and -3.0 gives 0.5,
// which makes it 250 by 50.
TEST(NotificationScale, ClampedAndWrittenShortest) {
    struct Case {
        float setting;
        double width, height;
        std::string scale_text;
    };
    // The scale text uses the shortest form that reads back as the same float, so 1.2f is written
    // as "1.2" and 1.0f as "1".
    const Case cases[] = {
        {5.0f, 1000, 200, "2"}, {0.1f, 250, 50, "0.5"}, {1.5f, 750, 150, "1.5"},
        {1.0f, 500, 100, "1"},  {2.0f, 1000, 200, "2"}, {-3.0f, 250, 50, "0.5"},
    };
    for (const auto& c : cases) {
        auto app = std::make_shared<FakeApp>();
        auto r = request("A", "B", "c");
        r.app = app.get();
        ASSERT_TRUE(nn::show_notification_window(r, settings_with(c.setting)));
        // The label is "notification_" followed by the call id.
        const auto spec = app->window("notification_c")->spec;
        EXPECT_DOUBLE_EQ(spec.width, c.width) << c.setting;
        EXPECT_DOUBLE_EQ(spec.height, c.height) << c.setting;
        EXPECT_TRUE(spec.url.ends_with("&scale=" + c.scale_text)) << spec.url;
    }
}

// Each corner keeps a 20-pixel margin inside the work area. For bottom_right on the primary area,
// x = 1920 - 500 - 20 = 1400 and y = 1040 - 100 - 20 = 920. Any position string that does not
// match exactly, including a different letter case, "centre" or the empty string, falls back to
// bottom_right.
TEST(NotificationPosition, CornersOfTheWorkArea) {
    const Rect primary{0, 0, 1920, 1040};
    const Rect second{1920, 56, 2560, 1384};  // right of the first, panel on top
    const Size small{500, 100};
    const Size big{1000, 200};
    struct Case {
        Rect area;
        Size outer;
        std::string position;
        nn::Position at;
    };
    // The work area's own origin is added in. On the second monitor, top_left is (1920+20, 56+20),
    // and bottom_right is x = 1920+2560-1000-20 = 3460, y = 56+1384-200-20 = 1220. Negative
    // origins work the same way.
    const Case cases[] = {
        {primary, small, "bottom_right", {1400, 920}},
        {primary, small, "top_left", {20, 20}},
        {primary, small, "top_right", {1400, 20}},
        {primary, small, "bottom_left", {20, 920}},
        {primary, small, "Top_Left", {1400, 920}},  // compared byte for byte
        {primary, small, "centre", {1400, 920}},
        {primary, small, "", {1400, 920}},
        {second, big, "top_left", {1940, 76}},
        {second, big, "bottom_right", {3460, 1220}},
        {Rect{-1280, 0, 1280, 1024}, small, "bottom_left", {-1260, 904}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nn::notification_window_position(c.area, c.outer, c.position), c.at) << c.position;
}

// The fake reports a display scale of 2, so the outer size is 1500 physical pixels wide. For
// top_right, x = 1920 + 2560 - 1500 - 20 = 2960 and y = 0 + 20: the 20-pixel margin is not
// multiplied by the display scale.
TEST(NotificationWindow, CreatedHiddenThenPlacedShownAndFocused) {
    auto app = std::make_shared<FakeApp>();
    app->set_scale(2.0);
    app->set_work_area(Rect{1920, 0, 2560, 1400});
    auto r = request("Ann", "+1", "ab:1");
    r.app = app.get();
    auto label = nn::show_notification_window(r, settings_with(1.5f, "top_right", "light"));
    ASSERT_TRUE(label) << label.error();
    // Characters such as ':' in the call id become '_' in the label.
    EXPECT_EQ(*label, "notification_ab_1");

    // Outer width 750 logical x 2; placed before it is shown.
    const std::vector<std::string> expected = {
        "create_window notification_ab_1",     "window_monitor_work_area notification_ab_1",
        "window_outer_size notification_ab_1", "window_set_position notification_ab_1 2960 20",
        "window_show notification_ab_1",       "window_set_focus notification_ab_1"};
    // The order is fixed: create the window hidden, read the work area and the outer size, move
    // the window, and only then show and focus it, so it never appears at a default spot first.
    EXPECT_EQ(app->window_calls(), expected);

    const auto w = *app->window(*label);
    EXPECT_EQ(w.spec.title, "Incoming Call");
    // The URL carries the clamped settings scale (1.5), not the display scale.
    EXPECT_EQ(w.spec.url, "/notification.html?caller_name=Ann&from=%2B1&to=&call_id=ab%3A1&scale=1.5");
    EXPECT_FALSE(w.spec.visible);  // created hidden
    EXPECT_FALSE(w.spec.resizable);
    EXPECT_FALSE(w.spec.decorations);
    EXPECT_TRUE(w.spec.transparent);
    EXPECT_TRUE(w.spec.always_on_top);
    EXPECT_TRUE(w.spec.skip_taskbar);
    // A page kept loaded since before a theme change learns the theme of this call.
    EXPECT_EQ(w.spec.ready_page_detail, (nlohmann::json{{"theme", "light"}}));
    EXPECT_TRUE(w.visible);
}

// With apply_position off, the top_left setting is ignored. The window ends up at the bottom_right
// point of the same area that the corner tests use.
TEST(NotificationWindow, WithoutPositioningUsesBottomRight) {
    auto app = std::make_shared<FakeApp>();
    auto r = request("A", "B", "c");
    r.app = app.get();
    r.apply_position = false;
    ASSERT_TRUE(nn::show_notification_window(r, settings_with(1.0f, "top_left")));
    EXPECT_EQ(app->window("notification_c")->x, 1400);
    EXPECT_EQ(app->window("notification_c")->y, 920);
}

// A failure at any step returns an error that names that step and makes no further window calls,
// so the last recorded call is the one that failed. Only a focus failure comes after the window
// was shown; every earlier failure leaves it hidden.
TEST(NotificationWindow, FailuresStopAtTheFailingStep) {
    struct Case {
        std::string op;
        std::string error;
        bool shown;
    };
    const Case cases[] = {
        {"create_window", "Failed to create notification window: refused", false},
        {"window_monitor_work_area", "Failed to get monitor: refused", false},
        {"window_outer_size", "Failed to get window size: refused", false},
        {"window_set_position", "Failed to set position: refused", false},
        {"window_show", "Failed to show window: refused", false},
        {"window_set_focus", "Failed to focus window: refused", true},
    };
    for (const auto& c : cases) {
        auto app = std::make_shared<FakeApp>();
        app->set_failure(c.op, "refused");
        auto r = request("A", "B", "c");
        r.app = app.get();
        auto label = nn::show_notification_window(r, settings_with(1.0f));
        ASSERT_FALSE(label) << c.op;
        EXPECT_EQ(label.error(), c.error);
        EXPECT_TRUE(app->window_calls().back().starts_with(c.op + " notification_c")) << c.op;
        // When create_window fails, no window exists to inspect.
        if (c.op != "create_window") {
            EXPECT_EQ(app->window("notification_c")->visible, c.shown) << c.op;
        }
    }

    // A monitor that has no work area is reported as its own error, distinct from a call that
    // fails.
    auto app = std::make_shared<FakeApp>();
    app->set_work_area(std::nullopt);
    auto r = request("A", "B", "c");
    r.app = app.get();
    auto label = nn::show_notification_window(r, settings_with(1.0f));
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error(), "No monitor found");
}

// The provider returns the call id rather than the label. A second show for the same call reaches
// create_window, which refuses the label that is already taken, and that error is passed through
// unchanged.
TEST(CustomWindowProvider, ShowReturnsCallIdAndRefusesASecondWindowForTheCall) {
    auto app = std::make_shared<FakeApp>();
    nn::CustomWindowProvider provider(app, settings_with(1.0f));
    EXPECT_EQ(provider.name(), "Custom Window");
    EXPECT_TRUE(provider.is_available());

    nn::CallNotification n;
    n.id = "test_1700000000";
    n.caller_name = "Test Caller";
    n.from = "+1";
    n.email = "t@example.com";
    auto shown = provider.show(n);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, "test_1700000000");
    EXPECT_EQ(app->window("notification_test_1700000000")->spec.url,
              "/notification.html?caller_name=Test%20Caller&from=%2B1&to=&call_id=test_1700000000"
              "&email=t%40example.com&scale=1");

    auto again = provider.show(n);
    ASSERT_FALSE(again);
    EXPECT_EQ(
        again.error(),
        "Failed to create notification window: a window labelled \"notification_test_1700000000\" already exists");
}

// Dismiss maps the call id to a label the same way show does, so "c 1" and "c/2" become
// notification_c_1 and notification_c_2.
TEST(CustomWindowProvider, DismissClosesByLabel) {
    auto app = std::make_shared<FakeApp>();
    nn::CustomWindowProvider provider(app, settings_with(1.0f));

    // If no window has that label, dismiss succeeds without making any window call.
    EXPECT_TRUE(provider.dismiss("gone:1"));  // nothing open: no close request
    EXPECT_TRUE(app->window_calls().empty());

    app->add_window(window_named("notification_c_1"));
    EXPECT_TRUE(provider.dismiss("c 1"));
    EXPECT_FALSE(app->window_exists("notification_c_1"));

    app->add_window(window_named("notification_c_2"));
    app->set_failure("window_close", "refused");
    auto r = provider.dismiss("c/2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to close window: refused");
}

// Each slot moves the window away from its corner by its height plus a 10-pixel gap. For
// bottom_right, slot 1 is at 920 - 110 = 810 and slot 3 at 920 - 330 = 590. For top corners the
// slots move down, so top_left slot 1 is at 20 + 110 = 130.
TEST(CallWindowStack, SlotsStackFromTheCornerWithinTheWorkArea) {
    const Rect area{0, 0, 1920, 1040};
    const Size small{500, 100};
    struct Case {
        std::string position;
        std::size_t slot;
        nn::Position at;
    };
    const Case cases[] = {
        {"bottom_right", 1, {1400, 810}}, {"bottom_right", 3, {1400, 590}}, {"top_left", 1, {20, 130}},
        {"top_right", 2, {1400, 240}},    {"bottom_left", 2, {20, 700}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nn::notification_window_position(area, small, c.position, c.slot), c.at) << c.position << c.slot;

    struct Fit {
        Rect area;
        Size outer;
        std::size_t capacity;
    };
    // Capacity is how many windows fit between the two 20-pixel margins with 10-pixel gaps, capped
    // at kMaxCallWindows and never below 1. For example, 2×100 + 10 + 40 = 250 fits an area 250
    // high but not one 249 high.
    const Fit fits[] = {
        {area, small, nn::kMaxCallWindows},
        {area, Size{1000, 400}, 2},  // 2 x 400 + gap + margins fit in 1040, 3 do not
        {Rect{0, 0, 800, 300}, Size{500, 200}, 1},
        {Rect{0, 0, 800, 100}, Size{500, 200}, 1},  // too small for even one: still one
        {Rect{0, 0, 800, 250}, Size{500, 100}, 2},
        {Rect{0, 0, 800, 249}, Size{500, 100}, 1},
    };
    for (const auto& f : fits) {
        const std::size_t n = nn::call_window_capacity(f.area, f.outer);
        EXPECT_EQ(n, f.capacity) << f.outer.height;
        // With fewer than two slots there is no farthest slot to check against the nearest one.
        if (n < 2) continue;
        // The farthest slot still lies inside the work area, clear of the nearest one.
        const auto last = nn::notification_window_position(f.area, f.outer, "top_left", n - 1);
        EXPECT_LE(last.y + f.outer.height, f.area.y + f.area.height - 20);
    }
}

// The stack is shared by every request here, so slots and the oldest-first order carry over from
// call to call. The log hook keeps only the "Too many" lines, which record each eviction.
TEST(CallWindowStack, SimultaneousCallsDoNotCoverEachOtherAndTheOldestGivesWay) {
    auto app = std::make_shared<FakeApp>();
    nn::CallWindowStack stack;
    std::vector<std::string> events;
    nn::set_log_hook([&](norvane::log::Level, std::string_view, std::string_view text) {
        if (text.starts_with("Too many")) events.emplace_back(text);
    });
    auto show = [&](std::string id) {
        auto r = request("A", "B", std::move(id));
        r.app = app.get();
        r.stack = &stack;
        return nn::show_notification_window(r, settings_with(1.0f, "bottom_right"));
    };
    auto y_of = [&](std::string_view label) { return app->window(label)->y; };

    // The first three calls take slots 0, 1 and 2 from the bottom-right corner: 920, 810 and 700.
    for (const char* id : {"c1", "c2", "c3"}) ASSERT_TRUE(show(id));
    EXPECT_EQ(y_of("notification_c1"), 920);
    EXPECT_EQ(y_of("notification_c2"), 810);
    EXPECT_EQ(y_of("notification_c3"), 700);

    // The middle call ends: the next call takes its free slot, the others stay where they are.
    ASSERT_TRUE(app->window_close("notification_c2"));
    // The lowest free slot is reused. Windows that are still open are not moved up to close the
    // gap.
    ASSERT_TRUE(show("c4"));
    EXPECT_EQ(y_of("notification_c4"), 810);
    EXPECT_EQ(y_of("notification_c1"), 920);

    // A flood: never more than the bound open, the oldest still open gives way, each logged,
    // before the new call's window is built (so a kept window it frees can serve that call).
    ASSERT_TRUE(show("c5"));
    // c5 fills the fourth slot. From now on, every new call first closes the oldest window that is
    // still open.
    const auto calls_before = app->window_calls().size();
    ASSERT_TRUE(show("c6"));
    const auto calls = app->window_calls();
    ASSERT_GT(calls.size(), calls_before + 1);
    // The close comes right before create_window for the new call, with no other window call in
    // between.
    EXPECT_EQ(calls[calls_before], "window_close notification_c1");
    EXPECT_EQ(calls[calls_before + 1], "create_window notification_c6");
    // Every call from c6 to c39 evicts one window, which accounts for the 34 logged events and
    // leaves c36 to c39 open.
    for (int i = 7; i < 40; ++i) ASSERT_TRUE(show("c" + std::to_string(i)));
    // The hook captures the local vector by reference, so it must be cleared before that vector
    // goes out of scope.
    nn::set_log_hook(nullptr);
    std::vector<std::string> open;
    for (const auto& label : app->window_labels())
        if (label.starts_with("notification_")) open.push_back(label);
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open, (std::vector<std::string>{"notification_c36", "notification_c37", "notification_c38",
                                              "notification_c39"}));
    std::set<std::int32_t> ys;
    for (const auto& label : open) ys.insert(y_of(label));
    // No two open windows share a y position, so none of them covers another.
    EXPECT_EQ(ys.size(), open.size());
    ASSERT_EQ(events.size(), 34u);
    EXPECT_EQ(events.front(), "Too many call windows open (4), the oldest gives way: notification_c1");
    // After c1, the oldest window still open is c3, because c2 was closed by hand before c4
    // arrived.
    EXPECT_EQ(events[1], "Too many call windows open (4), the oldest gives way: notification_c3");
}
