#pragma once
// The front end built into the executable: every file as one Brotli stream, keyed by its
// rooted path ("/index.html"), with the CSP hash sources of the front end's scripts. The
// data is generated at build time (tools/gen_assets.mjs); nothing is kept decompressed.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace norvane::app {

struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> stream;
};

struct PageHashes {
    std::string_view page;                     // "/index.html"
    std::span<const std::string_view> hashes;  // the page's inline scripts
};

struct AssetTableData {
    std::span<const AssetEntry> entries;
    std::span<const std::string_view> global_hashes;  // 'sha256-...' of each script file
    std::span<const PageHashes> pages;
};

// The table generated from the front end's build output (NORVANE_UI_DIST).
const AssetTableData& ui_assets();

class EmbeddedAssetTable {
public:
    explicit EmbeddedAssetTable(const AssetTableData& data);

    // Decompressed bytes; nullopt when the key is absent or its stream does not decode.
    std::optional<std::string> get(std::string_view key) const;
    // The global script hashes followed by the page's own list.
    std::vector<std::string> script_hashes(std::string_view page_key) const;

private:
    const AssetTableData& data_;
    std::unordered_map<std::string_view, std::span<const unsigned char>> index_;
};

// Decodes one complete Brotli stream; nullopt when it is not one.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream);

struct ServedAsset {
    std::string key;  // the key that was served, e.g. "/index.html"
    std::string body;
    std::string mime_type;
    std::optional<std::string> csp;  // Content-Security-Policy, HTML only
};

// Serves a page request: `path` is the request's path, with or without a query.
// Unknown paths fall back to the entry page, so client-side addresses always load.
Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path, std::string_view policy);

// The policy with the page's script hash sources added to script-src.
std::string build_csp_header(std::string_view policy, const std::vector<std::string>& script_hashes);

std::string mime_type_for(std::string_view key);

}  // namespace norvane::app
