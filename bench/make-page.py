#!/usr/bin/env python3
"""Writes the page of the page-load benchmark into a folder.

  make-page.py FOLDER PORT HOST0 HOST1 HOST2 HOST3

FOLDER/page/index.html, on HOST0, names 100 images (PNG, 1 to 24 KiB of
noise, which does not compress) and 4 scripts, spread evenly over the four
hosts, all on PORT. Once the page has loaded, a script writes
"LOADMS <ms> FAILED <n> SCRIPTS <n>" into the page: the navigation's
loadEventStart, the images that failed and the scripts that ran.
"""

import os
import random
import struct
import sys
import zlib


def png(width, height, rng):
    def chunk(kind, data):
        return (struct.pack("!I", len(data)) + kind + data +
                struct.pack("!I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rng.getrandbits(8) for _ in range(width * 3))
                    for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack("!IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


def main():
    folder, port, hosts = sys.argv[1], sys.argv[2], sys.argv[3:7]
    page = os.path.join(folder, "page")
    os.makedirs(page, exist_ok=True)
    rng = random.Random(20)
    images = []
    for i in range(100):
        height = 8 + (i * 37) % 160  # 1 to 24 KiB at 48 pixels wide
        with open(os.path.join(page, "i%d.png" % i), "wb") as f:
            f.write(png(48, height, rng))
        images.append('<img src="http://%s:%s/page/i%d.png" onerror="failed++">'
                      % (hosts[i % 4], port, i))
    scripts = []
    for i in range(4):
        with open(os.path.join(page, "s%d.js" % i), "w") as f:
            f.write("scriptsRun++;\n/* %s */\n" % ("x" * 2000 * (i + 1)))
        scripts.append('<script src="http://%s:%s/page/s%d.js"></script>' % (hosts[i], port, i))
    with open(os.path.join(page, "index.html"), "w") as f:
        f.write("""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>page load</title>
<script>
var failed = 0, scriptsRun = 0;
window.addEventListener("load", function () {
  var t = performance.getEntriesByType("navigation")[0];
  document.getElementById("result").textContent =
      "LOADMS " + Math.round(t.loadEventStart) + " FAILED " + failed + " SCRIPTS " + scriptsRun;
});
</script>
%s
</head><body><p id="result">pending</p>
%s
</body></html>
""" % ("\n".join(scripts), "\n".join(images)))


if __name__ == "__main__":
    main()
