#!/usr/bin/env python3
"""Benchmarks the browser companion: how soon an entry appears, and what the
extension costs a page load. Everything on 127.0.0.1, in a temporary folder.

  companion.py --bin BUILD/bin --extension BUILD/share/clipwarden/browser/extension
               --work DIR [--rounds 3] [--responses 200] [--loads 10]
               [--cpus "0,1 all"] [--table FILE]

Latency, from the origin's response head to the entry's line on
clipwarden-capture --json's stdout (the line's arrival, CLOCK_MONOTONIC in
both processes), for three paths side by side, rounds interleaved:
  proxy    curl fetches N distinct FLV URLs through the capture's proxy (plain HTTP)
  host     frames written straight into clipwarden-browser-host's stdin, as the
           extension sends them, timed from the write (no browser, no origin)
  browser  headless Chromium with the companion loads an HTTPS page whose
           script fetches N distinct FLV URLs one after another
Page load: a page of 100 images, 4 scripts and 4 FLV fetches over HTTPS,
loaded in fresh browser runs, with the extension and without it in turn;
the page's own loadEventEnd (from navigation start).

The table goes to stdout (and --table); every figure is named in README.md.
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pageload  # noqa: E402  (the DevTools pipe client)
import importlib.util  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    "make_page", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-page.py"))
_make_page = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_make_page)

HERE = os.path.dirname(os.path.abspath(__file__))
EXTENSION_ID = "dmelackjhjcplgodpphdjhkgblgdbbgp"
HOST_NAME = "org.example.clipwarden"
LINE_WAIT_S = 5  # a response whose line has not come by then counts as lost


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    rank = max(0, min(len(ordered) - 1, int(round(p / 100 * len(ordered) + 0.5)) - 1))
    return ordered[rank]


class Processes:
    """Every process this run started, ended by its own pid on the way out."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, **kwargs)
        self.started.append(process)
        return process

    def stop(self, process, grace=10):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.started:
            self.started.remove(process)

    def stop_all(self):
        for process in list(reversed(self.started)):
            self.stop(process)


# ---------------------------------------------------------------- set-up


def make_certificates(work):
    """A CA of the run's own and a certificate for 127.0.0.1 that it signed;
    the CA is trusted in the NSS database of the run's HOME only."""
    ca_key, ca_pem = os.path.join(work, "ca.key"), os.path.join(work, "ca.pem")
    key, csr, cert = (os.path.join(work, n) for n in ("key.pem", "site.csr", "cert.pem"))
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Clipwarden bench CA", "-keyout", ca_key, "-out", ca_pem,
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-keyout", key, "-out", csr], **quiet)
    extensions = os.path.join(work, "site.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", extensions], **quiet)
    nssdb = os.path.join(work, "home", ".pki", "nssdb")
    os.makedirs(nssdb)
    subprocess.run(["certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"], **quiet)
    subprocess.run(["certutil", "-d", "sql:" + nssdb, "-A", "-t", "C,,", "-n", "clipwarden-bench",
                    "-i", ca_pem], **quiet)
    return cert, key


# The page's pictures are make-page.py's, made the same way.
png = _make_page.png


def make_pages(root):
    """lat.html?tag=T&n=N fetches /m/T/0.flv .. N-1 one after another, then
    sets its title to "DONE <failed>". page.html?tag=T is the page-load page."""
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "lat.html"), "w") as f:
        f.write("""<!DOCTYPE html><html><head><meta charset="utf-8"><title>run</title><script>
const q = new URLSearchParams(location.search), tag = q.get("tag"), n = +q.get("n");
(async () => {
  let failed = 0;
  for (let i = 0; i < n; i++) {
    try { const r = await fetch("/m/" + tag + "/" + i + ".flv", {cache: "no-store"});
          await r.arrayBuffer(); if (!r.ok) failed++; } catch (e) { failed++; }
  }
  document.title = "DONE " + failed;
})();
</script></head><body></body></html>
""")
    rng = random.Random(20)
    images = []
    for i in range(100):
        with open(os.path.join(root, "i%d.png" % i), "wb") as f:
            f.write(png(48, 8 + (i * 37) % 160, rng))  # 1 to 24 KiB of noise
        images.append('<img src="/i%d.png" onerror="failed++">' % i)
    scripts = []
    for i in range(4):
        with open(os.path.join(root, "s%d.js" % i), "w") as f:
            f.write("scriptsRun++;\n/* %s */\n" % ("x" * 2000 * (i + 1)))
        scripts.append('<script src="/s%d.js"></script>' % i)
    with open(os.path.join(root, "page.html"), "w") as f:
        f.write("""<!DOCTYPE html><html><head><meta charset="utf-8"><title>page</title><script>
var failed = 0, scriptsRun = 0, media = 0;
const tag = new URLSearchParams(location.search).get("tag");
for (let i = 0; i < 4; i++)
  fetch("/m/" + tag + "/" + i + ".flv?size=262144", {cache: "no-store"})
    .then(r => r.arrayBuffer()).then(() => media++, () => failed++);
</script>
%s
</head><body>
%s
</body></html>
""" % ("\n".join(scripts), "\n".join(images)))


