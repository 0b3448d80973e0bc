"""The real browser host behind a relay that notes which URLs the browser
reported: the test's way to see that a report crossed the native port even
when the program lists its URL from the proxy first.

Run by the browser in the host's place (a host manifest names a small script
that runs this file with the real host's path and a log file). It starts the
host with the browser's arguments, copies every frame from its standard
input to the host's, and appends one JSON line per report to the log: the
URL and whether the report carried a cookie (never the cookie itself). The
host's standard output goes to the browser unchanged.
"""

import json
import struct
import subprocess
import sys


def _read_exactly(stream, size):
    data = b""
    while len(data) < size:
        chunk = stream.read(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    host, log_path, browser_args = sys.argv[1], sys.argv[2], sys.argv[3:]
    relayed = subprocess.Popen([host] + browser_args, stdin=subprocess.PIPE)
    source = sys.stdin.buffer
    with open(log_path, "a") as log:
        while True:
            head = _read_exactly(source, 4)
            if head is None:
                break
            body = _read_exactly(source, struct.unpack("=I", head)[0])
            if body is None:
                break
            try:
                message = json.loads(body)
                log.write(json.dumps({"url": message.get("url"),
                                      "cookie": "cookie" in message}) + "\n")
                log.flush()
            except (ValueError, AttributeError):
                pass
            try:
                relayed.stdin.write(head + body)
                relayed.stdin.flush()
            except BrokenPipeError:
                break
    relayed.stdin.close()
    return relayed.wait()


if __name__ == "__main__":
    sys.exit(main())
