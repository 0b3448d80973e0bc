#!/usr/bin/env python3
"""Idle-connection scale test for an HTTP proxy on loopback.

Opens up to COUNT connections to the proxy, each sending only the first half
of a request line and then nothing more, so the proxy has to hold every one of
them. While they are held, one normal request is sent through the proxy on a
fresh connection and must complete. Then the proxy's resident size and thread
count are read from /proc, every connection is closed, and one line is
printed:

  IDLE held=N opened=M normal=ok|fail normal_ms=T rss_kib=R threads=K

where N counts the connections established on the proxy's side and still
open, and M those the client saw connect.

Every wait is bounded: opening stops at the deadline, the normal request has
its own time-out, and the script ends by itself.
"""

import argparse
import errno
import resource
import selectors
import socket
import sys
import time


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def proc_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                name, _, value = line.partition(":")
                fields[name] = value.split()[0] if value.split() else ""
    except OSError:
        pass
    return fields


def open_idle(port, count, half_line, deadline, batch):
    """Connects in batches; returns the sockets that connected and sent."""
    selector = selectors.DefaultSelector()
    pending = {}
    held = []
    started = 0
    while (started < count or pending) and time.monotonic() < deadline:
        while started < count and len(pending) < batch:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            result = sock.connect_ex(("127.0.0.1", port))
            started += 1
            if result not in (0, errno.EINPROGRESS):
                sock.close()
                continue
            pending[sock.fileno()] = sock
            selector.register(sock, selectors.EVENT_WRITE)
        for key, _ in selector.select(timeout=0.5):
            sock = pending.pop(key.fd)
            selector.unregister(sock)
            if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                sock.close()
                continue
            try:
                sock.send(half_line)
                held.append(sock)
            except OSError:
                sock.close()
    for sock in pending.values():
        selector.unregister(sock)
        sock.close()
    selector.close()
    return held


def still_open(sockets):
    """Sockets the proxy has not closed (nothing readable, no hang-up)."""
    selector = selectors.DefaultSelector()
    for sock in sockets:
        selector.register(sock, selectors.EVENT_READ)
    closed = {key.fd for key, _ in selector.select(timeout=0.2)}
    selector.close()
    return [sock for sock in sockets if sock.fileno() not in closed]


def established_at(port):
    """Server-side established TCP connections on the port: the ones the
    kernel completed, whether or not the proxy has accepted them yet."""
    count = 0
    try:
        with open("/proc/net/tcp") as table:
            next(table)
            for row in table:
                fields = row.split()
                if fields[3] == "01" and int(fields[1].split(":")[1], 16) == port:
                    count += 1
    except OSError:
        pass
    return count


def settle(port, wanted, seconds):
    """Waits until the proxy's side stops gaining connections (or has them all)."""
    deadline = time.monotonic() + seconds
    last, still = -1, 0
    while time.monotonic() < deadline:
        now = established_at(port)
        if now >= wanted:
            return now
        still = still + 1 if now == last else 0
        if still >= 8:
            return now
        last = now
        time.sleep(0.5)
    return established_at(port)


def normal_request(port, request, timeout):
    begin = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
            sock.sendall(request)
            answer = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return False, (time.monotonic() - begin) * 1000
    ok = answer.startswith(b"HTTP/1.") and b" 200 " in answer.split(b"\r\n", 1)[0]
    return ok, (time.monotonic() - begin) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True, help="the proxy's port")
    parser.add_argument("--pid", type=int, required=True, help="the proxy's process id")
    parser.add_argument("--url", required=True, help="absolute URL of a small body")
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--seconds", type=float, default=90, help="time allowed for opening")
    parser.add_argument("--batch", type=int, default=200, help="connects in flight at once")
    args = parser.parse_args()

    limit = raise_descriptor_limit(args.count + 64)
    count = min(args.count, limit - 64)
    authority = args.url.split("/")[2]
    line = f"GET {args.url} HTTP/1.1".encode()
    half_line = line[: len(line) // 2]
    request = (f"GET {args.url} HTTP/1.1\r\nHost: {authority}\r\n"
               "Connection: close\r\n\r\n").encode()

    held = open_idle(args.port, count, half_line, time.monotonic() + args.seconds, args.batch)
    # A client's connect completes before the proxy has accepted it (its
    # acknowledgement waits while the listen queue is full): count the
    # connections the proxy's side has, once that number stops growing.
    server_side = settle(args.port, len(held), 30)
    held = still_open(held)
    ok, elapsed_ms = normal_request(args.port, request, timeout=10)
    status = proc_status(args.pid)
    print(f"IDLE held={min(len(held), server_side)} opened={len(held)} normal={'ok' if ok else 'fail'} normal_ms={elapsed_ms:.1f} "
          f"rss_kib={status.get('VmRSS', '0')} threads={status.get('Threads', '0')}")
    for sock in held:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
