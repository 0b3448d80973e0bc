// Which responses the companion reports, and what a report holds. A classic
// script: the background page (Firefox) and service worker (Chromium) load
// it before background.js, and Node's test runner requires it.
//
// The rule is deliberately wider than what Clipwarden lists: the union of
// its FLV rule and its media rule. The program decides; the extension only
// keeps the obvious non-media (pages, images, scripts, stream segments)
// from crossing the native port.
"use strict";

const CompanionRules = (() => {
  const kFlvTypes = ["video/x-flv", "video/flv", "application/octet-stream"];
  const kPlaylistTypes = [
    "application/vnd.apple.mpegurl",
    "application/x-mpegurl",
    "audio/mpegurl",
    "audio/x-mpegurl",
    "application/dash+xml",
  ];
  const kStreamPieceTypes = ["video/mp2t", "video/iso.segment"];
  const kMediaExtensions = [".mp4", ".m4v", ".webm", ".ogv", ".m3u8", ".mpd"];
  const kStreamPieceExtensions = [".ts", ".m4s"];
  // The request headers kept until the response arrives. Cookie, Origin and
  // Authorization are secrets: they live in memory and go to the host only.
  const kKeptRequestHeaders = {
    referer: "referer",
    "user-agent": "user_agent",
    cookie: "cookie",
    origin: "origin",
    authorization: "authorization",
  };

  function asciiLower(text) {
    return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  }

  function isHttpUrl(text) {
    return typeof text === "string" && /^https?:\/\/[^/?#]/i.test(text);
  }

  // The first value of a header in a webRequest header array, or undefined.
  function headerValue(headers, name) {
    if (!Array.isArray(headers)) return undefined;
    for (const header of headers) {
      if (typeof header.name === "string" && asciiLower(header.name) === name) {
        return typeof header.value === "string" ? header.value : undefined;
      }
    }
    return undefined;
  }

  // Path and query of an http(s) URL (the fragment never reaches a server).
  function targetOf(url) {
    try {
      const parsed = new URL(url);
      return parsed.pathname + parsed.search;
    } catch {
      return "";
    }
  }

  function mediaTypeOf(contentType) {
    return asciiLower(contentType.split(";")[0].trim());
  }

  function isFlvResponse(contentType, target) {
    return kFlvTypes.includes(asciiLower(contentType)) || asciiLower(target).includes(".flv");
  }

  function isMediaResponse(contentType, target, status) {
    if (status !== 200 && status !== 206) return false;
    const mediaType = mediaTypeOf(contentType);
    const path = asciiLower(target.split("?")[0]);
    if (kStreamPieceTypes.includes(mediaType)) return false;
    if (kStreamPieceExtensions.some((ending) => path.endsWith(ending))) return false;
    return (
      isFlvResponse(contentType, target) ||
      /^video\/./.test(mediaType) ||
      /^audio\/./.test(mediaType) ||
      kPlaylistTypes.includes(mediaType) ||
      kMediaExtensions.some((ending) => path.endsWith(ending))
    );
  }

  // Whether Clipwarden's rules may want the response: FLV by type or name
  // (whatever the status), or media answered with 200 or 206.
  function wantsReport(url, status, contentType) {
    if (!isHttpUrl(url)) return false;
    const target = targetOf(url);
    return isFlvResponse(contentType, target) || isMediaResponse(contentType, target, status);
  }

  function decimalOrUndefined(text) {
    if (typeof text !== "string" || !/^\s*[0-9]{1,15}\s*$/.test(text)) return undefined;
    return Number(text.trim());
  }

  // The whole resource's size: Content-Length, or for a 206 the total after
  // the "/" of Content-Range ("bytes 0-99/1234"); undefined when unknown.
  function sizeOf(status, headers) {
    if (status === 206) {
      const range = headerValue(headers, "content-range");
      if (typeof range === "string") {
        const slash = range.lastIndexOf("/");
        if (slash >= 0) return decimalOrUndefined(range.slice(slash + 1));
      }
    }
    return decimalOrUndefined(headerValue(headers, "content-length"));
  }

  // The kept request headers, as report fields.
  function keptRequestHeaders(headers) {
    const kept = {};
    for (const [name, field] of Object.entries(kKeptRequestHeaders)) {
      const value = headerValue(headers, name);
      if (value !== undefined) kept[field] = value;
    }
    return kept;
  }

  // The page that asked: Firefox's documentUrl or originUrl, Chromium's
  // documentUrl or initiator (an origin). Only an http(s) one is sent.
  function pageUrlOf(details) {
    for (const candidate of [details.documentUrl, details.originUrl, details.initiator]) {
      if (isHttpUrl(candidate)) return candidate;
    }
    return undefined;
  }

  // The report for a response that wantsReport() accepted. `request` holds
  // what keptRequestHeaders() took from the request; `now` is ms since epoch.
  function buildReport(details, request, now) {
    const contentType = headerValue(details.responseHeaders, "content-type") || "";
    const report = {
      type: "report",
      url: details.url,
      method: details.method,
      status: details.statusCode,
      content_type: contentType,
      time: Math.floor(now),
    };
    const size = sizeOf(details.statusCode, details.responseHeaders);
    if (size !== undefined) report.size = size;
    const pageUrl = pageUrlOf(details);
    if (pageUrl !== undefined) report.page_url = pageUrl;
    for (const [field, value] of Object.entries(request || {})) {
      if (field === "referer" && !isHttpUrl(value)) continue;
      report[field] = value;
    }
    return report;
  }

  // The report for a webRequest response event, or undefined when the
  // response is not one Clipwarden's rules may want.
  function reportFor(details, request, now) {
    const contentType = headerValue(details.responseHeaders, "content-type") || "";
    if (!wantsReport(details.url, details.statusCode, contentType)) return undefined;
    return buildReport(details, request, now);
  }

  return { wantsReport, sizeOf, keptRequestHeaders, pageUrlOf, buildReport, reportFor, headerValue };
})();

if (typeof module !== "undefined" && module.exports) module.exports = CompanionRules;
