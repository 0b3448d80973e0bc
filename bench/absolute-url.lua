-- wrk script: one exchange per connection, as a browser sends it to a proxy.
-- The request line carries the absolute URL given after "--"; the Host line
-- names the origin, and "Connection: close" makes wrk open a new connection
-- for every request. The same request goes to the origin directly (an HTTP/1.1
-- server must accept an absolute URL) and to each proxy.
--
--   wrk -c 50 -d 10s -s absolute-url.lua http://127.0.0.1:PROXY/ -- http://127.0.0.1:ORIGIN/1k.html

local request_text

function init(args)
  local url = args[1]
  local authority = url:match("^%a+://([^/]+)")
  request_text = wrk.format("GET", url, { ["Host"] = authority, ["Connection"] = "close" })
end

function request()
  return request_text
end

-- One machine-readable line for bench/run; latencies in microseconds.
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d p50_us=%d p99_us=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
