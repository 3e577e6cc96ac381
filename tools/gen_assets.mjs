#!/usr/bin/env node
// Compresses a front-end build folder into a C++ source holding the embedded asset table:
// one Brotli stream per distinct file content, the keys that point at them, and the
// 'sha256-...' sources of the scripts for the pages' Content-Security-Policy.
//
//   node gen_assets.mjs <dist folder> <output .cpp> <C++ function name>
//
// When the folder does not exist a small placeholder page is embedded instead, so a
// C++-only build still produces a program that starts. The build runs this on every build:
// it leaves the output untouched when the folder's file names and contents are unchanged, so a
// front end rebuilt from the same sources does not make the program link again.

import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import crypto from 'node:crypto';

const [distDir, outFile, funcName] = process.argv.slice(2);
if (!distDir || !outFile || !funcName || !/^[A-Za-z_][A-Za-z0-9_:]*$/.test(funcName)) {
  console.error('usage: gen_assets.mjs <dist> <out.cpp> <function name>');
  process.exit(2);
}

const PLACEHOLDER = {
  '/index.html': Buffer.from(
    '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="UTF-8" />\n' +
      '<title>Norvane</title>\n<link rel="stylesheet" href="/placeholder.css" />\n' +
      '</head>\n<body>\n<main>\n<h1>Norvane</h1>\n' +
      '<p>This build carries no front end. Build ui/ (npm run build) and configure again.</p>\n' +
      '</main>\n</body>\n</html>\n'),
  '/placeholder.css': Buffer.from(
    'body{font-family:sans-serif;background:#0f172a;color:#e2e8f0;margin:0;display:flex;' +
      'align-items:center;justify-content:center;height:100vh}main{text-align:center}\n'),
};

function walk(dir, base = '') {
  const out = [];
  for (const ent of fs.readdirSync(dir, { withFileTypes: true })) {
    const rel = base + '/' + ent.name;
    const full = path.join(dir, ent.name);
    if (ent.isDirectory()) out.push(...walk(full, rel));
    else if (ent.isFile()) out.push([rel, fs.readFileSync(full)]);
  }
  return out;
}

const haveDist = fs.existsSync(distDir) && fs.statSync(distDir).isDirectory();

// Fingerprint of the input: skip the slow compression when nothing changed.
function fingerprint() {
  const h = crypto.createHash('sha256');
  h.update(fs.readFileSync(new URL(import.meta.url)));
  h.update(funcName);
  if (!haveDist) return h.update('placeholder').digest('hex');
  const list = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return list(full);
    const digest = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex');
    return [`${path.relative(distDir, full)}|${digest}`];
  });
  return h.update(list(distDir).sort().join('\n')).digest('hex');
}
const stamp = '// input ' + fingerprint() + '\n';
if (fs.existsSync(outFile)) {
  const fd = fs.openSync(outFile, 'r');
  const head = Buffer.alloc(stamp.length);
  fs.readSync(fd, head, 0, stamp.length, 0);
  fs.closeSync(fd);
  if (head.toString() === stamp) process.exit(0);
}
const files = haveDist ? walk(distDir) : Object.entries(PLACEHOLDER);
files.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
const byKey = new Map(files);

const hashSource = (buf) => "'sha256-" + crypto.createHash('sha256').update(buf).digest('base64') + "'";

