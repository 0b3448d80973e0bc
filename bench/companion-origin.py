#!/usr/bin/env python3
"""The origin of the companion benchmark: one process, plain HTTP and HTTPS.

  companion-origin.py --root DIR --http-port N --https-port N \
      --cert CERT --key KEY --log FILE

/m/<tag>/<name>.flv answers 200 with video/x-flv and a body of 1024 bytes
(?size=N for another length; never cached). Just before the head of such an
answer goes out, the origin takes CLOCK_MONOTONIC (the clock every process of
the machine shares) and, once the answer is sent, writes

  HEAD <path> <monotonic ns>

to --log, one line per answer, flushed at once. Anything else is a file
under --root (html, png, js), kept alive as HTTP/1.1. Runs until ended.
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

TYPES = {".html": "text/html; charset=utf-8", ".png": "image/png",
         ".js": "application/javascript", ".flv": "video/x-flv"}
MAX_SIZE = 16 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log = None
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def setup(self):
        # The TLS handshake runs on the connection's own thread, not on
        # the one that accepts.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            self.request.do_handshake()
        super().setup()

    def send_whole(self, status, content_type, body, stamp_path=None):
        head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                "Cache-Control: no-store\r\n\r\n"
                % (status, "OK" if status == 200 else "Not Found", content_type, len(body)))
        stamp = time.monotonic_ns()
        self.wfile.write(head.encode("ascii") + body)
        self.wfile.flush()
        if stamp_path is not None:
            with self.log_lock:
                self.log.write("HEAD %s %d\n" % (stamp_path, stamp))
                self.log.flush()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path.startswith("/m/") and parts.path.endswith(".flv"):
            size = 1024
            query = urllib.parse.parse_qs(parts.query)
            if "size" in query:
                size = max(0, min(MAX_SIZE, int(query["size"][0])))
            self.send_whole(200, "video/x-flv", b"F" * size, stamp_path=parts.path)
            return
        local = os.path.normpath(os.path.join(self.root, parts.path.lstrip("/")))
        if not local.startswith(self.root + os.sep) or not os.path.isfile(local):
            self.send_whole(404, "text/plain", b"not found\n")
            return
        with open(local, "rb") as f:
            body = f.read()
        self.send_whole(200, TYPES.get(os.path.splitext(local)[1], "application/octet-stream"),
                        body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    context = None

    def get_request(self):
        connection, address = self.socket.accept()
        if self.context is not None:
            connection = self.context.wrap_socket(connection, server_side=True,
                                                  do_handshake_on_connect=False)
        return connection, address


def serve(port, context):
    server = Server(("127.0.0.1", port), Handler)
    server.context = context
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--https-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=3600)
    args = parser.parse_args()
    Handler.root = os.path.realpath(args.root)
    Handler.log = open(args.log, "a")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    serve(args.http_port, None)
    serve(args.https_port, context)
    print("READY", flush=True)
    time.sleep(args.lifetime)  # bounded even when no one ends it
    sys.exit(0)


if __name__ == "__main__":
    main()
