"""What the browser companion's end-to-end tests share, whatever the browser.

A test makes a Workspace (a private HOME and XDG_RUNTIME_DIR in a fresh
folder), a certificate authority and a server certificate for 127.0.0.1 and
localhost (make_certificates, then trust_ca_in_nss for a browser's NSS
database), starts the MediaOrigin (an HTTPS and a plain-HTTP port on
loopback serving the pages and media below), writes the native-messaging host
manifest where its browser looks (chromium_host_manifest,
firefox_host_manifest), runs the real clipwarden-capture (CaptureTool) and
drives its browser at the origin's pages. files_containing and sockets_under
check what was left behind.

Only Python's standard library and the openssl and certutil programs.
"""

import http.server
import json
import os
import pathlib
import re
import secrets
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[3]


class Failure(Exception):
    """A check of an end-to-end case that did not hold."""


def _companion_id(name):
    text = (SOURCE_ROOT / "browser" / "CompanionIds.h").read_text()
    found = re.search(name + r' =\s*"([^"]+)"', text)
    if not found:
        raise Failure("browser/CompanionIds.h has no " + name)
    return found.group(1)


# The names that tie extension, host and manifests together: the host's own.
HOST_NAME = _companion_id("kHostName")
CHROMIUM_EXTENSION_ID = _companion_id("kChromiumExtensionId")
CHROMIUM_EXTENSION_ORIGIN = _companion_id("kChromiumExtensionOrigin")
GECKO_EXTENSION_ID = _companion_id("kGeckoExtensionId")
# The button's title while the host says Clipwarden is not running.
NOT_RUNNING_TITLE = "Clipwarden is not running"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(what, probe, seconds=60, every=0.1):
    """probe()'s first true value, asked every `every` s; Failure after
    `seconds` (a bound for a busy machine, never a measure of speed)."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("waited %d s for %s" % (seconds, what))
        time.sleep(every)


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(map(str, args)), done.returncode,
                                              done.stderr.strip()))
    return done.stdout


class Workspace:
    """A fresh folder with home/ (HOME), runtime/ (XDG_RUNTIME_DIR, mode 0700),
    tmp/ (TMPDIR) and logs/. Removed on success, kept (and named on standard
    error) when the `with` block ends by an exception."""

    def __init__(self, prefix):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=prefix + "-"))
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        self.tmp = self.root / "tmp"
        self.logs = self.root / "logs"
        for folder in (self.home, self.runtime, self.tmp, self.logs):
            folder.mkdir(mode=0o700)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("kept for inspection: %s" % self.root, flush=True)
        return False

    def environment(self, **extra):
        """A small environment of this workspace's own: no proxy variables, no
        display, no session bus of the caller's."""
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "TMPDIR": str(self.tmp),
            "LANG": "C.UTF-8",
        }
        env.update(extra)
        return env


# --- Certificates ---------------------------------------------------------

class Certificates:
    def __init__(self, folder):
        self.ca = folder / "ca.pem"
        self.ca_key = folder / "ca.key"
        self.server = folder / "server.pem"
        self.server_key = folder / "server.key"


