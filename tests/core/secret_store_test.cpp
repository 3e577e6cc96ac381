/*
 * Tests of core::SecretStore, which asks a credential-store backend first and falls back to one
 * file per key in a folder. The fixture supplies a fake backend whose lookup, store and remove can
 * each be forced to fail, and a temp folder for the files. The cases cover the order of lookup and
 * which backend errors count as "nothing stored". They also check that fallback files are
 * unreadable as plain text, tied to the store's identity and kept owner-only, and that plain files
 * from earlier installations are still read. Set and remove must keep keyring and file consistent,
 * so the value written last is the one read. The final test uses the process-wide functions, which
 * take the backend installed with set_secret_backend and a folder under XDG_CONFIG_HOME.
 */
#include "core/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>
#include <sstream>

#include "core/log_capture.hpp"
#include "core/secret_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace norvane;
using core::SecretErrorKind;
namespace fs = std::filesystem;

using test::read_file;

class SecretStoreTest : public test::SecretStoreFixture {
protected:
    // Writes the bytes unsealed, as an earlier installation would have, truncating any file
    // already there.
    void write_plain(const std::string& key, const std::string& content) {
        std::ofstream(file(key), std::ios::binary) << content;
    }
};

TEST_F(SecretStoreTest, KeyringIsAskedFirstThenTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> keyring;
        std::optional<SecretErrorKind> keyring_error;
        std::optional<std::string> file;
        // Either the expected value or fail(text); an empty text means any error text is accepted
        // and only the kind is checked.
        Result<std::string> want;
        std::optional<SecretErrorKind> want_kind;
    };
    const Case cases[] = {
        {"keyring wins over the file", "from keyring", {}, "from file", "from keyring", {}},
        {"file when the keyring has nothing", {}, {}, "from file", "from file", {}},
        {"file when the keyring is locked", {}, SecretErrorKind::locked, "from file", "from file", {}},
        {"nowhere", {}, {}, {}, fail("Key not found in storage"), SecretErrorKind::not_found},
        {"no credential store at all",
         {},
         SecretErrorKind::no_service,
         {},
         fail("Key not found in storage"),
         SecretErrorKind::not_found},
        {"locked keyring is not 'nothing stored'", {}, SecretErrorKind::locked, {}, fail(""), SecretErrorKind::locked},
        {"unreachable keyring is not 'nothing stored'",
         {},
         SecretErrorKind::unavailable,
         {},
         fail(""),
         SecretErrorKind::unavailable},
    };
    // The fixture's backend and folder outlive each case, so every iteration clears the keyring
    // entries and the file before setting up its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend_->items.clear();
        fs::remove(file("k"));
        if (c.keyring) backend_->items["k"] = *c.keyring;
        backend_->lookup_error = c.keyring_error;
        if (c.file) write_plain("k", *c.file);
        // Traced: for "file when the keyring is locked" the fake returns locked, the store reads
        // the file and gets "from file"; with no file, the same locked error comes back instead of
        // not_found.
        auto got = store().get("k");
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_EQ(got.error().kind, *c.want_kind);
            // Only a non-empty expected text is compared.
            if (!c.want.error().empty()) {
                EXPECT_EQ(got.error().text, c.want.error());
            }
        }
    }
}

TEST_F(SecretStoreTest, FallbackFileRoundTripIsSealedAndPrivate) {
    // With both keyring operations unavailable, set and get must go through the fallback file.
    backend_->store_error = SecretErrorKind::unavailable;
    backend_->lookup_error = SecretErrorKind::unavailable;
    // The folder is opened wide first, so the 0700 checked below shows that the store narrowed it
    // itself.
    fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::replace);
    const std::string value = "{\"token\":\"secret-bearer-XYZ\",\"name\":\"Zoë\"}\n";
    ASSERT_TRUE(store().set("auth_token", value));

    std::string on_disk = read_file(file("auth_token"));
    // Neither the token nor the start of the name appears in the stored bytes, so the value is not
    // written as plain text.
    EXPECT_EQ(on_disk.find("secret-bearer-XYZ"), std::string::npos);
    EXPECT_EQ(on_disk.find("Zo"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file("auth_token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);

    // The round trip must return the exact bytes, including the trailing newline and the non-ASCII
    // letter.
    auto back = store().get("auth_token");
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, value);

    // The same file read on another machine (or by another user) is refused, never shown.
    auto elsewhere = store("machine-b").get("auth_token");
    // A store with another identity gets corrupt, not the value and not not_found.
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().kind, SecretErrorKind::corrupt);
}

TEST_F(SecretStoreTest, PlainFilesOfEarlierInstallationsAreReadByteForByte) {
    // no_service leaves the file as the only source.
    backend_->lookup_error = SecretErrorKind::no_service;
    // Leading spaces, a trailing CR LF, non-ASCII and an empty file must all come back unchanged;
    // an empty file reads as an empty value, not as "not found".
    for (std::string content : {"b1e2c3d4-0000-4000-8000-000000000001\n", "  spaced \r\n", "ünïcode", ""}) {
        write_plain("device_id", content);
        auto got = store().get("device_id");
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, content);
    }
    // Bytes that the store accepts neither as a plain value nor as a sealed file are reported as
    // corrupt instead of being returned.
    write_plain("device_id", "\xff\xfe not text");
    auto bad = store().get("device_id");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, SecretErrorKind::corrupt);
}

