// The companion's background: watches response heads through webRequest
// (never bodies, never blocking) and sends a report of each media response
// to Clipwarden's browser host over one native-messaging port. Every
// listener is registered at the top level, so that a service worker that
// went to sleep is woken for the next response.
//
// Cookie, Origin and Authorization values are kept in memory only, per
// request, and go nowhere but the host: nothing here logs a report.
"use strict";

if (typeof CompanionRules === "undefined" && typeof importScripts === "function") {
  importScripts("report.js");
}

const api = globalThis.browser ?? globalThis.chrome;
const kHostName = "org.example.clipwarden";
// Only the kinds of request that can carry media are watched: the browser
// then never wakes this worker for the page's images, scripts, styles and
// fonts, which are most of its responses and none of which is listed.
const kFilter = {
  urls: ["http://*/*", "https://*/*"],
  types: ["main_frame", "sub_frame", "media", "xmlhttprequest", "object", "other"],
};
// Requests whose headers are remembered at once; the oldest goes first.
const kMaxRequests = 1024;
// Reconnection waits grow from 1 s to at most a minute.
const kFirstRetryMs = 1000;
const kLastRetryMs = 60000;

const requests = new Map();
let port = null;
let retryMs = kFirstRetryMs;
let retryTimer = null;

function showState(title, badge) {
  api.action.setTitle({ title });
  api.action.setBadgeText({ text: badge });
}

function onHostMessage(message) {
  if (!message || message.type !== "status") return;
  retryMs = kFirstRetryMs;
  if (message.running) {
    showState("Clipwarden companion", "");
  } else {
    showState("Clipwarden is not running", "off");
  }
}

// Why the host went away: Chromium says it in runtime.lastError, Firefox in
// the port's error ("No such native application ..." when no manifest names
// the host).
function goneReason(gone) {
  const problem = (gone && gone.error) || api.runtime.lastError;
  return problem && typeof problem.message === "string" ? problem.message : "";
}

function onHostGone(gone) {
  const error = goneReason(gone);
  port = null;
  if (/not found|not installed|no such native application/i.test(error)) {
    showState("Clipwarden's browser host is not installed: run clipwarden-browser-host --install", "!");
  } else {
    showState("Clipwarden's browser host stopped", "!");
  }
  if (retryTimer === null) {
    retryTimer = setTimeout(() => {
      retryTimer = null;
      connect();
    }, retryMs);
    retryMs = Math.min(retryMs * 2, kLastRetryMs);
  }
}

function connect() {
  if (port !== null) return port;
  try {
    port = api.runtime.connectNative(kHostName);
  } catch (error) {
    port = null;
    return null;
  }
  port.onMessage.addListener(onHostMessage);
  port.onDisconnect.addListener(onHostGone);
  return port;
}

function send(report) {
  const target = connect();
  if (target === null) return;  // nothing queues: the report is dropped
  try {
    target.postMessage(report);
  } catch (error) {
    port = null;
  }
}

function remember(details) {
  const kept = CompanionRules.keptRequestHeaders(details.requestHeaders);
  requests.delete(details.requestId);
  requests.set(details.requestId, kept);
  if (requests.size > kMaxRequests) requests.delete(requests.keys().next().value);
}

function forget(details) {
  requests.delete(details.requestId);
}

function onResponseHead(details) {
  const report = CompanionRules.reportFor(details, requests.get(details.requestId), Date.now());
  if (report !== undefined) send(report);
}

// Chromium hides Cookie and Referer from onSendHeaders unless asked with
// "extraHeaders"; Firefox has no such option and shows them anyway.
function sendHeadersOptions() {
  const options = ["requestHeaders"];
  const extra = api.webRequest.OnSendHeadersOptions;
  if (extra && extra.EXTRA_HEADERS) options.push(extra.EXTRA_HEADERS);
  return options;
}

api.webRequest.onSendHeaders.addListener(remember, kFilter, sendHeadersOptions());
api.webRequest.onHeadersReceived.addListener(onResponseHead, kFilter, ["responseHeaders"]);
api.webRequest.onCompleted.addListener(forget, kFilter);
api.webRequest.onErrorOccurred.addListener(forget, kFilter);
connect();
