// The extension's report rule and report contents, and its manifest, under
// Node's test runner:
//   CLIPWARDEN_CHROMIUM_EXTENSION_ID=<id> node --test browser/tests/report.test.js
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const extension = path.join(__dirname, "..", "extension");
const rules = require(path.join(extension, "report.js"));

function head(status, headers, url) {
  return {
    url,
    method: "GET",
    statusCode: status,
    responseHeaders: Object.entries(headers).map(([name, value]) => ({ name, value })),
  };
}

const cases = [
  // [what, url, status, content type, reported]
  ["FLV by type, any status", "https://cdn.test/a", 404, "video/x-flv", true],
  ["FLV type in capitals", "https://cdn.test/a", 200, "Video/FLV", true],
  ["octet-stream is the FLV rule's", "https://cdn.test/blob", 500, "application/octet-stream", true],
  ["FLV type with parameters is not the FLV rule's", "https://cdn.test/a", 500, "video/x-flv; x=1", false],
  [".flv in the query", "https://cdn.test/play?file=clip.FLV", 302, "text/html", true],
  ["MP4 by type", "https://cdn.test/v", 200, "video/mp4", true],
  ["MP4 by type, partial", "https://cdn.test/v", 206, "video/mp4; codecs=avc1", true],
  ["MP4 by type, not found", "https://cdn.test/v", 404, "video/mp4", false],
  ["audio by type", "https://cdn.test/a", 200, "audio/ogg", true],
  ["bare video/ is no media type", "https://cdn.test/a", 200, "video/", false],
  ["HLS playlist by type", "https://cdn.test/p", 200, "application/vnd.apple.mpegurl", true],
  ["HLS playlist, audio/x-mpegurl", "https://cdn.test/p", 200, "audio/x-mpegurl", true],
  ["DASH manifest by type", "https://cdn.test/p", 200, "application/dash+xml", true],
  ["playlist by path", "https://cdn.test/live/index.m3u8?token=1", 200, "text/plain", true],
  ["WebM by path", "https://cdn.test/clip.webm", 200, "", true],
  ["MP4 name in the query only", "https://cdn.test/page?next=a.mp4", 200, "text/html", false],
  ["TS segment by type", "https://cdn.test/seg", 200, "video/mp2t", false],
  ["TS segment by path", "https://cdn.test/seg-1.ts", 200, "video/mp4", false],
  ["fMP4 fragment by path", "https://cdn.test/chunk.m4s", 206, "video/mp4", false],
  ["fMP4 fragment by type", "https://cdn.test/chunk", 200, "video/iso.segment", false],
  ["a page", "https://site.test/", 200, "text/html; charset=utf-8", false],
  ["an image", "https://site.test/a.png", 200, "image/png", false],
  ["not http(s)", "ftp://site.test/a.mp4", 200, "video/mp4", false],
  ["data URL", "data:video/mp4;base64,AAAA", 200, "video/mp4", false],
];

for (const [what, url, status, type, reported] of cases) {
  test(`rule: ${what}`, () => {
    assert.equal(rules.wantsReport(url, status, type), reported);
    const report = rules.reportFor(head(status, { "Content-Type": type }, url), {}, 1);
    assert.equal(report !== undefined, reported);
  });
}

const sizeCases = [
  ["Content-Length", 200, { "Content-Length": "1234" }, 1234],
  ["a partial answer's total", 206, { "Content-Range": "bytes 0-99/5000", "Content-Length": "100" }, 5000],
  ["a partial answer of unknown total", 206, { "Content-Range": "bytes 0-99/*", "Content-Length": "100" }, undefined],
  ["no length", 200, {}, undefined],
  ["a length that is no number", 200, { "Content-Length": "12a" }, undefined],
  ["a negative length", 200, { "Content-Length": "-1" }, undefined],
];

for (const [what, status, headers, size] of sizeCases) {
  test(`size: ${what}`, () => {
    const details = head(status, headers, "https://cdn.test/v.mp4");
    assert.equal(rules.sizeOf(status, details.responseHeaders), size);
  });
}

test("report: carries the request's headers and the page, and every field the host checks", () => {
  const request = rules.keptRequestHeaders([
    { name: "Referer", value: "https://site.test/watch" },
    { name: "User-Agent", value: "Browser/1" },
    { name: "Cookie", value: "session=s3cret" },
    { name: "Origin", value: "https://site.test" },
    { name: "Authorization", value: "Bearer t0ken" },
    { name: "Accept", value: "*/*" },
  ]);
  const details = head(206, { "content-type": "video/mp4", "content-range": "bytes 0-1/10" },
    "https://cdn.test/v.mp4");
  details.initiator = "https://site.test";
  details.method = "GET";
  const report = rules.reportFor(details, request, 1700000000123.7);
  assert.deepEqual(report, {
    type: "report",
    url: "https://cdn.test/v.mp4",
    method: "GET",
    status: 206,
    content_type: "video/mp4",
    size: 10,
    page_url: "https://site.test",
    referer: "https://site.test/watch",
    user_agent: "Browser/1",
    cookie: "session=s3cret",
    origin: "https://site.test",
    authorization: "Bearer t0ken",
    time: 1700000000123,
  });
});

test("report: a page or referer that is not http(s) is left out", () => {
  const details = head(200, { "content-type": "video/webm" }, "https://cdn.test/v");
  details.documentUrl = "moz-extension://abc/page.html";
  details.originUrl = "about:blank";
  const report = rules.reportFor(details, { referer: "file:///etc/passwd" }, 5);
  assert.equal(report.page_url, undefined);
  assert.equal(report.referer, undefined);
});

test("manifest: only the permissions the companion needs, and the key gives the host's ID", () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(extension, "manifest.json"), "utf8"));
  assert.equal(manifest.manifest_version, 3);
  assert.deepEqual(manifest.permissions.sort(), ["nativeMessaging", "webRequest"]);
  assert.deepEqual(manifest.host_permissions.sort(), ["http://*/*", "https://*/*"]);
  for (const absent of ["content_scripts", "externally_connectable", "optional_permissions",
    "web_accessible_resources"]) {
    assert.equal(manifest[absent], undefined, absent);
  }
  assert.equal(manifest.background.service_worker, "background.js");
  assert.deepEqual(manifest.background.scripts, ["report.js", "background.js"]);
  const expected = process.env.CLIPWARDEN_CHROMIUM_EXTENSION_ID;
  if (expected !== undefined) {
    const digest = crypto.createHash("sha256").update(Buffer.from(manifest.key, "base64")).digest("hex");
    const id = [...digest.slice(0, 32)].map((c) => "abcdefghijklmnop"[parseInt(c, 16)]).join("");
    assert.equal(id, expected);
  }
});

test("background: no report, header or secret is ever logged", () => {
  for (const file of ["background.js", "report.js"]) {
    const source = fs.readFileSync(path.join(extension, file), "utf8");
    assert.doesNotMatch(source, /console\./, file);
  }
});
