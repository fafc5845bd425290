#!/usr/bin/env python3
"""Requests per second of the mivo HTTP server beside python3's http.server,
both serving the same small file on loopback to the same load: --clients
concurrent clients, each making --requests requests, one per connection.

    python3 bench/http_server.py [--mivo build/mivo] [--clients 10] [--requests 200]
"""
import argparse
import concurrent.futures
import http.client
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start(cmd, cwd, port_of):
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    port = port_of(p.stdout.readline().decode())
    # Drain the rest: a server whose log fills the pipe stops answering.
    threading.Thread(target=p.stdout.read, daemon=True).start()
    return p, port


def load(port, clients, requests, expected):
    def client(_):
        for _ in range(requests):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("GET", "/page.html")
            body = c.getresponse().read()
            c.close()
            if body != expected:
                sys.exit("wrong answer from port %d" % port)
        return requests

    start = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        total = sum(pool.map(client, range(clients)))
    return total / (time.perf_counter() - start)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", default=os.path.join(HERE, "..", "build", "mivo"))
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--requests", type=int, default=200)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        page = b"<p>" + b"hello " * 100 + b"</p>\n"
        with open(os.path.join(work, "page.html"), "wb") as f:
            f.write(page)
        exe = os.path.join(work, "http_server")
        subprocess.run([os.path.abspath(a.mivo), "build", os.path.join(HERE, "http_server.mvo"), "-o", exe],
                       check=True, stdout=subprocess.DEVNULL)
        servers = [
            ("mivo", [exe, work], lambda line: int(line.split()[-1])),
            ("python3 http.server", [sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"],
             lambda line: int(line.split()[line.split().index("port") + 1])),
        ]
        results = []
        for name, cmd, port_of in servers:
            proc, port = start(cmd, work, port_of)
            try:
                load(port, 2, 10, page)
                results.append((name, load(port, a.clients, a.requests, page)))
            finally:
                proc.kill()
                proc.wait()
        print("%d clients x %d requests of a %d-byte file" % (a.clients, a.requests, len(page)))
        for name, rate in results:
            print("  %-22s %8.0f requests/s" % (name, rate))
        print("  ratio mivo / python    %8.2f" % (results[0][1] / results[1][1]))


if __name__ == "__main__":
    main()