// Anyone who can read a fallback file can open it: one that others may read, or that sits in a
// folder others may enter, is narrowed to the owner (and the log says so) before it is read.
TEST_F(SecretStoreTest, AFallbackFileOthersCanReadIsNarrowedBeforeItIsRead) {
    backend_->lookup_error = SecretErrorKind::no_service;
    // With the keyring absent for store as well, the set at the end writes a file.
    backend_->store_error = SecretErrorKind::no_service;
    // Returns only the permission bits, so they can be compared with octal modes.
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 0777;
    };
    struct Case {
        const char* name;
        unsigned folder, file;
        std::vector<std::string> logged;
    } cases[] = {
        {"both open", 0755, 0644, {"could be read by other users (mode 755); narrowed to the owner (700)",
                                   "could be read by other users (mode 644); narrowed to the owner (600)"}},
        {"file only", 0700, 0640, {"could be read by other users (mode 640); narrowed to the owner (600)"}},
        {"already private", 0700, 0600, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_plain("device_id", "plain-id");  // as an earlier installation left it
        // fs::permissions replaces the bits by default, so each case starts from exactly these
        // modes.
        fs::permissions(dir_.path(), fs::perms(c.folder));
        fs::permissions(file("device_id"), fs::perms(c.file));
        test::LogCapture logs;
        auto got = store().get("device_id");
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, "plain-id");
        // Traced: folder 0755 and file 0644 become 0700 and 0600 with two log lines; 0700 and 0600
        // stay as they are with no log line.
        EXPECT_EQ(mode(dir_.path()), 0700u);
        EXPECT_EQ(mode(file("device_id")), 0600u);
        std::size_t narrowed = 0;
        // Counts every line that reports a narrowing, so an extra or repeated message fails the
        // count.
        for (const auto& line : logs.lines()) narrowed += line.find("narrowed to the owner") != std::string::npos;
        EXPECT_EQ(narrowed, c.logged.size()) << logs.all();
        for (const auto& text : c.logged) EXPECT_TRUE(logs.contains(text)) << logs.all();
    }

    // Where a secret goes to a file, the log says what protects it.
    test::LogCapture logs;
    ASSERT_TRUE(store().set("auth_token", "tok"));
    // The log must carry the kFallbackFileProtection text when a secret is written to a file.
    EXPECT_TRUE(logs.contains(std::string(core::kFallbackFileProtection))) << logs.all();
}

TEST_F(SecretStoreTest, AFolderInPlaceOfTheFileIsAReadError) {
    // The keyring is empty, so the lookup yields not_found and the store turns to the path, where
    // it finds a folder.
    fs::create_directories(file("k"));
    auto got = store().get("k");
    ASSERT_FALSE(got);
    // Reported as failed, not as not_found or corrupt.
    EXPECT_EQ(got.error().kind, SecretErrorKind::failed);
}

TEST_F(SecretStoreTest, KeyringWriteRemovesAnOlderFileAndDeleteRemovesBoth) {
    // The older file would otherwise be read whenever the keyring cannot answer.
    write_plain("k", "old file value");
    // The keyring accepts the write, so the older file must be deleted as part of the set.
    ASSERT_TRUE(store().set("k", "new"));
    EXPECT_EQ(backend_->items["k"], "new");
    EXPECT_FALSE(fs::exists(file("k")));
    backend_->lookup_error = SecretErrorKind::locked;
    // With the keyring locked and no file left, the locked error surfaces instead of a stale
    // value.
    EXPECT_EQ(store().get("k").error().kind, SecretErrorKind::locked);
    backend_->lookup_error.reset();

    write_plain("k", "file value");
    // remove clears both the keyring entry and the file.
    ASSERT_TRUE(store().remove("k"));
    EXPECT_TRUE(backend_->items.empty());
    EXPECT_FALSE(fs::exists(file("k")));
}

TEST_F(SecretStoreTest, ADeleteThatDidNotHappenIsAnError) {
    struct Case {
        std::optional<SecretErrorKind> keyring_error;
        bool ok;
    };
    const Case cases[] = {
        {{}, true},                           // deleted, or nothing there
        {SecretErrorKind::no_service, true},  // no keyring: only the file
        {SecretErrorKind::unavailable, false},
        {SecretErrorKind::locked, false},
        {SecretErrorKind::failed, false},
    };
    for (const auto& c : cases) {
        // Traces the forced kind as a number, or -1 when the keyring succeeds.
        SCOPED_TRACE(c.keyring_error ? static_cast<int>(*c.keyring_error) : -1);
        backend_->items["k"] = "v";
        write_plain("k", "v");
        backend_->remove_error = c.keyring_error;
        auto removed = store().remove("k");
        // Only a successful keyring remove or no_service counts as done; unavailable, locked and
        // failed make the delete fail.
        EXPECT_EQ(removed.has_value(), c.ok);
        EXPECT_FALSE(fs::exists(file("k")));  // the file goes whatever the keyring says
        if (c.keyring_error == SecretErrorKind::locked) {
            // A locked keyring's error tells the user to unlock the login keyring.
            EXPECT_NE(removed.error().find("Unlock the login keyring"), std::string::npos) << removed.error();
        }
        backend_->remove_error.reset();
        // The fake answers not_found for a key it never held, and the store still counts the
        // delete as done.
        EXPECT_TRUE(store().remove("nothing"));
    }
}