def make_certificates(folder):
    """A certificate authority of this run's own and a server certificate it
    signed for localhost and 127.0.0.1, valid for two days."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    made = Certificates(folder)
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-subj", "/CN=Clipwarden end-to-end test CA %s" % secrets.token_hex(4),
         "-keyout", made.ca_key, "-out", made.ca,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    request = folder / "server.csr"
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=localhost",
         "-keyout", made.server_key, "-out", request])
    extensions = folder / "server.ext"
    extensions.write_text("basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", made.ca, "-CAkey", made.ca_key,
         "-set_serial", "0x" + secrets.token_hex(8), "-days", "2", "-sha256",
         "-extfile", extensions, "-out", made.server])
    return made


def trust_ca_in_nss(database, ca_file, env=None):
    """Makes (if needed) the NSS database in the folder `database` and trusts
    the certificate authority in it for web sites only. Chromium reads
    $HOME/.pki/nssdb; a Firefox profile folder is such a database too."""
    database = pathlib.Path(database)
    database.mkdir(parents=True, exist_ok=True, mode=0o700)
    where = "sql:%s" % database
    if not (database / "cert9.db").exists():
        run(["certutil", "-N", "-d", where, "--empty-password"], env=env)
    run(["certutil", "-A", "-d", where, "-n", "Clipwarden end-to-end test CA", "-t", "C,,",
         "-i", ca_file], env=env)


# --- The origin -----------------------------------------------------------

# A partial answer carries at most this many bytes, as many media servers
# do: the browser then asks again for the rest, and the Content-Length of
# each 206 is smaller than the resource.
RANGE_PIECE_BYTES = 8 * 1024


def _page(title, body, script=""):
    script = "<script>%s</script>" % script if script else ""
    text = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title></head>" \
           "<body>%s%s</body></html>" % (title, body, script)
    return text.encode()


# A page's script that fetches the paths in order, each after the previous
# answer's body has arrived, then sets the title to "done".
def _fetch_in_order(paths):
    return ("(async () => { for (const path of %s) { try { const r = await fetch(path); "
            "await r.arrayBuffer(); } catch (e) {} } document.title = 'done'; })();"
            % json.dumps(paths))


class Resource:
    def __init__(self, body, content_type, status=200, ranges=False, headers=(),
                 piece=RANGE_PIECE_BYTES):
        self.body = body
        self.content_type = content_type
        self.status = status
        self.ranges = ranges
        self.piece = piece  # the most a partial answer carries; None: all that was asked
        self.headers = list(headers)


class Request:
    """What the origin received and answered: scheme, path, the request's
    headers (lower-case names), status, the answer's Content-Length, and
    whether the client's end of the connection was the watched process's
    (MediaOrigin.watch)."""

    def __init__(self, scheme, path, headers, status, length, from_watched):
        self.scheme = scheme
        self.path = path
        self.headers = headers
        self.status = status
        self.length = length
        self.from_watched = from_watched

    def __repr__(self):
        return "%s %s -> %d (%s bytes)" % (self.scheme, self.path, self.status, self.length)


class MediaOrigin:
    """An HTTPS port and a plain-HTTP port on 127.0.0.1, each served by its
    own threads, with these paths (the same on both ports):

      /video.html       a <video> of /media/clip.mp4, answered in ranges (206
                        with Content-Range, RANGE_PIECE_BYTES at most), then
                        fetches /media/after-video.flv once the video's head
                        has arrived (loadedmetadata or error)
      /streams.html     fetches an HLS playlist and its .ts segments, a DASH
                        manifest and its .m4s segments, then /media/streams-done.webm
      /flv.html         fetches /media/clip.flv (video/x-flv)
      /missing.html     fetches /media/missing.mp4 and /media/missing.flv (both
                        404, text/html), then /media/after-missing.webm and
                        /media/after-missing-x.flv
      /cookie.html      answers with Set-Cookie (the value is `cookie_secret`),
                        then fetches /media/cookie-clip.flv (which gets the cookie)
      /plain.html       fetches /media/plain.flv, then /media/plain-done.webm
      /gated.html       (when made with `hls`) answers with Set-Cookie (the
                        value is `cookie_secret`), then shows
                        /gated/clip.mp4 in a <video>, fetches the HLS
                        playlist /gated/hls/stream.m3u8 and each of its
                        segments, /gated/moved.mp4, then /media/gated-done.webm

    Each of those pages sets its title to "done" when it is through. Every
    path under /gated/ answers 403 unless the request carries the Referer
    of /gated.html and the cookie, as sites that check both do. For a
    request from the watched process (MediaOrigin.watch), /gated/moved.mp4
    answers 302 to the same file on the second host (`elsewhere_url`: an
    HTTPS port of its own, named localhost, with no gate), as a site does
    that moved a video after the page had it. Every request is recorded
    (requests(); the second host's with the scheme "elsewhere")."""

    def __init__(self, certificates, mp4, hls=None):
        self.cookie_secret = "cw-" + secrets.token_hex(16)
        self._requests = []
        self._lock = threading.Lock()
        self._resources = self._make_resources(mp4)
        self.mp4 = mp4
        if hls is not None:
            self._resources.update(self._gated_resources(mp4, hls))
        self.mp4_size = len(mp4)
        self.watch = None  # a PID: requests() say whether it was the client
        handler = self._handler_class()
        self._https = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificates.server, certificates.server_key)
        self._https.socket = context.wrap_socket(self._https.socket, server_side=True)
        self._https.scheme = "https"
        self._http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._http.scheme = "http"
        self._elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._elsewhere.socket = context.wrap_socket(self._elsewhere.socket, server_side=True)
        self._elsewhere.scheme = "elsewhere"
        self._threads = [threading.Thread(target=server.serve_forever, daemon=True)
                         for server in self._servers()]
        for thread in self._threads:
            thread.start()

    @property
    def https_port(self):
        return self._https.server_address[1]

    @property
    def http_port(self):
        return self._http.server_address[1]

    def _servers(self):
        return (self._https, self._http, self._elsewhere)

    def elsewhere_url(self, path):
        return "https://localhost:%d%s" % (self._elsewhere.server_address[1], path)

    def https_url(self, path):
        return "https://127.0.0.1:%d%s" % (self.https_port, path)

    def http_url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http_port, path)

    def requests(self, path=None):
        with self._lock:
            return [r for r in self._requests if path is None or r.path == path]

    def close(self):
        for server in self._servers():
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.close()
        return False

    def _record(self, request):
        with self._lock:
            self._requests.append(request)

    def _make_resources(self, mp4):
        playlist = b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n" \
                   b"#EXTINF:2.0,\nseg-1.ts\n#EXTINF:2.0,\nseg-2.ts\n#EXT-X-ENDLIST\n"
        manifest = (b'<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" '
                    b'type="static" mediaPresentationDuration="PT4S"><Period><AdaptationSet>'
                    b'<Representation id="v" bandwidth="100000"><SegmentList>'
                    b'<SegmentURL media="chunk-1.m4s"/><SegmentURL media="chunk-2.m4s"/>'
                    b'</SegmentList></Representation></AdaptationSet></Period></MPD>')
        flv = b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00" + bytes(4000)
        webm = b"\x1a\x45\xdf\xa3" + bytes(3000)
        not_found = _page("Not found", "<p>Not found</p>")
        after_video = ("const v = document.querySelector('video'); let once = false; "
                       "function next() { if (once) return; once = true; %s } "
                       "v.addEventListener('loadedmetadata', next); "
                       "v.addEventListener('error', next);"
                       % _fetch_in_order(["/media/after-video.flv"]))
        r = Resource
        return {
            "/video.html": r(_page("video", "<video src='/media/clip.mp4' muted autoplay "
                                   "preload='auto'></video>", after_video), "text/html"),
            "/streams.html": r(_page("streams", "", _fetch_in_order(
                ["/hls/stream.m3u8", "/hls/seg-1.ts", "/hls/seg-2.ts", "/dash/stream.mpd",
                 "/dash/chunk-1.m4s", "/dash/chunk-2.m4s", "/media/streams-done.webm"])),
                "text/html"),
            "/flv.html": r(_page("flv", "", _fetch_in_order(["/media/clip.flv"])), "text/html"),
            "/missing.html": r(_page("missing", "", _fetch_in_order(
                ["/media/missing.mp4", "/media/missing.flv", "/media/after-missing.webm",
                 "/media/after-missing-x.flv"])), "text/html"),
            "/cookie.html": r(_page("cookie", "", _fetch_in_order(["/media/cookie-clip.flv"])),
                              "text/html",
                              headers=[("Set-Cookie", "cw_session=%s; Path=/; SameSite=Lax"
                                        % self.cookie_secret)]),
            "/plain.html": r(_page("plain", "", _fetch_in_order(
                ["/media/plain.flv", "/media/plain-done.webm"])), "text/html"),
            "/media/clip.mp4": r(mp4, "video/mp4", ranges=True),
            "/media/after-video.flv": r(flv, "video/x-flv"),
            "/media/clip.flv": r(flv, "video/x-flv"),
            "/media/cookie-clip.flv": r(flv, "video/x-flv"),
            "/media/plain.flv": r(flv, "video/x-flv"),
            "/media/after-missing-x.flv": r(flv, "video/x-flv"),
            "/media/missing.mp4": r(not_found, "text/html", status=404),
            "/media/missing.flv": r(not_found, "text/html", status=404),
            "/media/streams-done.webm": r(webm, "video/webm"),
            "/media/after-missing.webm": r(webm, "video/webm"),
            "/media/plain-done.webm": r(webm, "video/webm"),
            "/hls/stream.m3u8": r(playlist, "application/vnd.apple.mpegurl"),
            "/hls/seg-1.ts": r(bytes(1880), "video/mp2t"),
            "/hls/seg-2.ts": r(bytes(1880), "video/mp2t"),
            "/dash/stream.mpd": r(manifest, "application/dash+xml"),
            # Served as video/mp4, as many servers do: only the name says segment.
            "/dash/chunk-1.m4s": r(bytes(2000), "video/mp4"),
            "/dash/chunk-2.m4s": r(bytes(2000), "video/mp4"),
        }

    def _gated_resources(self, mp4, hls):
        page_script = (
            "(async () => { const v = document.querySelector('video'); "
            "await new Promise(done => { v.addEventListener('loadedmetadata', done); "
            "v.addEventListener('error', done); }); "
            "const text = await (await fetch('/gated/hls/stream.m3u8')).text(); "
            "const segments = text.split('\\n').filter(l => l && !l.startsWith('#')); "
            "for (const s of segments) { await (await fetch('/gated/hls/' + s)).arrayBuffer(); } "
            "await (await fetch('/gated/moved.mp4')).arrayBuffer(); "
            "await (await fetch('/media/gated-done.webm')).arrayBuffer(); "
            "document.title = 'done'; })();")
        r = Resource
        made = {
            "/gated.html": r(_page("gated", "<video src='/gated/clip.mp4' muted autoplay "
                                   "preload='auto'></video>", page_script), "text/html",
                             headers=[("Set-Cookie", "cw_session=%s; Path=/; Secure; "
                                       "SameSite=Lax" % self.cookie_secret)]),
            "/gated/clip.mp4": r(mp4, "video/mp4", ranges=True, piece=None),
            "/gated/moved.mp4": r(mp4, "video/mp4", ranges=True, piece=None),
            "/media/gated-done.webm": r(b"\x1a\x45\xdf\xa3" + bytes(3000), "video/webm"),
        }
        for name, body in hls.items():
            kind = "application/vnd.apple.mpegurl" if name.endswith(".m3u8") else "video/mp2t"
            made["/gated/hls/" + name] = r(body, kind)
        return made

    def _gate_refuses(self, headers):
        """Whether a request under /gated/ lacks the page's Referer or the cookie."""
        cookie = headers.get("cookie", "")
        return (headers.get("referer") != self.https_url("/gated.html")
                or "cw_session=" + self.cookie_secret not in cookie)

    def _handler_class(self):
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *unused):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                resource = origin._resources.get(path)
                if resource is None:
                    resource = Resource(_page("Not found", "<p>Not found</p>"), "text/html", 404)
                headers = {k.lower(): v for k, v in self.headers.items()}
                watched = origin.watch
                from_watched = watched is not None and owns_local_port(watched,
                                                                       self.client_address[1])
                elsewhere = self.server.scheme == "elsewhere"
                if path.startswith("/gated/") and not elsewhere and origin._gate_refuses(headers):
                    resource = Resource(_page("Forbidden", "<p>Forbidden</p>"), "text/html", 403)
                elif path == "/gated/moved.mp4" and not elsewhere and from_watched:
                    resource = Resource(b"", "text/html", 302, headers=[
                        ("Location", origin.elsewhere_url(path))])
                status, body, extra = resource.status, resource.body, []
                wanted = self.headers.get("Range")
                if resource.ranges:
                    extra.append(("Accept-Ranges", "bytes"))
                    piece = self._range(wanted, len(body)) if wanted else None
                    if piece == "unsatisfiable":
                        extra.append(("Content-Range", "bytes */%d" % len(body)))
                        status, body = 416, b""
                    elif piece is not None:
                        first, last = piece
                        if resource.piece is not None:
                            last = min(last, first + resource.piece - 1)
                        extra.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(body))))
                        status, body = 206, body[first:last + 1]
                origin._record(Request(self.server.scheme, path, headers, status, len(body),
                                       from_watched))
                self.send_response(status)
                self.send_header("Content-Type", resource.content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in resource.headers + extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            @staticmethod
            def _range(text, size):
                found = re.fullmatch(r"bytes=(\d*)-(\d*)", text.strip())
                if not found or (found.group(1) == "" and found.group(2) == ""):
                    return None
                if found.group(1) == "":
                    length = int(found.group(2))
                    return (max(size - length, 0), size - 1) if length else "unsatisfiable"
                first = int(found.group(1))
                last = int(found.group(2)) if found.group(2) else size - 1
                if first >= size or last < first:
                    return "unsatisfiable"
                return first, min(last, size - 1)

        return Handler


def make_mp4(folder, seconds=4):
    """A small H.264 MP4, its index at the end (so a player asks for more than
    one range), made by ffmpeg."""
    path = pathlib.Path(folder) / "clip.mp4"
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi",
         "-i", "testsrc=size=320x240:rate=25", "-t", str(seconds), "-c:v", "libx264",
         "-pix_fmt", "yuv420p", "-y", path])
    return path.read_bytes()


