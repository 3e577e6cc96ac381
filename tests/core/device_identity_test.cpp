/*
 * Checks that the device id is made once and then kept in the secret store, and how the machine id
 * is read, hashed and combined into the device description. The fixture gives each test an
 * in-memory backend_ and a folder dir_ where the store also looks for device_id.txt, so tests can
 * force keyring errors and place files. A new id may only be made when the store reports that
 * nothing is stored. Two first calls that overlap must end with the same id.
 */
#include "core/device_identity.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "core/secret_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace norvane;
using core::SecretErrorKind;
namespace fs = std::filesystem;

// Lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

using DeviceIdentityTest = test::SecretStoreFixture;

TEST_F(DeviceIdentityTest, DeviceIdIsAVersion4UuidMadeOnceAndKept) {
    auto first = core::get_or_create_device_id(store());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(std::regex_match(*first, kUuidV4)) << *first;
    EXPECT_EQ(backend_->items["device_id"], *first);
    // The second call finds the stored id and returns it instead of making a new one.
    EXPECT_EQ(*core::get_or_create_device_id(store()), *first);
    EXPECT_NE(core::new_device_id(), core::new_device_id());
}

TEST_F(DeviceIdentityTest, StoredIdIsReturnedAsStored) {
    std::ofstream(dir_ / "device_id.txt") << "legacy-id\n";
    // With nothing in the keyring, the id comes from device_id.txt exactly as written, trailing
    // newline included, with no trimming.
    EXPECT_EQ(*core::get_or_create_device_id(store()), "legacy-id\n");
}

TEST_F(DeviceIdentityTest, ANewIdIsMadeOnlyWhenTheStoreSaysNoneIsStored) {
    struct Case {
        const char* name;
        SecretErrorKind keyring;
        const char* file;  // nullptr: no file
        bool minted;
    };
    // Only not_found and no_service count as nothing stored. locked, unavailable and failed return
    // an error and write neither the keyring nor the file, so a keyring that is only locked never
    // causes a kept id to be replaced.
    const Case cases[] = {
        {"keyring answered: nothing stored", SecretErrorKind::not_found, nullptr, true},
        {"no credential store on this session", SecretErrorKind::no_service, nullptr, true},
        {"keyring locked at login", SecretErrorKind::locked, nullptr, false},
        {"keyring not answering", SecretErrorKind::unavailable, nullptr, false},
        {"keyring call failed", SecretErrorKind::failed, nullptr, false},
        {"file that can never be read", SecretErrorKind::not_found, "\xff\xfe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty keyring and no file, so leftovers from one case cannot
        // satisfy the next.
        backend_->items.clear();
        fs::remove(dir_ / "device_id.txt");
        if (c.file) std::ofstream(dir_ / "device_id.txt", std::ios::binary) << c.file;
        backend_->lookup_error = c.keyring;
        auto id = core::get_or_create_device_id(store());
        EXPECT_EQ(id.has_value(), c.minted);
        if (c.minted) {
            ASSERT_TRUE(id);
            EXPECT_TRUE(std::regex_match(*id, kUuidV4));
        } else {
            EXPECT_TRUE(backend_->items.empty());
            EXPECT_FALSE(fs::exists(dir_ / "device_id.txt"));
        }
    }
}

TEST_F(DeviceIdentityTest, StoreFailureIsReturnedAndNothingIsKept) {
    backend_->store_error = SecretErrorKind::failed;
    // A plain file stands where the folder should be. Writing the file copy therefore fails along
    // with the forced keyring store failure.
    std::ofstream(dir_ / "not-a-folder") << "x";
    fs::path folder = dir_ / "not-a-folder";
    core::SecretStore unwritable({backend_, [folder]() -> Result<fs::path> { return folder; }, "m"});
    auto id = core::get_or_create_device_id(unwritable);
    ASSERT_FALSE(id);
    // The error comes from the file write, and no id is left in the keyring.
    EXPECT_TRUE(id.error().starts_with("Failed to write")) << id.error();
    EXPECT_TRUE(backend_->items.empty());
}

// Holds each look-up's answer until a second look-up has been answered too (or a while has
// passed), so two callers let in together both see "nothing stored".
class OverlappingLookups final : public core::SecretBackend {
public:
    explicit OverlappingLookups(std::shared_ptr<test::FakeSecretBackend> inner) : inner_(std::move(inner)) {}
    // Holds the lock while asking the inner backend, then releases it inside wait_for until two
    // look-ups in all have been answered or 300 ms pass. The count never resets, so after the
    // first two, every later look-up returns at once.
    core::SecretResult<std::string> lookup(std::string_view service, std::string_view account) override {
        std::unique_lock lock(mutex_);
        auto result = inner_->lookup(service, account);
        ++answered_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::milliseconds(300), [&] { return answered_ >= 2; });
        return result;
    }
    core::SecretResult<void> store(std::string_view service, std::string_view account,
                                   std::string_view secret) override {
        // store and remove take the same mutex, so the fake's map is never touched by two threads
        // at once.
        std::lock_guard lock(mutex_);
        return inner_->store(service, account, secret);
    }
    core::SecretResult<void> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        return inner_->remove(service, account);
    }

