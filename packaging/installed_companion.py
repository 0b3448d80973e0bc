#!/usr/bin/python3
"""The installed companion as a user of Debian's Chromium meets it, after
`apt-get install` of clipwarden and webext-clipwarden: Debian's
/usr/bin/chromium, started headless with nothing on its command line but
what headless needs (--headless=new), a fresh --user-data-dir and the page's
URL, loads the extension from /usr/share/chromium/extensions/clipwarden and
starts the host through /etc/chromium/native-messaging-hosts; an HTTPS MP4
that the page plays is then listed by /usr/bin/clipwarden-capture --media.

  installed_companion.py

Run it as a user other than root (Chromium keeps its sandbox). The origin
listens on 127.0.0.1 only, with a certificate authority made for this run
and trusted in this run's own NSS database ($HOME/.pki/nssdb of a fresh
HOME). Every process started here is ended by its PID.
"""

import pathlib
import subprocess
import sys

# Nothing written beside the sources, whoever runs the test.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "browser" / "tests" / "e2e"))
import companion_e2e as e2e  # noqa: E402

PAGE = "/installed.html"


class Origin(e2e.MediaOrigin):
    """The test origin with one more page: a <video> of the MP4, fetched
    again every second (the extension's service worker of a fresh profile
    may start after the first page has loaded), at most 120 times."""

    def _make_resources(self, mp4):
        resources = super()._make_resources(mp4)
        script = ("let tries = 0; const again = () => { if (++tries > 120) return; "
                  "fetch('/media/clip.mp4', {cache: 'no-store'}).then(r => r.arrayBuffer())"
                  ".catch(() => {}).finally(() => setTimeout(again, 1000)); }; again();")
        page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>installed</title>"
                "</head><body><video src='/media/clip.mp4' muted autoplay></video>"
                "<script>%s</script></body></html>" % script)
        resources[PAGE] = e2e.Resource(page.encode(), "text/html")
        return resources


def main():
    with e2e.Workspace("clipwarden-installed") as workspace:
        certificates = e2e.make_certificates(workspace.root / "certificates")
        e2e.trust_ca_in_nss(workspace.home / ".pki" / "nssdb", certificates.ca,
                            env=workspace.environment())
        with Origin(certificates, e2e.make_mp4(workspace.tmp)) as origin, \
                e2e.CaptureTool("/usr/bin/clipwarden-capture", workspace, media=True) as tool:
            profile = workspace.root / "profile"
            profile.mkdir()
            args = ["/usr/bin/chromium", "--headless=new", "--user-data-dir=%s" % profile,
                    origin.https_url(PAGE)]
            log = workspace.logs / "chromium.log"
            with open(log, "ab") as output:
                chromium = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=output, env=workspace.environment())
            try:
                url = e2e.entry_url(origin.https_url("/media/clip.mp4"))
                try:
                    entry = tool.wait_for_entry(url, seconds=120)
                except e2e.Failure as failure:
                    raise e2e.Failure("%s\nChromium said:\n%s" % (
                        failure, log.read_text(errors="replace")[-4000:]))
                e2e.expect(entry["source"] == "browser" and entry["length"] == origin.mp4_size,
                           "the MP4's entry: %s (whole size %d)" % (entry, origin.mp4_size))
            finally:
                chromium.terminate()
                try:
                    chromium.wait(30)
                except subprocess.TimeoutExpired:
                    chromium.kill()
                    chromium.wait()
            entries = tool.stop()
            e2e.listed_once(entries, url)
    print("listed by clipwarden-capture: %s (%d bytes, from the browser)"
          % (url, origin.mp4_size))


if __name__ == "__main__":
    try:
        main()
    except e2e.Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        sys.exit(1)
