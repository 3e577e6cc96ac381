/*
 * Finds the running executable through the /proc/self/exe link and works out its resource folder
 * from where it lies. It accepts a path the kernel marks as deleted once a new file stands there.
 * running_program reports failures, while program_resource_dir falls back to the working folder.
 */
#include "app/program_paths.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace norvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path without_deleted_mark(const fs::path& link_text) {
    const std::string& text = link_text.native();
    // A link text without the mark is returned unchanged; "/opt/x/norvane (deleted)" becomes
    // "/opt/x/norvane".
    if (!text.ends_with(kDeletedMark)) return link_text;
    return text.substr(0, text.size() - kDeletedMark.size());
}

}  // namespace

Result<fs::path> program_path_from_link(const fs::path& link_text) {
    if (is_file(link_text)) return link_text;
    const fs::path replaced = without_deleted_mark(link_text);
    // The inequality skips a second check of an unchanged path that was already found not to be a
    // file.
    if (replaced != link_text && is_file(replaced)) return replaced;
    return fail("the program file " + replaced.string() + " was removed");
}

Result<fs::path> running_program() {
    std::error_code ec;
    fs::path link = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("Failed to find the program file: " + ec.message());
    auto path = program_path_from_link(link);
    if (!path) return fail("Failed to find the program file: " + path.error());
    return path;
}

fs::path resource_dir_for(const fs::path& exe) {
    const fs::path beside = exe.parent_path() / "resources";
    std::error_code ec;
    if (fs::is_directory(beside, ec)) return beside;
    // lexically_normal folds any ".." parts on paper, without touching the disk.
    return (exe.parent_path() / NORVANE_INSTALLED_DATA_DIR).lexically_normal();
}

fs::path program_resource_dir() {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/self/exe", ec);
    // If the working folder cannot be read either, current_path yields an empty path and a bare
    // relative "resources" results.
    if (ec) return fs::current_path(ec) / "resources";
    return resource_dir_for(without_deleted_mark(link));
}

}  // namespace norvane::app