private:
    std::shared_ptr<test::FakeSecretBackend> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int answered_ = 0;
};

TEST_F(DeviceIdentityTest, TwoFirstCallsAtOnceAgreeOnOneId) {
    fs::path folder = dir_.path();
    core::SecretStore shared(
        {std::make_shared<OverlappingLookups>(backend_), [folder]() -> Result<fs::path> { return folder; }, "m"});
    // Both start as failures, so the check passes only when each thread has assigned a good
    // result.
    Result<std::string> a = fail(""), b = fail("");
    std::thread first([&] { a = core::get_or_create_device_id(shared); });
    std::thread second([&] { b = core::get_or_create_device_id(shared); });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    // Both callers saw nothing stored, yet they must return the same id, and it must be the one
    // left in the keyring.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(backend_->items["device_id"], *a);
}

TEST_F(DeviceIdentityTest, RawMachineIdIsReadOnlyWhenInitialised) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        std::optional<std::string> id;
    } cases[] = {
        {"plain", "0123456789abcdef0123456789abcdef\n", "0123456789abcdef0123456789abcdef"},
        {"padded", "  0123456789abcdef0123456789abcdef \n", "0123456789abcdef0123456789abcdef"},
        {"upper case", "0123456789ABCDEF0123456789ABCDEF\n", std::nullopt},
        {"not initialised", std::string(32, '0'), std::nullopt},
        {"uninitialized", "uninitialized\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file, named by its description. The missing case writes none.
        const auto file = dir_ / c.what;
        if (c.content) std::ofstream(file) << *c.content;
        EXPECT_EQ(core::read_machine_id(file), c.id);
    }
}

TEST_F(DeviceIdentityTest, MachineIdIsAnAppSpecificHashOfTheMachineId) {
    const std::string raw = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    std::ofstream(dir_ / "plain") << raw << "\n";
    std::ofstream(dir_ / "padded") << "  " << raw << " \n\n";
    // The result has the UUID shape, does not contain the raw id, is the same for padded input and
    // differs for another raw id.
    auto id = core::get_machine_id(dir_ / "plain");
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    EXPECT_EQ(id.find("3d1219c7"), std::string::npos);
    EXPECT_EQ(core::get_machine_id(dir_ / "padded"), id);

    std::ofstream(dir_ / "other") << "0123456789abcdef0123456789abcdef\n";
    EXPECT_NE(core::get_machine_id(dir_ / "other"), id);

    auto host = core::host_name();
    ASSERT_TRUE(host);
    std::ofstream(dir_ / "uninitialized") << "uninitialized\n";
    // With no usable machine id, the result is fallback- followed by the host name.
    for (const char* name : {"missing", "uninitialized"})
        EXPECT_EQ(core::get_machine_id(dir_ / name), "fallback-" + *host) << name;
}

TEST_F(DeviceIdentityTest, DeviceInfoDescribesThisDevice) {
    // The description combines the stored device id, the host name, the hashed machine id from the
    // default path, the platform and the build's version.
    auto info = core::build_device_info(store());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->device_id, backend_->items["device_id"]);
    EXPECT_EQ(info->device_name, *core::host_name());
    EXPECT_EQ(info->machine_id, core::get_machine_id());
    EXPECT_EQ(info->platform, "linux");
    EXPECT_EQ(info->app_version, NORVANE_VERSION);

    backend_->items.clear();
    // Without a device id there is no description, so a keyring that does not answer makes the
    // whole call fail.
    backend_->lookup_error = SecretErrorKind::unavailable;
    EXPECT_FALSE(core::build_device_info(store()));
}

}  // namespace
