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
        self.origin = e2e.MediaOrigin(self.certificates, e2e.make_mp4(self.workspace.tmp),
                                      e2e.make_hls(self.workspace.tmp))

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


expect = e2e.expect
listed_once = e2e.listed_once
not_listed = e2e.not_listed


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

    ranges = e2e.check_media_listing(run.origin, entries,
                                     e2e.MEDIA_UNLISTED + ("/media/missing.flv",))
    return "video fetched in %d ranges, listed once with %d bytes" % (ranges,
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

    e2e.check_flv_rule_listing(run.origin, entries)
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

    flv = e2e.check_one_listing_through_the_proxy(run.origin, entries)
    expect(flv["source"] in ("proxy", "browser"), "the FLV's entry: %s" % flv)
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

    e2e.check_cookie_kept(run.origin, entries, run.workspace.root, excluded=[profile])
    return "the cookie reached the origin, and no file outside the profile"


def case_gated(run):
    """A video, an HLS stream and a moved video that play only with the
    page's Referer and cookie: listed from Chromium, saved with --save (the
    MP4 byte for byte), the redirect to another host without the secrets,
    the cookie in no file outside Chromium's profile."""
    return e2e.check_gated_video(run, run.chromium, lambda browser, url: browser.open(url),
                                 lambda browser: [browser.profile])


def case_gated_preview(run):
    """The same page with the window: each gated video previews there, the
    picture moving, with the cookie to its own host only."""
    return e2e.check_gated_preview(run, run.chromium, lambda browser, url: browser.open(url),
                                   lambda browser: [browser.profile])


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
    "gated": case_gated,
    "gated-preview": case_gated_preview,
    "not-running": case_not_running,
}


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build = pathlib.Path(argv[1]).resolve()
    names = [n for n in CASES if n != "sandboxed"] if argv[2:] == ["all"] else argv[2:]
    return e2e.run_cases("chromium-companion-", CASES, names,
                         lambda name, workspace: Run(build, workspace))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