// Resolves a reference found in a page to a key of the table ("./assets/a.js" -> "/assets/a.js").
function refToKey(pageKey, ref) {
  if (/^[a-z][a-z0-9+.-]*:/i.test(ref) || ref.startsWith('//')) return null;
  const clean = ref.split(/[?#]/)[0];
  const resolved = path.posix.normalize(
    clean.startsWith('/') ? clean : path.posix.join(path.posix.dirname(pageKey), clean));
  return byKey.has(resolved) ? resolved : null;
}

// The entry scripts of every page (the main page first), then the chunks the pages preload,
// then any remaining script file; each file's hash appears once.
const pages = files.filter(([k]) => k.endsWith('.html')).map(([k]) => k);
pages.sort((a, b) => (a === '/index.html' ? -1 : b === '/index.html' ? 1 : a < b ? -1 : 1));
const ordered = [];
const addScript = (k) => { if (k && k.endsWith('.js') && !ordered.includes(k)) ordered.push(k); };
const pageHashes = {};
const html = (page) => byKey.get(page).toString('utf8');
for (const page of pages)
  for (const m of html(page).matchAll(/<script\b[^>]*\bsrc=["']([^"']+)["'][^>]*>/gi)) addScript(refToKey(page, m[1]));
for (const page of pages) {
  for (const m of html(page).matchAll(/<link\b[^>]*\brel=["']modulepreload["'][^>]*>/gi)) {
    const href = /\bhref=["']([^"']+)["']/i.exec(m[0]);
    if (href) addScript(refToKey(page, href[1]));
  }
}
for (const page of pages) {
  // Inline scripts of the page itself get their own hash list.
  pageHashes[page] = [];
  for (const m of html(page).matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    if (/\bsrc=/i.test(m[1]) || m[2].length === 0) continue;
    pageHashes[page].push(hashSource(Buffer.from(m[2], 'utf8')));
  }
}
for (const [k] of files) addScript(k);
const globalHashes = ordered.map((k) => hashSource(byKey.get(k)));

// Identical contents share one stored stream.
const streams = [];
const streamOf = new Map();
const entries = [];
for (const [key, data] of files) {
  const digest = crypto.createHash('sha256').update(data).digest('hex');
  let idx = streamOf.get(digest);
  if (idx === undefined) {
    idx = streams.length;
    streamOf.set(digest, idx);
    streams.push(zlib.brotliCompressSync(data, {
      params: {
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      },
    }));
  }
  entries.push([key, idx]);
}

const cstr = (s) => JSON.stringify(s);   // keys and hashes are ASCII; JSON escaping is valid C++
const ns = funcName.split('::');
const fn = ns.pop();
let out = stamp + '// Generated by tools/gen_assets.mjs from ' + (haveDist ? 'the front-end build' : 'the placeholder page') + '. Do not edit.\n';
out += '#include "app/assets.hpp"\n\n';
for (const n of ns) out += `namespace ${n} {\n`;
out += 'namespace {\n';
streams.forEach((s, i) => {
  out += `const unsigned char stream_${i}[${Math.max(s.length, 1)}] = {`;
  for (let j = 0; j < s.length; j++) out += (j % 24 === 0 ? '\n' : '') + s[j] + ',';
  out += '\n};\n';
});
out += 'const norvane::app::AssetEntry entries[] = {\n';
for (const [key, idx] of entries) out += `    {${cstr(key)}, {stream_${idx}, ${streams[idx].length}}},\n`;
out += '};\n';
out += `const std::string_view global_hashes[] = {${globalHashes.map(cstr).join(', ') || '""'}};\n`;
for (const page of pages) {
  const v = pageHashes[page];
  out += `const std::string_view page_hashes_${pages.indexOf(page)}[] = {${v.map(cstr).join(', ') || '""'}};\n`;
}
out += 'const norvane::app::PageHashes pages[] = {\n';
pages.forEach((page, i) => {
  out += `    {${cstr(page)}, {page_hashes_${i}, ${pageHashes[page].length}}},\n`;
});
out += '};\n}  // namespace\n\n';
out += `const norvane::app::AssetTableData& ${fn}() {\n`;
out += '    static const norvane::app::AssetTableData data{\n';
out += `        {entries, ${entries.length}},\n`;
out += `        {global_hashes, ${globalHashes.length}},\n`;
out += `        {pages, ${pages.length}},\n`;
out += '    };\n    return data;\n}\n';
for (const n of ns.reverse()) out += `}  // namespace ${n}\n`;

fs.mkdirSync(path.dirname(outFile), { recursive: true });
const tmp = outFile + '.tmp';
fs.writeFileSync(tmp, out);
fs.renameSync(tmp, outFile);
console.log(`embedded ${entries.length} files (${streams.length} streams) from ${haveDist ? distDir : 'placeholder'}`);
