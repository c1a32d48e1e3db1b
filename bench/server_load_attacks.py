#!/usr/bin/env python3
"""What one client can do to the update server, measured (bench/server_load.sh
runs it; not a test). Against a running server (the PID, its plain HTTP
bootstrap port and its HTTPS base port):

  slowloris  500 connections held open meanwhile: a third trickle a header
             line every second, a third sit idle on plain TCP, a third sit
             idle on the TLS port; normal requests on fresh connections,
             plain and HTTPS in turn, are timed meanwhile for 3.5 s (within the
             server's default time-outs, so that the slow connections stay
             open throughout): p50 and p99 in ms of each kind, over about a
             thousand requests each. The same, alone, for comparison.
  headers    four connections each send a 51 MB header block at once: the
             growth of the server's peak resident memory (VmHWM) in MiB.
  bodies     four connections each send a 300 MB POST body, and four a 300 MB
             body on GET: the growth of the peak resident memory in MiB.

  server_load_attacks.py PID BOOTSTRAP_PORT BASE_PORT
"""
import socket
import ssl
import statistics
import sys
import threading
import time

PID, PLAIN, TLS = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
GET = b"GET /download_update/get_sslurl.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"


# Made once: a context of its own for each request would load the system's
# certificates each time, some 20 ms of the client's that the timings would
# count as the server's.
CLIENT_TLS = ssl.create_default_context()
CLIENT_TLS.check_hostname = False
CLIENT_TLS.verify_mode = ssl.CERT_NONE


def peak_kib():
    with open(f"/proc/{PID}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def timed_request(tls):
    started = time.monotonic()
    raw = socket.create_connection(("127.0.0.1", TLS if tls else PLAIN), timeout=10)
    if tls:
        raw = CLIENT_TLS.wrap_socket(raw, server_hostname="localhost")
    raw.sendall(GET.replace(b"/download_update/get_sslurl.php", b"/get_sid.php?game=velmora&lang=ja")
                if tls else GET)
    answer = b""
    while True:
        chunk = raw.recv(4096)
        if not chunk:
            break
        answer += chunk
    raw.close()
    if not answer.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(f"no answer: {answer[:60]!r}")
    return (time.monotonic() - started) * 1000


def slowloris():
    stop = threading.Event()
    held = []
    for i in range(500):
        port = TLS if i % 3 == 2 else PLAIN
        conn = socket.create_connection(("127.0.0.1", port))
        if i % 3 == 0:
            conn.sendall(b"GET /download_update/get_sslurl.php HTTP/1.1\r\n")
        held.append((i, conn))

    def trickle():
        n = 0
        while not stop.wait(1.0):
            n += 1
            for i, conn in held:
                if i % 3 == 0:
                    try:
                        conn.sendall(b"X-Slow-%d: 1\r\n" % n)
                    except OSError:
                        pass

    thread = threading.Thread(target=trickle)
    thread.start()
    time.sleep(0.5)
    times = timed_requests()
    stop.set()
    thread.join()
    for _, conn in held:
        conn.close()
    return times


def flood(first, chunk, total):
    def send():
        try:
            conn = socket.create_connection(("127.0.0.1", PLAIN))
            conn.sendall(first)
            sent = 0
            while sent < total:
                conn.sendall(chunk)
                sent += len(chunk)
        except OSError:
            pass  # refused and closed, as it should be

    threads = [threading.Thread(target=send) for _ in range(4)]
    before = peak_kib()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(0.2)
    return (peak_kib() - before) / 1024


# Normal requests, plain and over TLS in turn, for `seconds` (a p99 wants
# hundreds of each: over a few dozen it is the one slowest request).
def timed_requests(seconds=3.5):
    times = {False: [], True: []}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for tls in (False, True):
            times[tls].append(timed_request(tls))
    return times


def summary(times):
    parts = []
    for tls, label in ((False, "HTTP"), (True, "HTTPS")):
        each = sorted(times[tls])
        p99 = each[max(0, int(len(each) * 0.99) - 1)]
        parts.append(f"{label} p50 {statistics.median(each):.1f} ms, p99 {p99:.1f} ms "
                     f"({len(each)} requests)")
    return "; ".join(parts)


def main():
    print(f"alone: a normal request with no slow connections: {summary(timed_requests())}")
    print(f"slowloris: 500 slow connections held; a normal request meanwhile: "
          f"{summary(slowloris())}")
    line = b"X-Filler: " + b"a" * 88 + b"\r\n"
    grown = flood(b"GET /download_update/get_sslurl.php HTTP/1.1\r\n", line * 1000, 51 << 20)
    print(f"headers: four 51 MB header blocks at once: peak resident memory +{grown:.1f} MiB")
    body = b"x" * (1 << 20)
    grown = flood(b"POST /get_sid.php HTTP/1.1\r\nContent-Length: 314572800\r\n\r\n", body, 300 << 20)
    print(f"bodies: four 300 MB POST bodies at once: peak resident memory +{grown:.1f} MiB")
    grown = flood(b"GET /get_sid.php HTTP/1.1\r\nContent-Length: 314572800\r\n\r\n", body, 300 << 20)
    print(f"bodies: four 300 MB bodies on GET at once: peak resident memory +{grown:.1f} MiB")


main()
