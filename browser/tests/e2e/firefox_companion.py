#!/usr/bin/python3
"""The browser companion in Debian's Firefox ESR, headless, end to end: the
built .xpi in a fresh profile's extensions folder, the real
clipwarden-browser-host started by Firefox through the host manifest in the
run's private $HOME/.mozilla/native-messaging-hosts, and the real
clipwarden-capture, against an HTTPS origin on loopback whose certificate
authority is made for this run and trusted in the profile's NSS database
only. Firefox is driven through Marionette (firefox_marionette.py).

  firefox_companion.py FIREFOX BUILD_DIR CASE...

CASE is one of the names in CASES, or "all".
"""

import json
import pathlib
import subprocess
import sys

# Nothing written beside the sources, whoever runs the test.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import companion_e2e as e2e  # noqa: E402
from firefox_marionette import Firefox, FirefoxProfile, http_proxy_preferences  # noqa: E402

RUNNING_TITLE = "Clipwarden companion"
NOT_INSTALLED_TITLE = ("Clipwarden's browser host is not installed: "
                       "run clipwarden-browser-host --install")
RECORDING_HOST = pathlib.Path(__file__).resolve().parent / "recording_host.py"


class Run:
    """What every case starts with: a workspace, the certificates, the
    origin, and the host manifest (naming the real host, or with
    `recording` the real host behind recording_host.py; none with
    `manifest` false)."""

    def __init__(self, firefox, build, workspace, recording=False, manifest=True):
        self.firefox_program = firefox
        self.build = build
        self.workspace = workspace
        self.certificates = e2e.make_certificates(self.workspace.root / "certificates")
        self.origin = e2e.MediaOrigin(self.certificates, e2e.make_mp4(self.workspace.tmp),
                                      e2e.make_hls(self.workspace.tmp))
        self.reports = workspace.logs / "reports.jsonl"
        self.profile_folder = workspace.root / "profile"
        host = self.host_program()
        if recording:
            host = workspace.root / "recording-host"
            host.write_text("#!/bin/sh\nexec %s %s %s %s \"$@\"\n" % (
                sys.executable, RECORDING_HOST, self.host_program(), self.reports))
            host.chmod(0o755)
        if manifest:
            e2e.firefox_host_manifest(workspace.home, host)

    def tool(self, media):
        return e2e.CaptureTool(self.build / "bin" / "clipwarden-capture", self.workspace, media)

    def firefox(self, http_proxy_port=None, profile=None, trust=True):
        """Firefox on a fresh profile with the companion installed and, with
        `trust`, the run's CA trusted (or on `profile` again), once the
        companion is seen active with its host permissions granted."""
        if profile is None:
            extra = http_proxy_preferences(http_proxy_port) if http_proxy_port else {}
            xpi = self.build / "share" / "clipwarden" / "browser" / "clipwarden-companion.xpi"
            ca = self.certificates.ca if trust else None
            profile = FirefoxProfile(self.profile_folder, ca, xpi, extra,
                                     env=self.workspace.environment())
        browser = Firefox(self.firefox_program, profile, self.workspace)
        try:
            state = browser.addon_state()
            expect(state and state.get("active")
                   and {"http://*/*", "https://*/*"} <= set(state.get("origins") or []),
                   "the companion is not active with its host permissions: %r" % state)
        except BaseException:
            browser.stop()
            raise
        return browser

    def https(self, path):
        return e2e.entry_url(self.origin.https_url(path))

    def http(self, path):
        return e2e.entry_url(self.origin.http_url(path))

    def host_program(self):
        return self.build / "bin" / "clipwarden-browser-host"

    def reported(self):
        """What the browser reported, as recording_host.py noted it: URL and
        whether a cookie came along."""
        try:
            return [json.loads(line) for line in self.reports.read_text().splitlines()]
        except OSError:
            return []

    def firefox_own(self):
        """What Firefox keeps of its own outside the profile folder: its
        cache, its configuration and crash reports (XDG_CONFIG_HOME/mozilla),
        and the download folder it makes at start."""
        home = self.workspace.home
        return [self.profile_folder, home / ".cache" / "mozilla", home / ".config" / "mozilla",
                home / "Downloads"]

    def firefox_made(self):
        """The folders Firefox makes to hold firefox_own() ones."""
        return {str(self.workspace.home / ".cache"), str(self.workspace.home / ".config")}

    def close(self):
        self.origin.close()


expect = e2e.expect
listed_once = e2e.listed_once
not_listed = e2e.not_listed


