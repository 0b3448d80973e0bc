#!/usr/bin/env python3
"""A small DNS server on UDP for the page-load benchmark.

  nameserver.py --address 127.53.0.1 --delay-ms 25 --log queries.log NAME...

Answers an A query for one of NAME (any letter case) with 127.0.0.1 and a TTL
of 300 s, an AAAA query for one of them with no records (so that nobody waits
for an IPv6 answer), anything else with "no such name". Each answer leaves
after --delay-ms, without holding up the queries behind it. Every query is
appended to the log as one line (the type and the name), so that the number
of queries is the number of lines. Prints READY once bound; runs until
stopped (TERM) or until --lifetime seconds have passed.
"""

import argparse
import heapq
import select
import signal
import socket
import struct
import sys
import time

TYPE_A = 1
TYPE_AAAA = 28
TTL = 300


def parse_question(packet):
    """The query's id, flags, name (lower case), type and the question bytes."""
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if qdcount != 1 or flags & 0x8000:
        return None
    labels = []
    pos = 12
    while True:
        if pos >= len(packet):
            return None
        length = packet[pos]
        pos += 1
        if length == 0:
            break
        if length & 0xC0 or pos + length > len(packet):
            return None
        labels.append(packet[pos:pos + length].decode("ascii", "replace"))
        pos += length
    if pos + 4 > len(packet):
        return None
    qtype, _qclass = struct.unpack("!HH", packet[pos:pos + 4])
    question = packet[12:pos + 4]
    return ident, flags, ".".join(labels).lower(), qtype, question


def answer(packet, names):
    parsed = parse_question(packet)
    if parsed is None:
        return None, None
    ident, flags, name, qtype, question = parsed
    known = name in names
    rcode = 0 if known else 3
    records = b""
    count = 0
    if known and qtype == TYPE_A:
        # A pointer to the name in the question, type A, class IN, TTL, 4 bytes.
        records = struct.pack("!HHHIH", 0xC00C, TYPE_A, 1, TTL, 4) + socket.inet_aton("127.0.0.1")
        count = 1
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0400 | 0x0080 | rcode  # QR, RD, AA, RA
    head = struct.pack("!HHHHHH", ident, reply_flags, 1, count, 0, 0)
    return head + question + records, "%s %s" % ({TYPE_A: "A", TYPE_AAAA: "AAAA"}.get(qtype, qtype), name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=3600)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()
    names = {n.lower().rstrip(".") for n in args.names}

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    sock.setblocking(False)
    log = open(args.log, "a", buffering=1)
    print("READY", flush=True)

    end = time.monotonic() + args.lifetime
    delay = args.delay_ms / 1000.0
    pending = []  # (due, sequence, reply, peer)
    sequence = 0
    while True:
        now = time.monotonic()
        if now >= end:
            return
        timeout = end - now
        if pending:
            timeout = min(timeout, max(0.0, pending[0][0] - now))
        ready, _, _ = select.select([sock], [], [], timeout)
        if ready:
            while True:
                try:
                    packet, peer = sock.recvfrom(4096)
                except BlockingIOError:
                    break
                reply, line = answer(packet, names)
                if reply is None:
                    continue
                log.write(line + "\n")
                heapq.heappush(pending, (time.monotonic() + delay, sequence, reply, peer))
                sequence += 1
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, reply, peer = heapq.heappop(pending)
            try:
                sock.sendto(reply, peer)
            except OSError:
                pass


if __name__ == "__main__":
    main()
