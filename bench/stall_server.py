#!/usr/bin/env python3
"""A loopback update server for bench/window_bench.sh that lets one query wait.

    stall_server.py PORT MODE LOG

MODE "connect": the port accepts connections (the kernel's backlog) and never
answers anything. MODE "check": the login queries are answered at once (base
URL http://127.0.0.1:PORT/base, session id S1, one game), and the file groups
query is never answered. Each request line goes to LOG as it arrives.
"""

import http.server
import socket
import sys
import threading
import time

ANSWERS = {
    "/download_update/get_sslurl.php": None,  # filled in with the base URL
    "/base/get_sid.php": "S1\r\n",
    "/base/get_select_games.php": "g1,First Game",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, with_body):
        with open(self.server.log, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")
        path = self.path.split("?", 1)[0]
        if path not in ANSWERS:
            # The query that waits: hold the connection until the end.
            while True:
                time.sleep(3600)
        body = ANSWERS[path] or f"http://127.0.0.1:{self.server.server_port}/base\r\n"
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if with_body:
            self.wfile.write(data)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


def main():
    port, mode, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if mode == "connect":
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(16)
        print("ready", flush=True)
        threading.Event().wait()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.log = log
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