def case_media(run):
    """--media: an MP4 in a <video>, fetched in ranges, is listed once with
    the whole size; an HLS playlist and a DASH manifest once each, none of
    their segments; a 404 for media is not listed. Each page's last fetch,
    listed, tells that the reports before it have crossed the one port."""
    with run.tool(media=True) as tool, run.firefox() as browser:
        browser.open_page(run.origin.https_url("/video.html"))
        tool.wait_for_entry(run.https("/media/after-video.flv"))
        browser.open_page(run.origin.https_url("/streams.html"))
        tool.wait_for_entry(run.https("/media/streams-done.webm"))
        browser.open_page(run.origin.https_url("/missing.html"))
        tool.wait_for_entry(run.https("/media/after-missing.webm"))
        button = browser.action_button()
        entries = tool.stop()

    expect(button == {"title": RUNNING_TITLE, "badge": None}, "the button: %r" % button)
    ranges = e2e.check_media_listing(run.origin, entries, e2e.MEDIA_UNLISTED)
    expect([r.status for r in run.origin.requests("/media/missing.mp4")] == [404],
           "the missing MP4's answers: %s" % run.origin.requests("/media/missing.mp4"))
    return "video fetched in %d ranges, listed once with %d bytes" % (ranges,
                                                                      run.origin.mp4_size)


def case_flv_rule(run):
    """The default rule: an FLV over HTTPS is listed, an MP4 in a <video> is
    not."""
    with run.tool(media=False) as tool, run.firefox() as browser:
        browser.open_page(run.origin.https_url("/video.html"))
        tool.wait_for_entry(run.https("/media/after-video.flv"))
        browser.open_page(run.origin.https_url("/flv.html"))
        tool.wait_for_entry(run.https("/media/clip.flv"))
        entries = tool.stop()

    e2e.check_flv_rule_listing(run.origin, entries)
    return "%d entries" % len(entries)


def case_proxy_and_browser(run):
    """A plain-HTTP FLV that the proxy relays and the browser reports is
    listed once. The proxy lists a response while it relays it, before the
    browser can have it, so the one entry is the proxy's; the host's input
    shows the browser's report of the same URL."""
    with run.tool(media=True) as tool, run.firefox(http_proxy_port=tool.port) as browser:
        run.origin.watch = tool.pid
        browser.open_page(run.origin.http_url("/plain.html"))
        tool.wait_for_entry(run.http("/media/plain-done.webm"))
        plain = run.origin.http_url("/media/plain.flv")
        e2e.wait_until("the browser's report of %s" % plain,
                       lambda: any(r["url"] == plain for r in run.reported()))
        entries = tool.stop()

    flv = e2e.check_one_listing_through_the_proxy(run.origin, entries)
    expect(flv["source"] == "proxy", "the FLV's entry: %s" % flv)
    return "listed once, by the proxy, and reported by the browser"


def case_cookie(run):
    """A page sets a cookie, then fetches its FLV with it; the browser's
    report carries the cookie to the program. The cookie's value is in no
    file under the run's folder (HOME, XDG_RUNTIME_DIR, the program's output,
    the logs of Firefox and its host) but Firefox's own profile and cache."""
    with run.tool(media=False) as tool, run.firefox() as browser:
        browser.open_page(run.origin.https_url("/cookie.html"))
        tool.wait_for_entry(run.https("/media/cookie-clip.flv"))
        entries = tool.stop()

    media = run.origin.https_url("/media/cookie-clip.flv")
    expect(any(r["url"] == media and r["cookie"] for r in run.reported()),
           "the browser's report of %s carried no cookie: %s" % (media, run.reported()))
    e2e.check_cookie_kept(run.origin, entries, run.workspace.root, excluded=run.firefox_own())
    return "the cookie reached the program, and no file outside Firefox's own"


def case_gated(run):
    """A video, an HLS stream and a moved video that play only with the
    page's Referer and cookie: listed from Firefox, saved with --save (the
    MP4 byte for byte), the redirect to another host without the secrets,
    the cookie in no file outside Firefox's own."""
    return e2e.check_gated_video(run, run.firefox, lambda browser, url: browser.open_page(url),
                                 lambda browser: run.firefox_own())


def case_gated_preview(run):
    """The same page with the window: each gated video previews there, the
    picture moving, with the cookie to its own host only."""
    return e2e.check_gated_preview(run, run.firefox,
                                   lambda browser, url: browser.open_page(url),
                                   lambda browser: run.firefox_own())


