#!/usr/bin/env python3
"""Loads one page in headless Chromium, again and again, through each target.

  pageload.py --url URL --loads N --query-log FILE --domain SUFFIX \
      --target direct= --target clipwarden=127.0.0.1:PORT ...

One Chromium runs for the whole call and is driven over its DevTools pipe.
Every load gets a new browser context (its own connections, name cache and
HTTP cache, as a fresh browser would have) with the target's proxy, or none
for an empty one; the targets take turns load by load, so that a slow spell
of the machine falls on all alike. A load is over when the page's own script
has written "LOADMS <ms> FAILED <n> SCRIPTS <n>" (the navigation's
loadEventStart, taken by the page itself); each load prints

  LOAD <target> <ms> <failed> <scripts> <queries>

where queries are the name server's lines (from --query-log) for names
ending in --domain that arrived during that load. A load that does not finish
within --timeout seconds prints ms "nan".
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    # Host names of the page are plain http; no https attempt first.
    "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable",
    "--remote-debugging-pipe",
]


class DevTools:
    """The DevTools protocol over Chromium's pipe: JSON messages ended by NUL."""

    def __init__(self, chromium, user_data_dir, log, flags=None, env=None):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Chromium reads commands from descriptor 3 and writes to 4. Copies
        # above both first, so that neither move overwrites the other.
        def child_fds():
            read_copy = os.dup2(to_browser_r, 100)
            write_copy = os.dup2(from_browser_w, 101)
            os.dup2(read_copy, 3)
            os.dup2(write_copy, 4)
        self.process = subprocess.Popen(
            [chromium, *(CHROMIUM_FLAGS if flags is None else flags),
             "--user-data-dir=" + user_data_dir, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=child_fds,
            pass_fds=(3, 4), env=env)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 1

    def send(self, method, params=None, session=None):
        ident = self.next_id
        self.next_id += 1
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return ident

    def receive(self, deadline):
        import select
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from Chromium")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise EOFError("Chromium has gone")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        ident = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(deadline)
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def count_queries(path, domain):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.split()[-1].endswith(domain))
    except OSError:
        return 0


def load_once(tools, url, proxy, timeout):
    params = {"disposeOnDetach": True}
    if proxy:
        params["proxyServer"] = "http://" + proxy
        # Chromium goes direct to loopback by default; everything goes through the proxy.
        params["proxyBypassList"] = "<-loopback>"
    context = tools.call("Target.createBrowserContext", params)["browserContextId"]
    try:
        target = tools.call("Target.createTarget",
                            {"url": "about:blank", "browserContextId": context})["targetId"]
        session = tools.call("Target.attachToTarget",
                             {"targetId": target, "flatten": True})["sessionId"]
        tools.call("Page.navigate", {"url": url}, session)
        deadline = time.monotonic() + timeout
        expression = ("(function(){var e=document.getElementById('result');"
                      "return e ? e.textContent : ''})()")
        while time.monotonic() < deadline:
            result = tools.call("Runtime.evaluate",
                                {"expression": expression, "returnByValue": True}, session)
            text = result.get("result", {}).get("value") or ""
            if text.startswith("LOADMS"):
                fields = text.split()
                return float(fields[1]), int(fields[3]), int(fields[5])
            time.sleep(0.05)
        return None
    finally:
        tools.call("Target.disposeBrowserContext", {"browserContextId": context})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--url-close", help="the page for the target named direct-close")
    parser.add_argument("--loads", type=int, default=10)
    parser.add_argument("--query-log", required=True)
    parser.add_argument("--domain", required=True)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--target", action="append", required=True)
    args = parser.parse_args()
    targets = [t.split("=", 1) for t in args.target]

    user_data_dir = tempfile.mkdtemp(prefix="clipwarden-bench-chromium.")
    log = open(os.path.join(user_data_dir, "chromium.log"), "w")
    tools = DevTools(args.chromium, user_data_dir, log)
    try:
        tools.call("Target.getTargets", timeout=60)  # the browser is up
        for _ in range(args.loads):
            for name, proxy in targets:
                before = count_queries(args.query_log, args.domain)
                try:
                    url = args.url_close if name == "direct-close" else args.url
                    result = load_once(tools, url, proxy, args.timeout)
                except (RuntimeError, TimeoutError) as error:
                    print("load %s failed: %s" % (name, error), file=sys.stderr)
                    result = None
                time.sleep(0.1)  # late queries belong to this load
                queries = count_queries(args.query_log, args.domain) - before
                if result is None:
                    print("LOAD %s nan 0 0 %d" % (name, queries), flush=True)
                else:
                    print("LOAD %s %.0f %d %d %d" % (name, result[0], result[1], result[2], queries),
                          flush=True)
    finally:
        tools.close()
        log.close()
        shutil.rmtree(user_data_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
