-- The updater's requests for wrk, one session after another on each thread:
-- the session query, then the game list and the file groups with the session
-- id from its answer. BENCH_MODE=updater sends a HEAD before each GET, as the
-- updater probes, each request on a connection of its own ("Connection:
-- close"); wrk cannot time a HEAD (it waits for the body that the
-- Content-Length announces), so the HEADs are counted here and the timings
-- are those of the GETs. BENCH_MODE=keep-alive sends the GETs alone on
-- kept-alive connections. BENCH_MODE=sessions sends only the session query.
-- Each login comes from an address of its own, named in X-Forwarded-For
-- (the server trusts 127.0.0.1 as a balancer), as players come: from one
-- address, the cap of sessions per address would evict sessions in use.
local mode = os.getenv("BENCH_MODE") or "updater"
local queries = {
  "/get_sid.php?game=velmora&lang=ja",
  "/get_select_games.php?sid=%s",
  "/get_necessary_files.php?sid=%s&game=velmora",
}
if mode == "sessions" then queries = { queries[1] } end

local steps = {}
for _, query in ipairs(queries) do
  if mode == "updater" then table.insert(steps, { "HEAD", query }) end
  table.insert(steps, { "GET", query })
end
local headers = {}
if mode == "updater" then headers["Connection"] = "close" end

local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

step = 0
heads = 0
bad = 0
local sid = "none"
local logins = 0

function request()
  step = step % #steps + 1
  local method, query = steps[step][1], steps[step][2]
  if method == "HEAD" then heads = heads + 1 end
  if step == 1 then
    logins = logins + 1
    headers["X-Forwarded-For"] = string.format("10.%d.%d.%d", id % 256,
      math.floor(logins / 256) % 256, logins % 256)
  end
  return wrk.format(method, string.format(query, sid), headers)
end

function response(status, _, body)
  local id = body:match("^\239\187\191(%x+)$")
  if id and #id == 32 then
    sid = id
  elseif body == "\239\187\191False" or status ~= 200 then
    bad = bad + 1
  end
end

function done(summary, latency, _)
  local head_count, bad_count = 0, 0
  for _, thread in ipairs(threads) do
    head_count = head_count + thread:get("heads")
    bad_count = bad_count + thread:get("bad")
  end
  io.write(string.format("result requests=%d heads=%d seconds=%.3f p50=%d p99=%d bad=%d\n",
    summary.requests, head_count, summary.duration / 1e6, latency:percentile(50),
    latency:percentile(99), bad_count))
end