def case_not_running(run):
    """No Clipwarden: the button says so, a media response changes nothing,
    and once Firefox has ended no host is left running and neither the host
    nor anything else left a file or socket in HOME or XDG_RUNTIME_DIR."""
    host = run.host_program()
    roots = [run.workspace.home, run.workspace.runtime]
    before = e2e.everything_under(roots)
    with run.firefox() as browser:
        button = browser.wait_for_button(e2e.NOT_RUNNING_TITLE)
        expect(button["badge"] == "off", "the button: %r" % button)
        expect(e2e.processes_running(host, run.workspace.home), "no host is running")
        browser.open_page(run.origin.https_url("/flv.html"))
        expect(run.origin.requests("/media/clip.flv"), "the page did not fetch its FLV")
        button = browser.wait_for_button(e2e.NOT_RUNNING_TITLE)
    e2e.wait_until("the host to end with Firefox",
                   lambda: not e2e.processes_running(host, run.workspace.home), 30)
    after = [path for path in e2e.everything_under(roots, excluded=run.firefox_own())
             if path not in run.firefox_made()]
    expect(after == before, "files appeared: %s" % sorted(set(after) - set(before)))
    sockets = e2e.sockets_under([run.workspace.root], excluded=run.firefox_own())
    expect(not sockets, "sockets left: %s" % sockets)
    return "button %r, badge %r; nothing left" % (button["title"], button["badge"])


def case_not_installed(run):
    """No host manifest: the button says how to install the host (Firefox
    names the missing host in its own words), and nothing is left."""
    before = e2e.everything_under([run.workspace.home, run.workspace.runtime])
    with run.firefox() as browser:
        button = browser.wait_for_button(NOT_INSTALLED_TITLE)
        expect(button["badge"] == "!", "the button: %r" % button)
    after = [path for path in e2e.everything_under([run.workspace.home, run.workspace.runtime],
                                                   excluded=run.firefox_own())
             if path not in run.firefox_made()]
    expect(after == before, "files appeared: %s" % sorted(set(after) - set(before)))
    return "button %r, badge %r" % (button["title"], button["badge"])


def case_install(run):
    """The user's way: Firefox once, with no host manifest, then
    clipwarden-browser-host --install, which finds the Firefox that was used
    in this home and writes the manifest where Firefox reads it; Firefox
    again, on the same profile, reaches the host at its first page, and the
    host knows Clipwarden is not running."""
    with run.firefox() as browser:
        browser.wait_for_button(NOT_INSTALLED_TITLE)
        profile = browser.profile
    installed = subprocess.run([str(run.host_program()), "--install"], capture_output=True,
                               text=True, env=run.workspace.environment())
    manifest = run.workspace.home / ".mozilla" / "native-messaging-hosts" / (
        e2e.HOST_NAME + ".json")
    expect(installed.returncode == 0 and manifest.is_file(),
           "--install ended with %d and wrote no Firefox manifest:\n%s%s"
           % (installed.returncode, installed.stdout, installed.stderr))
    with run.firefox(profile=profile) as browser:
        # Firefox starts an extension's background at its first event after
        # a restart, not at the start: a page's response is that event.
        browser.open_page(run.origin.https_url("/flv.html"))
        button = browser.wait_for_button(e2e.NOT_RUNNING_TITLE)
    return "after --install: button %r" % button["title"]


def case_untrusted(run):
    """Without the run's CA in the profile Firefox refuses the origin: the
    other cases' pages load because the profile trusts it, not because any
    check is off. Nothing is fetched, so nothing is listed."""
    with run.tool(media=True) as tool, run.firefox(trust=False) as browser:
        try:
            browser.marionette.call("WebDriver:Navigate",
                                    {"url": run.origin.https_url("/flv.html")})
        except e2e.Failure as failure:
            refused = str(failure)
        else:
            refused = None
        entries = tool.stop()
    expect(refused is not None and "insecure certificate" in refused,
           "Firefox loaded the page of an unknown CA: %r" % refused)
    expect(not run.origin.requests("/flv.html") and not entries,
           "requests %s, entries %s" % (run.origin.requests(), entries))
    return "refused: %s" % refused


CASES = {
    "media": case_media,
    "flv-rule": case_flv_rule,
    "proxy-and-browser": case_proxy_and_browser,
    "cookie": case_cookie,
    "gated": case_gated,
    "gated-preview": case_gated_preview,
    "not-running": case_not_running,
    "not-installed": case_not_installed,
    "install": case_install,
    "untrusted": case_untrusted,
}
# The cases whose host runs behind recording_host.py.
RECORDING = {"proxy-and-browser", "cookie"}
# The cases without a host manifest.
NO_MANIFEST = {"not-installed", "install"}


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    firefox = pathlib.Path(argv[1]).resolve()
    build = pathlib.Path(argv[2]).resolve()
    names = list(CASES) if argv[3:] == ["all"] else argv[3:]
    return e2e.run_cases(
        "firefox-companion-", CASES, names,
        lambda name, workspace: Run(firefox, build, workspace, recording=name in RECORDING,
                                    manifest=name not in NO_MANIFEST))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