class Capture:
    """clipwarden-capture --json, with a thread that stamps each line's arrival."""

    def __init__(self, processes, binary, env, work):
        self.port = free_port()
        self.err_path = os.path.join(work, "capture.err")
        self.process = processes.start(
            [binary, "--port", str(self.port), "--json"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=open(self.err_path, "a"), bufsize=0)
        self.arrived = {}  # URL -> monotonic ns of its line
        self.lines = 0
        self.condition = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        kept = open(self.err_path[:-4] + ".out", "ab")
        for raw in self.process.stdout:
            now = time.monotonic_ns()
            kept.write(b"%d " % now + raw)
            try:
                url = json.loads(raw)["url"]
            except (ValueError, KeyError):
                continue
            with self.condition:
                self.arrived.setdefault(url, now)
                self.lines += 1
                self.condition.notify_all()

    def wait_url(self, url, seconds):
        with self.condition:
            return self.condition.wait_for(lambda: url in self.arrived, seconds)

    def wait_urls(self, urls, seconds):
        with self.condition:
            return self.condition.wait_for(lambda: all(u in self.arrived for u in urls), seconds)

    def error_lines(self):
        with open(self.err_path) as f:
            return sum(1 for line in f if "listening on" not in line)


class Probe:
    """Samples the capture's thread count (entries of /proc/PID/task) every
    20 ms while a phase runs; its VmHWM is reset at the start."""

    def __init__(self, pid):
        self.pid = pid
        self.max_threads = 0
        self.running = True
        try:
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")
        except OSError:
            pass
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            try:
                self.max_threads = max(self.max_threads, len(os.listdir("/proc/%d/task" % self.pid)))
            except OSError:
                return
            time.sleep(0.02)

    def finish(self):
        self.running = False
        self.thread.join()
        hwm = anon = float("nan")
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    hwm = int(line.split()[1]) / 1024
                elif line.startswith("RssAnon:"):
                    anon = int(line.split()[1]) / 1024
        self.anon = anon
        return self.max_threads, hwm


def head_times(path):
    times = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 3 and fields[0] == "HEAD":
                times.setdefault(fields[1], int(fields[2]))
    return times


# ---------------------------------------------------------------- Chromium


def chromium_flags(extension):
    flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    if extension:
        flags.append("--load-extension=" + extension)
    return flags


class Browser:
    """One headless Chromium run in a fresh user data folder, with the
    companion and its host manifest or without either."""

    def __init__(self, args, env, work, with_extension, wait_host=True):
        self.user_data = os.path.join(work, "chromium-%d" % time.monotonic_ns())
        os.makedirs(os.path.join(self.user_data, "NativeMessagingHosts"))
        if with_extension:
            manifest = {"name": HOST_NAME, "description": "Clipwarden browser host",
                        "path": os.path.join(args.bin, "clipwarden-browser-host"),
                        "type": "stdio",
                        "allowed_origins": ["chrome-extension://%s/" % EXTENSION_ID]}
            with open(os.path.join(self.user_data, "NativeMessagingHosts",
                                   HOST_NAME + ".json"), "w") as f:
                json.dump(manifest, f)
        self.log_path = os.path.join(work, "chromium.log")
        self.log = open(self.log_path, "a")
        self.tools = pageload.DevTools(
            args.chromium, self.user_data, self.log,
            flags=chromium_flags(args.extension if with_extension else None), env=env)
        self.tools.call("Target.getTargets", timeout=60)
        if with_extension and not wait_for(self.has_service_worker, 30, 0.1):
            raise RuntimeError("the companion's service worker did not start")
        # A worker target exists before its script has registered the
        # listeners; the host starts at the script's end.
        if with_extension and wait_host and not wait_for(self.host_started, 30, 0.05):
            raise RuntimeError("the companion did not start its host")
        targets = self.tools.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.tools.call("Target.attachToTarget",
                                       {"targetId": page["targetId"], "flatten": True})["sessionId"]

    def host_started(self):
        """Whether the companion has started its host: the worker's script
        has then run to its end, past the registration of its listeners."""
        browser_pid = self.tools.process.pid
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if not f.read().startswith("clipwarden-brow"):
                        continue
                pid = int(entry)
                for _ in range(8):  # up the parents, to this browser or not
                    with open("/proc/%d/stat" % pid) as f:
                        pid = int(f.read().rsplit(")", 1)[1].split()[1])
                    if pid == browser_pid:
                        return True
                    if pid <= 1:
                        break
            except (OSError, ValueError):
                continue
        return False

    def has_service_worker(self):
        targets = self.tools.call("Target.getTargets")["targetInfos"]
        return any(t["type"] == "service_worker" and EXTENSION_ID in t["url"] for t in targets)

    def navigate(self, url):
        self.tools.call("Page.navigate", {"url": url}, self.session)

    def evaluate(self, expression):
        result = self.tools.call("Runtime.evaluate",
                                 {"expression": expression, "returnByValue": True}, self.session)
        return result.get("result", {}).get("value")

    def close(self):
        self.tools.close()
        self.log.close()
        shutil.rmtree(self.user_data, ignore_errors=True)


# ---------------------------------------------------------------- the paths


def latencies(heads, capture, urls_paths):
    values, lost = [], 0
    for url, path in urls_paths:
        if path in heads and url in capture.arrived:
            values.append((capture.arrived[url] - heads[path]) / 1e6)
        else:
            lost += 1
    return values, lost


def run_proxy(ctx, tag):
    urls = ["http://127.0.0.1:%d/m/%s/%d.flv" % (ctx.http_port, tag, i)
            for i in range(ctx.responses)]
    config = os.path.join(ctx.work, "curl.conf")
    with open(config, "w") as f:
        for url in urls:
            f.write('url = "%s"\noutput = "/dev/null"\n' % url)
    subprocess.run(["curl", "-s", "-S", "--max-time", "120", "-x",
                    "http://127.0.0.1:%d" % ctx.capture.port, "--config", config],
                   stdin=subprocess.DEVNULL, timeout=150, check=False)
    ctx.capture.wait_urls(urls, LINE_WAIT_S)
    return [(u, "/m/%s/%d.flv" % (tag, i)) for i, u in enumerate(urls)], None


def frame(body):
    data = json.dumps(body).encode()
    return struct.pack("=I", len(data)) + data


def run_host(ctx, tag):
    host = ctx.processes.start(
        [os.path.join(ctx.bin, "clipwarden-browser-host"), "chrome-extension://%s/" % EXTENSION_ID],
        env=ctx.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=open(os.path.join(ctx.work, "host.err"), "a"), bufsize=0)
    # The host's status frames, read so that its writes never block.
    drain = threading.Thread(target=lambda: host.stdout.read(), daemon=True)
    drain.start()
    pairs, written = [], {}
    try:
        for i in range(ctx.responses):
            url = "https://127.0.0.1:%d/m/%s/%d.flv" % (ctx.https_port, tag, i)
            report = {"type": "report", "url": url, "method": "GET", "status": 200,
                      "content_type": "video/x-flv", "size": 1024, "time": int(time.time() * 1000),
                      "page_url": "https://127.0.0.1:%d/lat.html" % ctx.https_port,
                      "user_agent": "Mozilla/5.0 (X11; Linux x86_64) bench"}
            data = frame(report)
            written[url] = time.monotonic_ns()
            host.stdin.write(data)
            pairs.append((url, url))
            ctx.capture.wait_url(url, LINE_WAIT_S)
    finally:
        host.stdin.close()
        try:
            host.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        ctx.processes.stop(host)
    return pairs, written


def run_browser(ctx, tag):
    browser = Browser(ctx.args, ctx.env, ctx.work, with_extension=True)
    try:
        # One response first, so that the host is connected before the timed ones.
        browser.navigate("https://127.0.0.1:%d/lat.html?tag=%s-warm&n=1" % (ctx.https_port, tag))
        warm = "https://127.0.0.1:%d/m/%s-warm/0.flv" % (ctx.https_port, tag)
        began = time.monotonic()
        if not ctx.capture.wait_url(warm, 30):
            ctx.warm_lost += 1
            log("  browser %s: the warm-up response was not listed after %.1f s"
                % (tag, time.monotonic() - began))
        browser.navigate("https://127.0.0.1:%d/lat.html?tag=%s&n=%d"
                         % (ctx.https_port, tag, ctx.responses))
        done = wait_for(lambda: (browser.evaluate("document.title") or "").startswith("DONE"),
                        120, 0.2)
        failed = browser.evaluate("document.title") if done else "not done"
        if failed != "DONE 0":
            log("  browser %s: page says %s" % (tag, failed))
            ctx.errors["browser"] += 1
        urls = ["https://127.0.0.1:%d/m/%s/%d.flv" % (ctx.https_port, tag, i)
                for i in range(ctx.responses)]
        ctx.capture.wait_urls(urls, LINE_WAIT_S)
    finally:
        browser.close()
    return [(u, "/m/%s/%d.flv" % (tag, i)) for i, u in enumerate(urls)], None


def page_load(ctx, tag, with_extension):
    browser = Browser(ctx.args, ctx.env, ctx.work, with_extension)
    try:
        time.sleep(1)  # both ways alike: the browser's own start-up work settles
        browser.navigate("https://127.0.0.1:%d/page.html?tag=%s" % (ctx.https_port, tag))
        expression = ("(function(){var t=performance.getEntriesByType('navigation')[0];"
                      "return t && t.loadEventEnd > 0 ? [t.loadEventEnd - t.startTime, failed,"
                      " scriptsRun, media] : null})()")
        result = None
        deadline = time.monotonic() + 60
        while result is None and time.monotonic() < deadline:
            result = browser.evaluate(expression)
            if result is None:
                time.sleep(0.05)
        if result is not None:
            wait_for(lambda: browser.evaluate("media") == 4, 10)
    finally:
        browser.close()
    return result


# ---------------------------------------------------------------- a CPU set


class Context:
    pass


def run_cpu_set(args, cpus, figures):
    name = "%d CPUs" % len(cpus)
    os.sched_setaffinity(0, cpus)  # every process started from here inherits it
    ctx = Context()
    ctx.args, ctx.bin, ctx.responses = args, args.bin, args.responses
    ctx.work = os.path.join(args.work, "cpus-%d" % len(cpus))
    ctx.processes = Processes()
    ctx.errors = {"proxy": 0, "host": 0, "browser": 0}
    ctx.warm_lost = 0
    home, runtime = os.path.join(ctx.work, "home"), os.path.join(ctx.work, "runtime")
    os.makedirs(runtime, mode=0o700)
    cert, key = make_certificates(ctx.work)
    make_pages(os.path.join(ctx.work, "www"))
    ctx.env = {"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_CACHE_HOME": os.path.join(home, ".cache"), "LANG": "C.UTF-8"}
    try:
        ctx.http_port, ctx.https_port = free_port(), free_port()
        heads_log = os.path.join(ctx.work, "heads.log")
        origin = ctx.processes.start(
            [sys.executable, os.path.join(HERE, "companion-origin.py"), "--root",
             os.path.join(ctx.work, "www"), "--http-port", str(ctx.http_port), "--https-port",
             str(ctx.https_port), "--cert", cert, "--key", key, "--log", heads_log],
            stdout=subprocess.PIPE, stderr=open(os.path.join(ctx.work, "origin.err"), "w"))
        if origin.stdout.readline().strip() != b"READY":
            raise RuntimeError("the origin did not start")
        ctx.capture = Capture(ctx.processes, os.path.join(ctx.bin, "clipwarden-capture"),
                              ctx.env, ctx.work)
        socket_path = os.path.join(runtime, "clipwarden", "companion.sock")
        if not wait_for(lambda: os.path.exists(socket_path), 20):
            raise RuntimeError("clipwarden-capture's companion socket did not appear")

        samples = {"proxy": [], "host": [], "browser": []}
        lost = {"proxy": 0, "host": 0, "browser": 0}
        threads = {"proxy": 0, "host": 0, "browser": 0}
        hwm = {"proxy": 0.0, "host": 0.0, "browser": 0.0}
        runners = {"proxy": run_proxy, "host": run_host, "browser": run_browser}
        for round_ in range(args.rounds):
            for path in ("proxy", "host", "browser"):
                tag = "%s%d-%d" % (path[0], len(cpus), round_)
                probe = Probe(ctx.capture.process.pid)
                try:
                    pairs, written = runners[path](ctx, tag)
                except (RuntimeError, TimeoutError, EOFError) as error:
                    log("  %s %s failed: %s" % (name, path, error))
                    ctx.errors[path] += 1
                    probe.finish()
                    continue
                most, peak = probe.finish()
                threads[path], hwm[path] = max(threads[path], most), max(hwm[path], peak)
                figures[("lat_anon", name, path)] = probe.anon
                values, missing = latencies(written if written else head_times(heads_log),
                                            ctx.capture, pairs)
                samples[path] += values
                lost[path] += missing
                log("  %s round %d %s: median %.2f ms, p99 %.2f ms, %d lost" % (
                    name, round_ + 1, path, statistics.median(values) if values else float("nan"),
                    percentile(values, 99), missing))
        for path in samples:
            figures[("lat_p50", name, path)] = statistics.median(samples[path]) if samples[path] \
                else float("nan")
            figures[("lat_p99", name, path)] = percentile(samples[path], 99)
            figures[("lat_n", name, path)] = len(samples[path])
            figures[("lat_lost", name, path)] = lost[path]
            figures[("lat_threads", name, path)] = threads[path]
            figures[("lat_hwm", name, path)] = hwm[path]
            figures[("lat_err", name, path)] = ctx.errors[path]
        figures[("warm_lost", name, "browser")] = ctx.warm_lost

        loads = {"without": [], "with": []}
        load_threads = {"without": 0, "with": 0}
        load_hwm = {"without": 0.0, "with": 0.0}
        failed = {"without": 0, "with": 0}
        listed = {"without": 0, "with": 0}
        for i in range(args.loads):
            # Alternate which goes first, so that drift falls on both alike.
            order = ("with", "without") if i % 2 == 0 else ("without", "with")
            for way in order:
                tag = "%s%d-%d" % (way, len(cpus), i)
                before = ctx.capture.lines
                probe = Probe(ctx.capture.process.pid)
                try:
                    result = page_load(ctx, tag, way == "with")
                except (RuntimeError, TimeoutError, EOFError) as error:
                    log("  %s load %s failed: %s" % (name, way, error))
                    result = None
                if way == "with":
                    media = ["https://127.0.0.1:%d/m/%s/%d.flv?size=262144" % (ctx.https_port, tag, k)
                             for k in range(4)]
                    ctx.capture.wait_urls(media, LINE_WAIT_S)
                most, peak = probe.finish()
                load_threads[way] = max(load_threads[way], most)
                load_hwm[way] = max(load_hwm[way], peak)
                figures[("load_anon", name, way)] = probe.anon
                listed[way] += ctx.capture.lines - before
                if result is None or result[1] > 0 or result[2] < 4 or result[3] < 4:
                    failed[way] += 1
                    log("  %s load %s: %s" % (name, way, result))
                if result is not None:
                    loads[way].append(result[0])
            log("  %s load %d: with %s ms, without %s ms" % (
                name, i + 1, "%.0f" % loads["with"][-1] if loads["with"] else "-",
                "%.0f" % loads["without"][-1] if loads["without"] else "-"))
        for way in loads:
            values = loads[way]
            figures[("load_p50", name, way)] = statistics.median(values) if values else float("nan")
            figures[("load_q1", name, way)] = percentile(values, 25)
            figures[("load_q3", name, way)] = percentile(values, 75)
            figures[("load_min", name, way)] = min(values) if values else float("nan")
            figures[("load_max", name, way)] = max(values) if values else float("nan")
            figures[("load_threads", name, way)] = load_threads[way]
            figures[("load_hwm", name, way)] = load_hwm[way]
            figures[("load_fail", name, way)] = failed[way]
            figures[("load_listed", name, way)] = listed[way] / max(1, args.loads)
        figures[("capture_err_total", name, "all")] = ctx.capture.error_lines()
        with open(os.path.join(ctx.work, "host.err"), "a+") as f:
            f.seek(0)
            figures[("host_err", name, "all")] = sum(1 for _ in f)
        with open(os.path.join(ctx.work, "chromium.log")) as f:
            figures[("browser_host_err", name, "all")] = sum(
                1 for line in f if line.startswith("clipwarden-browser-host:"))
    finally:
        ctx.processes.stop_all()
    return name


# ---------------------------------------------------------------- table


def cell(value, digits=2):
    if isinstance(value, float):
        return "-" if value != value else "%.*f" % (digits, value)
    return str(value)


def ratio(a, b):
    if not isinstance(a, (int, float)) or not isinstance(b, (int, float)) or b == 0 or a != a \
            or b != b:
        return "-"
    return "%.2f" % (a / b)


def table(figures, names, args):
    lines = []
    w = 40
    lines.append("%-*s %9s %9s %9s %9s %9s" % (w, "latency: head -> entry line", "proxy", "host",
                                              "browser", "br/px", "host/px"))
    for name in names:
        def row(title, key, digits=2, ratios=True):
            v = [figures.get((key, name, p), float("nan")) for p in ("proxy", "host", "browser")]
            r = (ratio(v[2], v[0]), ratio(v[1], v[0])) if ratios else ("", "")
            lines.append("%-*s %9s %9s %9s %9s %9s" % (w, "%s (%s)" % (title, name),
                                                      *(cell(x, digits) for x in v), *r))
        row("median ms", "lat_p50")
        row("p99 ms", "lat_p99")
        row("responses timed", "lat_n", ratios=False)
        row("lost (no line in 5 s)", "lat_lost", ratios=False)
        row("capture threads (max)", "lat_threads", ratios=False)
        row("capture VmHWM MiB", "lat_hwm", 1, ratios=False)
        row("capture RssAnon MiB (at the end)", "lat_anon", 1, ratios=False)
        row("failed runs", "lat_err", ratios=False)
        row("first report of a browser lost", "warm_lost", ratios=False)
    lines.append("")
    lines.append("%-*s %9s %9s %9s" % (w, "page load (loadEventEnd)", "without", "with",
                                      "with/wo"))
    for name in names:
        def row2(title, key, digits=1, ratios=True):
            v = [figures.get((key, name, p), float("nan")) for p in ("without", "with")]
            lines.append("%-*s %9s %9s %9s" % (w, "%s (%s)" % (title, name),
                                              *(cell(x, digits) for x in v),
                                              ratio(v[1], v[0]) if ratios else ""))
        row2("median ms", "load_p50")
        row2("25th percentile ms", "load_q1")
        row2("75th percentile ms", "load_q3")
        row2("min ms", "load_min")
        row2("max ms", "load_max")
        row2("capture threads (max)", "load_threads", ratios=False)
        row2("capture VmHWM MiB", "load_hwm", ratios=False)
        row2("capture RssAnon MiB (at the end)", "load_anon", ratios=False)
        row2("entries listed per load", "load_listed", ratios=False)
        row2("failed loads", "load_fail", ratios=False)
    lines.append("")
    for name in names:
        lines.append("error lines (%s): capture stderr %s, host stderr (host column) %s, "
                     "host lines in the browser's log %s" % (
                         name, figures.get(("capture_err_total", name, "all"), "-"),
                         figures.get(("host_err", name, "all"), "-"),
                         figures.get(("browser_host_err", name, "all"), "-")))
    return "\n".join(lines)


def main():
    # TERM (from timeout) ends the run through every finally: the processes
    # started here are stopped by their pid.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--extension", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--responses", type=int, default=200)
    parser.add_argument("--loads", type=int, default=10)
    parser.add_argument("--cpus", default="0,1 all")
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--table")
    args = parser.parse_args()
    args.bin, args.extension = os.path.realpath(args.bin), os.path.realpath(args.extension)
    every = os.sched_getaffinity(0)
    figures, names = {}, []
    started = time.monotonic()
    for spec in args.cpus.split():
        cpus = every if spec == "all" else {int(c) for c in spec.split(",")} & every
        log("== companion on %d CPUs" % len(cpus))
        names.append(run_cpu_set(args, cpus, figures))
    os.sched_setaffinity(0, every)
    elapsed = int(time.monotonic() - started)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    text = ("companion bench: %d rounds of %d responses per path, %d page loads each way; "
            "load average after: %s; took %d s\n\n" % (args.rounds, args.responses, args.loads,
                                                       load, elapsed))
    text += table(figures, names, args)
    print(text, flush=True)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
