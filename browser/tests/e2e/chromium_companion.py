#!/usr/bin/python3
"""The browser companion in Debian's Chromium, headless, end to end: the
extension as the build lays it out, the real clipwarden-browser-host started
by Chromium through its native-messaging manifest, and the real
clipwarden-capture, against an HTTPS origin on loopback whose certificate
authority is made for this run and trusted in this run's NSS database only.

  chromium_companion.py BUILD_DIR CASE...

CASE is one of the names in CASES, or "all" (all of them but "sandboxed",
which only a user other than root can pass). Chromium's sandbox stays on for
a user other than root; as root it cannot run, so --no-sandbox.
"""

import json
import os
import pathlib
import subprocess
import sys
import time

import websocket

# Nothing written beside the sources, whoever runs the test.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import companion_e2e as e2e  # noqa: E402

RUNNING_TITLE = "Clipwarden companion"


class Chromium:
    """One headless Chromium with the companion loaded, in a profile folder
    of its own, driven through the DevTools protocol on a loopback port it
    chose itself. Its standard error (and the host's, which Chromium passes
    on) goes to logs/chromium.log."""

    def __init__(self, workspace, build, http_proxy_port=None):
        self.workspace = workspace
        self.profile = workspace.root / "profile"
        self.profile.mkdir()
        e2e.chromium_host_manifest(self.profile, build / "bin" / "clipwarden-browser-host")
        args = ["chromium", "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--no-default-browser-check", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--disable-features=DisableLoadExtensionCommandLineSwitch",
                "--user-data-dir=%s" % self.profile, "--remote-debugging-port=0",
                "--load-extension=%s" % (build / "share" / "clipwarden" / "browser" / "extension")]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        if http_proxy_port is not None:
            # Plain HTTP through Clipwarden's proxy, loopback included; HTTPS direct.
            args += ["--proxy-server=http=127.0.0.1:%d" % http_proxy_port,
                     "--proxy-bypass-list=<-loopback>"]
        else:
            args.append("--no-proxy-server")
        args.append("about:blank")
        self.log = workspace.logs / "chromium.log"
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            env=workspace.environment(GSETTINGS_BACKEND="memory"))
        self._next_id = 0
        try:
            port_file = self.profile / "DevToolsActivePort"
            lines = e2e.wait_until("Chromium's DevToolsActivePort",
                                   lambda: self._read_port(port_file))
            self.socket = websocket.create_connection(
                "ws://127.0.0.1:%s%s" % (lines[0], lines[1]), timeout=60, suppress_origin=True)
            # A fresh profile learns the companion's listeners when its
            # service worker first runs: pages wait until it has.
            self.button()
        except BaseException:
            self.close()
            raise

    def _read_port(self, port_file):
        if self.process.poll() is not None:
            raise e2e.Failure("Chromium ended with %d:\n%s" % (self.process.returncode,
                                                              self.log.read_text(errors="replace")))
        try:
            lines = port_file.read_text().split()
        except OSError:
            return None
        return lines if len(lines) == 2 else None

    def call(self, method, session=None, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            answer = json.loads(self.socket.recv())
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise e2e.Failure("%s: %s" % (method, answer["error"]))
                return answer["result"]

    def targets(self):
        return self.call("Target.getTargets")["targetInfos"]

    def open(self, url, seconds=60):
        """Opens the page in a new tab and waits until its script is through
        (its title says "done")."""
        target = self.call("Target.createTarget", url=url)["targetId"]

        def done():
            info = self.call("Target.getTargetInfo", targetId=target)["targetInfo"]
            return info["title"] == "done"

        e2e.wait_until("the page %s to be through" % url, done, seconds, every=0.2)
        return target

    def _worker_session(self):
        worker_url = "chrome-extension://%s/background.js" % e2e.CHROMIUM_EXTENSION_ID
        target = e2e.wait_until("the companion's service worker", lambda: next(
            (t for t in self.targets() if t["type"] == "service_worker" and t["url"] == worker_url),
            None))
        return self.call("Target.attachToTarget", targetId=target["targetId"],
                         flatten=True)["sessionId"]

    def _read_button(self):
        # The worker's target appears before its extension API does: null
        # until chrome.action is there.
        session = self._worker_session()
        try:
            result = self.call("Runtime.evaluate", session=session, awaitPromise=True,
                               returnByValue=True, expression=(
                                   "typeof chrome === 'object' && chrome.action ? Promise.all("
                                   "[chrome.action.getTitle({}), chrome.action.getBadgeText({})])"
                                   " : null"))
        finally:
            self.call("Target.detachFromTarget", sessionId=session)
        if "exceptionDetails" in result:
            raise e2e.Failure("reading the button: %s" % result["exceptionDetails"])
        value = result["result"].get("value")
        return tuple(value) if value else None

    def button(self):
        """The companion's button: (title, badge text), as its service worker
        reads them."""
        return e2e.wait_until("the companion's extension API", self._read_button, every=0.3)

    def wait_for_button(self, title, seconds=60):
        seen = []

        def shows():
            seen[:] = [self.button()]
            return seen[0][0] == title

        try:
            e2e.wait_until("the button to say %r" % title, shows, seconds, every=0.3)
        except e2e.Failure as failure:
            raise e2e.Failure("%s; it says %r" % (failure, seen))
        return seen[0]

    def close(self, seconds=30):
        if self.process.poll() is None:
            try:
                self.call("Browser.close")
            except Exception:
                self.process.terminate()
            try:
                self.process.wait(seconds)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if getattr(self, "socket", None) is not None:
            self.socket.close()
            self.socket = None

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.close()
        return False


class Run:
    """What every case starts with: a workspace, the certificates trusted in
    the workspace's NSS database, the origin."""

    def __init__(self, build, workspace):
        self.build = build
        self.workspace = workspace
        self.certificates = e2e.make_certificates(self.workspace.root / "certificates")
        e2e.trust_ca_in_nss(self.workspace.home / ".pki" / "nssdb", self.certificates.ca,
                            env=self.workspace.environment())
        self.origin = e2e.MediaOrigin(self.certificates, e2e.make_mp4(self.workspace.tmp))

    def tool(self, media):
        return e2e.CaptureTool(self.build / "bin" / "clipwarden-capture", self.workspace, media)

    def chromium(self, **options):
        return Chromium(self.workspace, self.build, **options)

    def https(self, path):
        return e2e.entry_url(self.origin.https_url(path))

    def http(self, path):
        return e2e.entry_url(self.origin.http_url(path))

    def host_program(self):
        return self.build / "bin" / "clipwarden-browser-host"

    def close(self):
        self.origin.close()


def expect(condition, message):
    if not condition:
        raise e2e.Failure(message)


def listed_once(entries, url):
    found = [e for e in entries if e.get("url") == url]
    expect(len(found) == 1, "%s: listed %d times, not once: %s" % (url, len(found), found))
    return found[0]


def not_listed(entries, url):
    expect(not [e for e in entries if e.get("url") == url], "%s is listed: %s" % (url, entries))


def case_media(run):
    """--media: an MP4 in a <video>, fetched in ranges, is listed once with
    the whole size; an HLS playlist and a DASH manifest once each, none of
    their segments; a 404 for media is not listed."""
    with run.tool(media=True) as tool, run.chromium() as browser:
        browser.open(run.origin.https_url("/video.html"))
        tool.wait_for_entry(run.https("/media/after-video.flv"))
        browser.open(run.origin.https_url("/streams.html"))
        tool.wait_for_entry(run.https("/media/streams-done.webm"))
        browser.open(run.origin.https_url("/missing.html"))
        tool.wait_for_entry(run.https("/media/after-missing.webm"))
        expect(browser.button() == (RUNNING_TITLE, ""), "button: %r" % (browser.button(),))
        entries = tool.stop()

    pieces = run.origin.requests("/media/clip.mp4")
    expect(pieces and all(p.status == 206 and p.length < run.origin.mp4_size for p in pieces),
           "the video was not fetched in ranges: %s" % pieces)
    video = listed_once(entries, run.https("/media/clip.mp4"))
    expect(video["length"] == run.origin.mp4_size and video["source"] == "browser"
           and video["status"] == 206, "the video's entry: %s (whole size %d)"
           % (video, run.origin.mp4_size))
    for path in ("/hls/stream.m3u8", "/dash/stream.mpd"):
        playlist = listed_once(entries, run.https(path))
        expect(playlist["size"] == "Unknown" and playlist["source"] == "browser",
               "the playlist's entry: %s" % playlist)
    for path in ("/hls/seg-1.ts", "/hls/seg-2.ts", "/dash/chunk-1.m4s", "/dash/chunk-2.m4s",
                 "/media/missing.mp4", "/media/missing.flv"):
        expect(run.origin.requests(path), "the page did not fetch %s" % path)
        not_listed(entries, run.https(path))
    return "video fetched in %d ranges, listed once with %d bytes" % (len(pieces),
                                                                      run.origin.mp4_size)


def case_flv_rule(run):
    """The default rule: an FLV over HTTPS is listed, an MP4 in a <video> is
    not; a 404 at a .flv URL is (the FLV rule takes any status), a 404 at an
    .mp4 URL is not."""
    with run.tool(media=False) as tool, run.chromium() as browser:
        browser.open(run.origin.https_url("/video.html"))
        tool.wait_for_entry(run.https("/media/after-video.flv"))
        browser.open(run.origin.https_url("/flv.html"))
        browser.open(run.origin.https_url("/missing.html"))
        tool.wait_for_entry(run.https("/media/after-missing-x.flv"))
        entries = tool.stop()

    expect(run.origin.requests("/media/clip.mp4"), "the video was not fetched")
    not_listed(entries, run.https("/media/clip.mp4"))
    flv = listed_once(entries, run.https("/media/clip.flv"))
    expect(flv["source"] == "browser" and flv["status"] == 200 and flv["type"] == "video/x-flv",
           "the FLV's entry: %s" % flv)
    missing = listed_once(entries, run.https("/media/missing.flv"))
    expect(missing["status"] == 404, "the 404's entry: %s" % missing)
    not_listed(entries, run.https("/media/missing.mp4"))
    return "FLV and 404 .flv listed, MP4 and 404 .mp4 not"


def case_proxy_and_browser(run):
    """A plain-HTTP FLV that the proxy relays and the browser reports is
    listed once, from whichever source came first."""
    with run.tool(media=True) as tool, run.chromium(http_proxy_port=tool.port) as browser:
        run.origin.watch = tool.pid
        browser.open(run.origin.http_url("/plain.html"))
        tool.wait_for_entry(run.http("/media/plain-done.webm"))
        entries = tool.stop()

    for path in ("/plain.html", "/media/plain.flv"):
        seen = run.origin.requests(path)
        expect(len(seen) == 1 and seen[0].scheme == "http" and seen[0].from_watched,
               "%s did not reach the origin once through clipwarden-capture: %s" % (path, seen))
    flv = listed_once(entries, run.http("/media/plain.flv"))
    expect(flv["source"] in ("proxy", "browser"), "the FLV's entry: %s" % flv)
    listed_once(entries, run.http("/media/plain-done.webm"))
    return "listed once, source %s" % flv["source"]


def case_cookie(run):
    """A page sets a cookie, then fetches its FLV with it: the entry is
    there, and the cookie's value is in no file the program, the host or the
    test wrote (Chromium's own profile, which keeps cookies, excepted), nor in
    the program's output or the log of Chromium and its host."""
    with run.tool(media=False) as tool, run.chromium() as browser:
        browser.open(run.origin.https_url("/cookie.html"))
        tool.wait_for_entry(run.https("/media/cookie-clip.flv"))
        entries = tool.stop()
        profile = browser.profile

    sent = run.origin.requests("/media/cookie-clip.flv")
    expect(sent and run.origin.cookie_secret in sent[0].headers.get("cookie", ""),
           "the browser did not send the cookie with the FLV: %s" % sent)
    listed_once(entries, run.https("/media/cookie-clip.flv"))
    found = e2e.files_containing([run.workspace.root], run.origin.cookie_secret,
                                 excluded=[profile])
    expect(not found, "the cookie's value is in %s" % found)
    return "the cookie reached the origin, and no file outside the profile"


def case_not_running(run):
    """No Clipwarden: the button says so, a media response changes nothing,
    and once Chromium has ended no host is left running and neither the host
    nor anything else left a file or socket in HOME or XDG_RUNTIME_DIR."""
    host = run.host_program()
    # Chromium's crash reporter keeps its settings under XDG_CONFIG_HOME
    # whatever the profile folder: Chromium's own, not the host's.
    crash_reports = run.workspace.home / ".config" / "chromium" / "Crash Reports"
    chromium_own = [crash_reports, crash_reports.parent, crash_reports.parent.parent]
    before = e2e.everything_under([run.workspace.home, run.workspace.runtime])
    with run.chromium() as browser:
        title, badge = browser.wait_for_button(e2e.NOT_RUNNING_TITLE)
        expect(badge == "off", "the badge says %r" % badge)
        expect(e2e.processes_running(host, run.workspace.home), "no host is running")
        browser.open(run.origin.https_url("/flv.html"))
        expect(run.origin.requests("/media/clip.flv"), "the page did not fetch its FLV")
        title, badge = browser.wait_for_button(e2e.NOT_RUNNING_TITLE)
        profile = browser.profile
    e2e.wait_until("the host to end with Chromium",
                   lambda: not e2e.processes_running(host, run.workspace.home), 30)
    after = [path for path in e2e.everything_under([run.workspace.home, run.workspace.runtime],
                                                   excluded=[crash_reports])
             if pathlib.Path(path) not in chromium_own]
    expect(after == before, "files appeared: %s" % sorted(set(after) - set(before)))
    sockets = e2e.sockets_under([run.workspace.root], excluded=[profile])
    expect(not sockets, "sockets left: %s" % sockets)
    return "button %r, badge %r; nothing left" % (title, badge)


def case_sandboxed(run):
    """As a plain user, Chromium runs with its sandbox on (and the companion
    works there, as the other cases show)."""
    expect(os.geteuid() != 0, "root runs Chromium without its sandbox")
    with run.chromium() as browser:
        text = wait_for_sandbox_verdict(browser)
    expect("You are adequately sandboxed." in text, "chrome://sandbox says:\n%s" % text)
    return "chrome://sandbox: adequately sandboxed"


def wait_for_sandbox_verdict(browser):
    target = browser.call("Target.createTarget", url="chrome://sandbox")["targetId"]
    session = browser.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def verdict():
        result = browser.call("Runtime.evaluate", session=session, returnByValue=True,
                              expression="document.body ? document.body.innerText : ''")
        text = result["result"].get("value") or ""
        return text if "sandboxed" in text else None

    return e2e.wait_until("chrome://sandbox's verdict", verdict, every=0.2)


CASES = {
    "sandboxed": case_sandboxed,
    "media": case_media,
    "flv-rule": case_flv_rule,
    "proxy-and-browser": case_proxy_and_browser,
    "cookie": case_cookie,
    "not-running": case_not_running,
}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1]).resolve()
    names = [n for n in CASES if n != "sandboxed"] if argv[2:] == ["all"] else argv[2:]
    unknown = [name for name in names if name not in CASES]
    if unknown:
        print("unknown case %s; the cases: %s" % (unknown, ", ".join(CASES)), file=sys.stderr)
        return 2
    failed = 0
    for name in names:
        started = time.monotonic()
        try:
            with e2e.Workspace("chromium-companion-" + name) as workspace:
                run = Run(build, workspace)
                try:
                    said = CASES[name](run)
                finally:
                    run.close()
            print("PASS %s (%.0f s): %s" % (name, time.monotonic() - started, said), flush=True)
        except e2e.Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure), flush=True)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
