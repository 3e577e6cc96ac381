#include "app/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <boost/url/pct_string_view.hpp>

#include "core/logging.hpp"

namespace norvane::app {

// Keys and streams are views into `data`, with nothing copied. If two entries share a key, emplace
// keeps the first.
EmbeddedAssetTable::EmbeddedAssetTable(const AssetTableData& data) : data_(data) {
    index_.reserve(data.entries.size());
    for (const auto& e : data.entries) index_.emplace(e.key, e.stream);
}

// Decodes into a 64 KiB buffer and appends whatever it produced, repeating only while the decoder
// asks for more output. A truncated stream stops with a needs-more-input result and an invalid one
// with an error; neither counts as success, so both give nullopt.
std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    // If the decoder cannot be created, the result is the same as for data that does not decode.
    if (!st) return std::nullopt;
    std::string out;
    std::array<char, 65536> buf;
    size_t avail_in = stream.size();
    const uint8_t* next_in = stream.data();
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        size_t avail_out = buf.size();
        auto* next_out = reinterpret_cast<uint8_t*>(buf.data());
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf.data(), buf.size() - avail_out);
    }
    // Trailing bytes after a complete stream mean the data is not one stream.
    const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    BrotliDecoderDestroyInstance(st);
    if (!ok) return std::nullopt;
    return out;
}

// An absent key and an undecodable stream both give nullopt, so callers cannot tell them apart.
std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return brotli_decode(it->second);
}

// Global hashes come first, then the hashes of every page entry whose key matches exactly. A page
// with no entry gets only the global list.
std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view page_key) const {
    std::vector<std::string> out(data_.global_hashes.begin(), data_.global_hashes.end());
    for (const auto& p : data_.pages)
        if (p.page == page_key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
    return out;
}

// The first suffix in table order wins, and the match is case-sensitive, so "/INDEX.HTML" falls
// through to application/octet-stream.
std::string mime_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".png", "image/png"},      {".svg", "image/svg+xml"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},   {".json", "application/json"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},     {".ttf", "font/ttf"},
        {".md", "text/markdown"},      {".txt", "text/plain"},     {".map", "application/json"},
        {".wasm", "application/wasm"}, {".mp3", "audio/mpeg"},
    };
    for (const auto& [ext, type] : types)
        if (key.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

// Splits on ';', trims only spaces, drops empty directives and rejoins with "; ". When there are
// hashes, script-src gains 'self' if absent and then each hash. Example: "default-src 'self';
// script-src 'self';" with {"'sha256-x'"} gives "default-src 'self'; script-src 'self'
// 'sha256-x'".
std::string build_csp_header(std::string_view policy, const std::vector<std::string>& script_hashes) {
    std::string out;
    size_t pos = 0;
    // `<=` lets the text after the last ';' be read; pos then becomes size+1, which ends the loop.
    while (pos <= policy.size()) {
        size_t end = policy.find(';', pos);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view d = policy.substr(pos, end - pos);
        pos = end + 1;
        while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
        while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
        if (d.empty()) continue;
        std::string directive(d);
        const size_t sp = d.find(' ');
        // With no space in the directive, sp is npos and the whole directive is compared, so a
        // bare "script-src" still matches.
        if (d.substr(0, sp) == "script-src" && !script_hashes.empty()) {
            if (directive.find(" 'self'") == std::string::npos) directive += " 'self'";
            for (const auto& h : script_hashes) directive += " " + h;
        }
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

// Strips the query, then the fragment, then one trailing slash, percent-decodes and drops one
// leading slash. Example: "/settings/?tab=1" tries "/settings", "/settings.html",
// "/settings/index.html" and "/index.html" in that order. It fails only if "/index.html" is
// missing too.
Result<ServedAsset> serve_asset(const EmbeddedAssetTable& table, std::string_view path, std::string_view policy) {
    std::string_view p = path.substr(0, path.find('?'));
    p = p.substr(0, p.find('#'));
    if (p.ends_with('/')) p.remove_suffix(1);
    std::string decoded(p);
    // An invalid escape makes make_pct_string_view fail, and the raw text is then kept undecoded.
    if (auto pct = boost::urls::make_pct_string_view(p); pct) decoded = pct->decode();
    std::string_view rel = decoded;
    if (rel.starts_with('/')) rel.remove_prefix(1);
    if (rel.empty()) rel = "index.html";

    const std::string base(rel);
    const std::array<std::string, 4> candidates = {base, base + ".html", base + "/index.html", "index.html"};
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string key = "/" + candidates[i];
        if (auto body = table.get(key)) {
            ServedAsset out{key, std::move(*body), mime_type_for(key), std::nullopt};
            // Only keys ending in ".html" get a policy; other assets leave csp empty.
            if (key.ends_with(".html")) out.csp = build_csp_header(policy, table.script_hashes(key));
            return out;
        }
        if (i + 1 < candidates.size())
            log::debug("norvane::assets", "Asset {} not found, trying {}", candidates[i], candidates[i + 1]);
    }
    return fail("Asset not found: " + base);
}

}  // namespace norvane::app
