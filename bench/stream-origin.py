#!/usr/bin/env python3
"""A stand-in for a distant HTTP/1.1 server, for bench/save-stream.

Serves the files of a folder on 127.0.0.1 with their length and keeps each
connection alive (HTTP/1.1), but waits DELAY ms when a connection is
accepted (the handshake's round trip) and DELAY ms before each answer (the
request's round trip). One thread per connection, so that several
connections wait side by side, as they would over a real distance.

    stream-origin.py FOLDER PORT [DELAY_MS]
"""
import http.server
import os
import socket
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    delay = 0.03

    def setup(self):
        time.sleep(self.delay)
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def do_GET(self):
        time.sleep(self.delay)
        name = os.path.basename(self.path.split("?", 1)[0])
        path = os.path.join(self.folder, name)
        if not name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        kind = "application/vnd.apple.mpegurl" if name.endswith(".m3u8") else "video/mp2t"
        # The head and the body in one write, and no Nagle delay: the only
        # waits are the ones this origin makes on purpose.
        head = ("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                % (kind, len(body))).encode("ascii")
        self.wfile.write(head + body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main():
    Handler.folder = sys.argv[1]
    Handler.delay = (float(sys.argv[3]) if len(sys.argv) > 3 else 30.0) / 1000.0
    Server(("127.0.0.1", int(sys.argv[2])), Handler).serve_forever()


if __name__ == "__main__":
    main()