TEST_F(SecretStoreTest, AFileThatCannotBeRemovedFailsTheDelete) {
    fs::create_directories(file("k"));  // a folder where the file should be
    // A folder with something inside cannot be removed as a single entry, so the file part of the
    // delete fails.
    fs::create_directories(file("k") / "inside");
    EXPECT_FALSE(store().remove("k"));
}

TEST_F(SecretStoreTest, TheValueWrittenLastIsTheValueRead) {
    // The keyring refuses the write, so the value goes to the file; an older keyring entry
    // must not hide it. When that entry cannot be removed the write fails and changes nothing.
    struct Case {
        SecretErrorKind store_error;
        std::optional<SecretErrorKind> remove_error;
        bool ok;
    };
    const Case cases[] = {
        {SecretErrorKind::failed, {}, true},
        {SecretErrorKind::unavailable, {}, true},  // a passing failure
        {SecretErrorKind::locked, {}, true},
        {SecretErrorKind::no_service, {}, true},
        {SecretErrorKind::failed, SecretErrorKind::unavailable, false},
        {SecretErrorKind::locked, SecretErrorKind::locked, false},
    };
    // Every case runs both with and without an older fallback file present.
    for (bool file_before : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "store " << static_cast<int>(c.store_error) << " remove "
                                            << (c.remove_error ? static_cast<int>(*c.remove_error) : -1)
                                            << " file before " << file_before);
            // Resets both stores to a known start: "older" in the keyring, and "oldest" in the
            // file only when file_before is set.
            backend_->items = {{"k", "older"}};
            backend_->store_error.reset();
            backend_->remove_error.reset();
            fs::remove(file("k"));
            if (file_before) write_plain("k", "oldest");
            backend_->store_error = c.store_error;
            backend_->remove_error = c.remove_error;
            // The keyring refuses the write, so the value goes to the file and the older keyring
            // entry must then be removed; a failing remove fails the whole set.
            auto set = store().set("k", "newer");
            EXPECT_EQ(set.has_value(), c.ok);
            // Cleared so the following get is not affected by the forced remove error.
            backend_->remove_error.reset();
            auto got = store().get("k");
            ASSERT_TRUE(got) << got.error().text;
            // After a failed set, the keyring still answers "older", which shows that its entry
            // was left in place.
            EXPECT_EQ(*got, c.ok ? "newer" : "older");
            if (!c.ok) {
                // Put back as it was.
                EXPECT_EQ(fs::exists(file("k")), file_before);
                if (file_before) {
                    EXPECT_EQ(read_file(file("k")), "oldest");
                }
            }
        }
    }
}

TEST_F(SecretStoreTest, WorkingKeyringNeedsNoFolder) {
    core::SecretStore no_folder(
        {backend_, []() -> Result<fs::path> { return fail("Unable to determine config directory"); }, "m"});
    ASSERT_TRUE(no_folder.set("k", "v"));
    EXPECT_EQ(*no_folder.get("k"), "v");
    backend_->store_error = SecretErrorKind::unavailable;
    auto failed = no_folder.set("k", "v2");
    ASSERT_FALSE(failed);
    // Once the keyring refuses, the set needs the folder and returns the resolver's own error
    // text.
    EXPECT_EQ(failed.error(), "Unable to determine config directory");
}

}  // namespace

namespace {

TEST_F(SecretStoreTest, ProcessWideStoreUsesTheInstalledBackendAndTheConfigFolder) {
    // The process-wide store resolves its folder as XDG_CONFIG_HOME/norvane.
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    core::set_secret_backend(backend_);
    backend_->store_error = SecretErrorKind::unavailable;
    backend_->lookup_error = SecretErrorKind::unavailable;

    ASSERT_TRUE(core::secret_store_set("k", "v"));
    fs::path folder = dir_ / "norvane";
    EXPECT_EQ(*core::config_dir(), folder);
    // The fallback file is named after the key with a .txt suffix.
    EXPECT_TRUE(fs::exists(folder / "k.txt"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(*core::secret_store_get("k"), "v");
    ASSERT_TRUE(core::secret_store_delete("k"));
    // A missing key's error text begins with "Key not found in storage".
    EXPECT_EQ(core::secret_store_get("k").error().find("Key not found in storage"), 0u);
    unsetenv("XDG_CONFIG_HOME");
    // Both settings are process-wide, so they are put back for the tests that follow.
    core::set_secret_backend(nullptr);
}

}  // namespace