def make_hls(folder, mp4_path_name="clip.mp4"):
    """The MP4 of make_mp4 cut into an HLS stream (stream.m3u8, seg-N.ts of
    2 s each) by ffmpeg, without re-encoding: {name: bytes}."""
    folder = pathlib.Path(folder)
    out = folder / "hls"
    out.mkdir(exist_ok=True)
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", folder / mp4_path_name, "-c", "copy",
         "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod",
         "-hls_segment_filename", out / "seg-%d.ts", out / "stream.m3u8"])
    return {path.name: path.read_bytes() for path in out.iterdir()}


# --- The host manifest ----------------------------------------------------

def _write_host_manifest(folder, host_program, allowed_key, allowed):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    manifest = folder / (HOST_NAME + ".json")
    manifest.write_text(json.dumps({
        "name": HOST_NAME,
        "description": "Clipwarden's browser companion host",
        "path": str(host_program),
        "type": "stdio",
        allowed_key: allowed,
    }, indent=2) + "\n")
    return manifest


def chromium_host_manifest(user_data_dir, host_program):
    """The manifest in <user-data-dir>/NativeMessagingHosts/, which Chromium
    reads for that profile folder."""
    return _write_host_manifest(pathlib.Path(user_data_dir) / "NativeMessagingHosts",
                                host_program, "allowed_origins", [CHROMIUM_EXTENSION_ORIGIN])


