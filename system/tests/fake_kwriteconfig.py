#!/usr/bin/python3
# Stands in for kwriteconfig6: records its arguments (one JSON list a line in
# the file named by the first line below) and writes one key of one group.
import json, sys
LOG = "@LOG@"
args = sys.argv[1:]
with open(LOG, "a") as log:
    log.write(json.dumps(args) + "\n")
opts, rest, i = {}, [], 0
while i < len(args):
    if args[i] in ("--file", "--group", "--key", "--type"):
        opts[args[i]] = args[i + 1]
        i += 2
    else:
        rest.append(args[i])
        i += 1
path, header, key = opts["--file"], "[" + opts["--group"] + "]", opts["--key"]
try:
    lines = open(path).read().splitlines()
except FileNotFoundError:
    lines = []
if header not in lines:
    lines.append(header)
start = lines.index(header) + 1
end = start
while end < len(lines) and not lines[end].startswith("["):
    end += 1
group = [l for l in lines[start:end] if l.split("=", 1)[0] != key]
if "--delete" not in rest:
    value = rest[0].replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
    if value.startswith(" "):
        value = "\\s" + value[1:]
    if value.endswith(" "):
        value = value[:-1] + "\\s"
    group.append(key + "=" + value)
lines[start:end] = group
open(path, "w").write("\n".join(lines) + "\n")