def firefox_host_manifest(home, host_program):
    """The manifest in $HOME/.mozilla/native-messaging-hosts/."""
    return _write_host_manifest(pathlib.Path(home) / ".mozilla" / "native-messaging-hosts",
                                host_program, "allowed_extensions", [GECKO_EXTENSION_ID])


# --- The program ----------------------------------------------------------

class CaptureTool:
    """The real clipwarden-capture --json [--media] on a free port, in the
    workspace's HOME and XDG_RUNTIME_DIR. Its standard output is read line by
    line (each a JSON entry) and also kept in logs/capture.out; standard
    error goes to logs/capture.err. Started once it listens on its port and
    on its companion socket. `ca`, where given, is the certificate authority
    its saves trust besides the system's (SSL_CERT_FILE, as OpenSSL's
    clients read it)."""

    def __init__(self, program, workspace, media=False, seconds=60, save=None, ca=None):
        self.socket_path = workspace.runtime / "clipwarden" / "companion.sock"
        self.out_path = workspace.logs / "capture.out"
        self.err_path = workspace.logs / "capture.err"
        self._entries = []
        self._lock = threading.Lock()
        self._err = open(self.err_path, "ab")
        # A free port can be taken by another program before ours listens
        # on it: then once more on another.
        for attempt in range(3):
            self.port = free_port()
            args = [str(program), "--json", "--port", str(self.port)]
            if save is not None:
                args += ["--save", str(save)]
            self._process = subprocess.Popen(args + (["--media"] if media else []),
                                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                             stderr=self._err,
                                             env=workspace.environment(**(
                                                 {"SSL_CERT_FILE": str(ca)} if ca else {})))
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            try:
                wait_until("clipwarden-capture to listen on its port and its companion socket",
                           lambda: self._process.poll() is not None or (
                               b"listening on" in self.err_path.read_bytes()
                               and _is_socket(self.socket_path)), seconds)
            except BaseException:
                self.stop()
                raise
            if self._process.poll() is None:
                return
            self._reader.join(seconds)
            said = self.err_path.read_text(errors="replace")
            if "in use" not in said or attempt == 2:
                self._err.close()
                raise Failure("clipwarden-capture ended with %d: %s"
                              % (self._process.returncode, said))

    def _read(self):
        with open(self.out_path, "ab") as copy:
            for line in self._process.stdout:
                copy.write(line)
                copy.flush()
                try:
                    entry = json.loads(line)
                except ValueError:
                    entry = {"unreadable": line.decode(errors="replace")}
                with self._lock:
                    self._entries.append(entry)

    @property
    def pid(self):
        return self._process.pid

    def entries(self, url=None):
        with self._lock:
            return [e for e in self._entries if url is None or e.get("url") == url]

    def wait_for_entry(self, url, seconds=60):
        try:
            return wait_until("an entry for %s" % url, lambda: self.entries(url), seconds)[0]
        except Failure as failure:
            raise Failure("%s; listed: %s" % (failure, [e.get("url") for e in self.entries()]))

    def saves(self):
        """{URL: FILE or None (not saved)} of the saves that ended so far, as
        standard error reports them."""
        ended = {}
        for line in self.err_path.read_text(errors="replace").splitlines():
            found = re.match(r"(?:.*: )?saved (\S+) as (.+)$", line)
            if found:
                ended[found.group(1)] = found.group(2)
                continue
            found = re.match(r"(?:.*: )?not saved: (\S+): (.*)$", line)
            if found:
                ended[found.group(1)] = None
        return ended

    def stop(self, seconds=30):
        """SIGTERM, then the entries it printed until it ended (all of them)."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(seconds)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
                raise Failure("clipwarden-capture did not end within %d s of SIGTERM" % seconds)
        self._reader.join(seconds)
        self._err.close()
        return self.entries()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.stop()
        return False


class WindowProgram:
    """The real clipwarden window (--media) on an X server of its own
    (Xvfb), in the workspace's HOME and XDG_RUNTIME_DIR, with its settings
    file (a free proxy port), GSettings in memory and the test's certificate
    authority in SSL_CERT_FILE (which the preview's relay reads, as
    OpenSSL's clients do). Standard output and error go to logs/window.log.
    Started once its companion socket is there and its window is shown."""

    def __init__(self, program, workspace, ca, seconds=60):
        self.workspace = workspace
        self.log = workspace.logs / "window.log"
        self._processes = []
        display_file = workspace.root / "display"
        with open(display_file, "w") as display_out, open(workspace.logs / "xvfb.log", "ab") as log:
            self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_out.fileno()),
                                           "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                          stdout=log, stderr=log, pass_fds=[display_out.fileno()])
        self.display = ":" + wait_until("Xvfb's display number",
                                        lambda: display_file.read_text().strip(), seconds)
        config = workspace.home / ".config" / "Clipwarden"
        config.mkdir(parents=True, exist_ok=True)
        (config / "Clipwarden.conf").write_text("[General]\nProxyPort=%d\nAutoStart=0\n"
                                                % free_port())
        self._env = workspace.environment(
            DISPLAY=self.display, QT_QPA_PLATFORM="xcb", CLIPWARDEN_AUDIO_NULL="1",
            GSETTINGS_BACKEND="memory", SSL_CERT_FILE=str(ca),
            DBUS_SESSION_BUS_ADDRESS="unix:path=%s" % (workspace.root / "no-bus"))
        with open(self.log, "ab") as log:
            self._process = subprocess.Popen([str(program), "--media"], stdin=subprocess.DEVNULL,
                                             stdout=log, stderr=log, env=self._env)
        try:
            socket_path = workspace.runtime / "clipwarden" / "companion.sock"
            wait_until("the window's companion socket", lambda: self._ended() or
                       _is_socket(socket_path), seconds)
            self.window = wait_until("the window", self._find_window, seconds, every=0.3)
        except BaseException:
            self.stop()
            raise

    def _ended(self):
        if self._process.poll() is not None:
            raise Failure("clipwarden ended with %d: %s" % (
                self._process.returncode, self.log.read_text(errors="replace")))
        return False

    def _xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              env=self._env)
        return done.stdout.split() if done.returncode == 0 else []

    def _find_window(self):
        self._ended()
        found = self._xdotool("search", "--onlyvisible", "--pid", str(self.pid), "--name",
                              "Clipwarden")
        return found[0] if found else None

    @property
    def pid(self):
        return self._process.pid

    # Where the list's rows lie in the window, with Debian's DejaVu fonts
    # and an icon in each row: below the menu bar and the header, 30 pixels
    # each.
    FIRST_ROW_MIDDLE = 49
    ROW_HEIGHT = 30

    def select_row(self, row):
        """Clicks the list's row `row`, as a user does."""
        y = self.FIRST_ROW_MIDDLE + row * self.ROW_HEIGHT
        self._xdotool("mousemove", "--window", self.window, "100", str(y), "click", "1")

    def coloured_pixels(self):
        """The window's picture: how many of its pixels are clearly coloured
        (a test pattern shows thousands, a black preview none), and its bytes."""
        shot = subprocess.run(["import", "-display", self.display, "-window", self.window,
                               "ppm:-"], capture_output=True, env=self._env).stdout
        if not shot.startswith(b"P6"):
            return 0, b""
        fields = shot.split(maxsplit=4)
        pixels = fields[4]
        count = 0
        for at in range(0, len(pixels) - 2, 3 * 7):
            red, green, blue = pixels[at], pixels[at + 1], pixels[at + 2]
            if max(red, green, blue) > 80 and max(red, green, blue) - min(red, green, blue) > 80:
                count += 1
        return count, pixels

    def moving_picture_problem(self, baseline):
        """Empty when the window shows a picture (far more coloured pixels
        than `baseline`) that then changes; else what did not happen."""
        first = []

        def shows():
            count, pixels = self.coloured_pixels()
            first[:] = [pixels]
            return count > baseline + 500

        try:
            wait_until("a picture in the preview", shows, 60, every=0.2)
        except Failure:
            return "the preview shows no picture"
        try:
            wait_until("the picture to move", lambda: self.coloured_pixels()[1] != first[0], 60,
                       every=0.2)
        except Failure:
            return "the preview's picture does not move"
        return ""

    def stop(self, seconds=30):
        for process in (getattr(self, "_process", None), self._xvfb):
            if process is None or process.poll() is not None:
                continue
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.stop()
        return False


def entry_url(url):
    """The entry's form of an http(s) URL: the port always written."""
    found = re.fullmatch(r"(https?)://([^/:]+)(?::(\d+))?(/.*)?", url)
    scheme, host, port, target = found.groups()
    port = port or ("443" if scheme == "https" else "80")
    return "%s://%s:%s%s" % (scheme, host, port, target or "/")


# --- What is left behind --------------------------------------------------

def _is_socket(path):
    try:
        return stat.S_ISSOCK(os.lstat(path).st_mode)
    except OSError:
        return False


def _walk(roots, excluded, folders=False):
    excluded = [pathlib.Path(p) for p in excluded]
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            here = pathlib.Path(folder)
            subfolders[:] = [s for s in subfolders if here / s not in excluded]
            if folders:
                yield from (here / s for s in subfolders)
            for name in files:
                if here / name not in excluded:
                    yield here / name


def files_containing(roots, text, excluded=()):
    """The files under `roots` (not under `excluded`) whose bytes hold `text`."""
    needle = text.encode()
    found = []
    for path in _walk(roots, excluded):
        if not path.is_file() or path.is_symlink():
            continue
        try:
            if needle in path.read_bytes():
                found.append(path)
        except OSError:
            pass
    return found


def sockets_under(roots, excluded=()):
    return [path for path in _walk(roots, excluded) if _is_socket(path)]


def everything_under(roots, excluded=()):
    """Every file, folder, socket and link under `roots`, as sorted text."""
    return sorted(str(path) for path in _walk(roots, excluded, folders=True))


def owns_local_port(pid, port):
    """Whether the process holds a TCP socket whose local port is `port` (on
    127.0.0.1 or ::1): the client's end of a loopback connection."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                for line in list(lines)[1:]:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add("socket:[%s]" % fields[9])
        except OSError:
            pass
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for descriptor in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, descriptor)) in inodes:
                return True
        except OSError:
            pass
    return False


def processes_running(program, home):
    """PIDs of the processes whose program is `program` and whose HOME is
    `home` (this test's own, not another test's that runs beside it)."""
    program = os.path.realpath(program)
    marker = b"HOME=" + str(home).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) != program:
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


# ---------------------------------------------------------------- checks
# What every browser's cases check of the listing, whichever browser drove
# the pages.

def expect(condition, message):
    if not condition:
        raise Failure(message)


def listed_once(entries, url):
    found = [e for e in entries if e.get("url") == url]
    expect(len(found) == 1, "%s: listed %d times, not once: %s" % (url, len(found), found))
    return found[0]


def not_listed(entries, url):
    expect(not [e for e in entries if e.get("url") == url], "%s is listed: %s" % (url, entries))


def check_media_listing(origin, entries, unlisted):
    """--media after video.html and streams.html: the MP4, fetched in ranges,
    listed once with its whole size; the HLS playlist and DASH manifest once
    each; every path of `unlisted` fetched and not listed. Returns how many
    ranges the video took."""
    pieces = origin.requests("/media/clip.mp4")
    expect(pieces and all(p.status == 206 and p.length < origin.mp4_size for p in pieces),
           "the video was not fetched in ranges: %s" % pieces)
    video = listed_once(entries, entry_url(origin.https_url("/media/clip.mp4")))
    expect(video["length"] == origin.mp4_size and video["source"] == "browser"
           and video["status"] == 206, "the video's entry: %s (whole size %d)"
           % (video, origin.mp4_size))
    for path in ("/hls/stream.m3u8", "/dash/stream.mpd"):
        playlist = listed_once(entries, entry_url(origin.https_url(path)))
        expect(playlist["size"] == "Unknown" and playlist["source"] == "browser",
               "the playlist's entry: %s" % playlist)
    for path in unlisted:
        expect(origin.requests(path), "the page did not fetch %s" % path)
        not_listed(entries, entry_url(origin.https_url(path)))
    return len(pieces)


MEDIA_UNLISTED = ("/hls/seg-1.ts", "/hls/seg-2.ts", "/dash/chunk-1.m4s", "/dash/chunk-2.m4s",
                  "/media/missing.mp4")


def check_flv_rule_listing(origin, entries):
    """The default rule after video.html and flv.html: the MP4 fetched and
    not listed, the FLV over HTTPS listed once as the browser's."""
    expect(origin.requests("/media/clip.mp4"), "the video was not fetched")
    not_listed(entries, entry_url(origin.https_url("/media/clip.mp4")))
    flv = listed_once(entries, entry_url(origin.https_url("/media/clip.flv")))
    expect(flv["source"] == "browser" and flv["status"] == 200 and flv["type"] == "video/x-flv",
           "the FLV's entry: %s" % flv)


def check_one_listing_through_the_proxy(origin, entries):
    """After plain.html through the tool's proxy: the page and its FLV
    reached the origin once each, over a connection of the tool's, and the
    FLV is listed once. Returns its entry."""
    for path in ("/plain.html", "/media/plain.flv"):
        seen = origin.requests(path)
        expect(len(seen) == 1 and seen[0].scheme == "http" and seen[0].from_watched,
               "%s did not reach the origin once through clipwarden-capture: %s" % (path, seen))
    flv = listed_once(entries, entry_url(origin.http_url("/media/plain.flv")))
    listed_once(entries, entry_url(origin.http_url("/media/plain-done.webm")))
    return flv


def check_cookie_kept(origin, entries, root, excluded):
    """After cookie.html: the browser sent the cookie with the FLV, the FLV
    is listed, and the cookie's value is in no file under `root` but the
    browser's own (`excluded`)."""
    sent = origin.requests("/media/cookie-clip.flv")
    expect(sent and origin.cookie_secret in sent[0].headers.get("cookie", ""),
           "the browser did not send the cookie with the FLV: %s" % sent)
    listed_once(entries, entry_url(origin.https_url("/media/cookie-clip.flv")))
    found = files_containing([root], origin.cookie_secret, excluded=excluded)
    expect(not found, "the cookie's value is in %s" % found)


SECRET_HEADERS = ("cookie", "origin", "authorization")


def gated_secret_problems(run, origin, own):
    """What went wrong with the gated page's secrets: the moved video's
    redirect not followed to the second host, or followed with a secret
    header; the cookie's value in a file the run wrote (outside the
    browser's own folders `own`)."""
    problems = []
    elsewhere = [r for r in origin.requests("/gated/moved.mp4") if r.scheme == "elsewhere"]
    if not elsewhere:
        problems.append("the moved video's redirect was not followed to the second host")
    carried = [(r, [h for h in SECRET_HEADERS if h in r.headers]) for r in elsewhere]
    carried = [c for c in carried if c[1]]
    if carried:
        problems.append("the redirect to the second host carried %s" % carried)
    found = files_containing([run.workspace.root], origin.cookie_secret, excluded=own)
    if found:
        problems.append("the cookie's value is in %s" % found)
    return problems


def check_gated_video(run, browser_factory, open_page, browser_own):
    """A page whose video, HLS stream and moved video play only with its
    Referer and cookie (MediaOrigin's /gated/ paths), in the browser that
    `browser_factory()` starts (`open_page(browser, url)` opens a page,
    `browser_own(browser)` names the folders the browser keeps as its own).
    clipwarden-capture --media --save lists and saves each: the MP4
    byte-identical to what the browser fetched, the HLS stream whole; the
    moved video, which answers the program with a redirect to the second
    host, reaches that host without the cookie, Origin or Authorization.
    No file the program or the host wrote holds the cookie."""
    origin = run.origin
    saved = run.workspace.root / "saved"
    saved.mkdir()
    clip = entry_url(origin.https_url("/gated/clip.mp4"))
    stream = entry_url(origin.https_url("/gated/hls/stream.m3u8"))
    moved = entry_url(origin.https_url("/gated/moved.mp4"))
    program = run.build / "bin" / "clipwarden-capture"
    with CaptureTool(program, run.workspace, media=True, save=saved,
                     ca=run.certificates.ca) as tool, \
            browser_factory() as browser:
        origin.watch = tool.pid
        open_page(browser, origin.https_url("/gated.html"))
        tool.wait_for_entry(entry_url(origin.https_url("/media/gated-done.webm")))
        for url in (clip, stream, moved):
            tool.wait_for_entry(url)
        ended = wait_until("the saves of the gated videos to end", lambda: (
            tool.saves() if all(u in tool.saves() for u in (clip, stream, moved)) else None),
            120, every=0.5)
        entries = tool.stop()
        own = browser_own(browser)

    problems = []
    browser_fetched = [r for r in origin.requests("/gated/clip.mp4") if not r.from_watched]
    if not browser_fetched or any(r.status == 403 for r in browser_fetched):
        problems.append("the browser did not fetch the gated MP4: %s" % browser_fetched)
    for url in (clip, stream, moved):
        entry = [e for e in entries if e.get("url") == url]
        if not entry or entry[0].get("source") != "browser":
            problems.append("%s is not listed as the browser's: %s" % (url, entry))
    program_asked = [r for r in origin.requests() if r.from_watched and r.scheme == "https"]
    refused = [r for r in program_asked if r.status == 403]
    if refused:
        problems.append("the origin refused the program: %s" % refused)
    if ended.get(clip) is None:
        problems.append("the MP4 was not saved: %s" % ended)
    elif pathlib.Path(ended[clip]).read_bytes() != origin.mp4:
        problems.append("the saved MP4 differs from what the browser fetched")
    if ended.get(stream) is None:
        problems.append("the HLS stream was not saved: %s" % ended)
    else:
        seconds = float(run_quiet(["ffprobe", "-v", "error", "-show_entries",
                                   "format=duration", "-of", "csv=p=0", ended[stream]]) or 0)
        if seconds < 3.5:
            problems.append("the saved HLS stream lasts %.2f s, not 4" % seconds)
    problems += gated_secret_problems(run, origin, own)
    if problems:
        raise Failure("; ".join(problems))
    return "MP4 saved byte for byte, HLS saved whole, redirect without secrets, no cookie in files"


def check_gated_preview(run, browser_factory, open_page, browser_own):
    """The same page with the window in place of the tool: each gated video
    (the MP4, the HLS stream, the moved video) previews in the window, the
    picture moving; the preview's requests to the page's host carry the
    cookie and pass the gate; the moved video's redirect reaches the second
    host without the cookie, Origin or Authorization; no file holds the
    cookie."""
    origin = run.origin
    wanted = {"/gated/clip.mp4": "MP4", "/gated/hls/stream.m3u8": "HLS",
              "/gated/moved.mp4": "moved MP4"}
    seen = {}
    with WindowProgram(run.build / "bin" / "clipwarden", run.workspace,
                       run.certificates.ca) as window, browser_factory() as browser:
        origin.watch = window.pid
        open_page(browser, origin.https_url("/gated.html"))
        baseline = window.coloured_pixels()[0]
        # The list holds the three, the page's last fetch and nothing else.
        before = len(origin.requests())
        for row in range(len(wanted) + 1):

            def asked():
                window.select_row(row)
                return [r for r in origin.requests()[before:]
                        if r.from_watched and r.path in wanted and r.path not in seen]

            try:
                first = wait_until("the window's preview of row %d" % row, asked, 20, every=1)[0]
            except Failure:
                continue
            seen[first.path] = window.moving_picture_problem(baseline)
            before = len(origin.requests())
        own = browser_own(browser)

    problems = ["%s: %s" % (wanted[p], seen[p]) for p in seen if seen[p]]
    if any(p not in seen for p in wanted):
        problems.append("previewed only %s; the window asked: %s" % (
            sorted(wanted[p] for p in seen), [r for r in origin.requests() if r.from_watched]))
    previewed = [r for r in origin.requests() if r.from_watched and r.scheme == "https"]
    refused = [r for r in previewed if r.status == 403]
    if refused:
        problems.append("the origin refused the preview: %s" % refused)
    problems += gated_secret_problems(run, origin, own)
    if problems:
        raise Failure("; ".join(problems))
    return "MP4, HLS and moved MP4 previewed, moving; redirect without secrets; no cookie in files"


def run_quiet(args):
    done = subprocess.run(args, capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def run_cases(prefix, cases, names, make_run):
    """Runs each named case in a workspace of its own, `make_run(name,
    workspace)` giving what the case is handed (closed after it); prints
    PASS or FAIL per case. The exit status: 1 when any failed, 2 for an
    unknown name."""
    unknown = [name for name in names if name not in cases]
    if unknown:
        print("unknown case %s; the cases: %s" % (unknown, ", ".join(cases)), file=sys.stderr)
        return 2
    failed = 0
    for name in names:
        started = time.monotonic()
        try:
            with Workspace(prefix + name) as workspace:
                run = make_run(name, workspace)
                try:
                    said = cases[name](run)
                finally:
                    run.close()
            print("PASS %s (%.0f s): %s" % (name, time.monotonic() - started, said), flush=True)
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure), flush=True)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0
