#!/usr/bin/env python3
"""Network tests on loopback, for the ELF natively and the PE under wine.

The client program talks to tests/net/fixture_server.py and to python's own
http.server; the mivo server (tests/net/server.mvo) is hit by curl, by 20
concurrent clients making 1,000 requests, and by hostile input, and must
answer each and go on serving. Every server is started here on a port the
system picks and stopped by its process id.
"""
import argparse
import concurrent.futures
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import support

HERE = os.path.dirname(os.path.abspath(__file__))
NET = os.path.join(HERE, "net")
EXAMPLES = os.path.join(os.path.dirname(HERE), "examples")
TIMEOUT = 60


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def environment():
    env = dict(os.environ)
    env.pop("LANG", None)
    env["WINEDEBUG"] = "-all"
    return env


def build(mivo, source, exe):
    p = subprocess.run([mivo, "build", source, "-o", exe], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, env=environment(), timeout=TIMEOUT)
    check(p.returncode == 0, "build of %s failed:\n%s" % (source, p.stdout.decode()))


def command(exe, wine):
    return [wine, exe] if exe.endswith(".exe") else [exe]


class Server:
    """A process whose first line of output is the port it listens on."""

    def __init__(self, cmd, cwd, port_of_line=lambda line: int(line.split()[-1])):
        self.proc = subprocess.Popen(cmd, cwd=cwd, env=environment(), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = [None]
        reader = threading.Thread(target=lambda: line.__setitem__(0, self.proc.stdout.readline()))
        reader.start()
        reader.join(TIMEOUT)
        if not line[0]:
            self.stop()
            raise Failure("%s did not say its port" % cmd)
        self.port = port_of_line(line[0].decode())
        # The rest of the output is collected as it comes: a server whose
        # log fills the pipe would stop answering.
        self.output = []
        self.drain = threading.Thread(target=lambda: self.output.append(self.proc.stdout.read()))
        self.drain.start()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.drain.join(TIMEOUT)
        return b"".join(self.output).decode(errors="replace")


def python_static_port(line):
    # "Serving HTTP on 127.0.0.1 port N (http://...) ..."
    words = line.split()
    return int(words[words.index("port") + 1])


# ---------------------------------------------------------------- client


def test_client(mivo, wine, target, work):
    exe = os.path.join(work, "client" + (".exe" if target == "windows" else ""))
    build(mivo, os.path.join(NET, "client.mvo"), exe)
    fixture = Server([sys.executable, os.path.join(NET, "fixture_server.py")], NET)
    static = Server([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"],
                    os.path.join(NET, "public"), python_static_port)
    try:
        base = "http://127.0.0.1:%d" % fixture.port
        files = "http://127.0.0.1:%d" % static.port
        p = subprocess.run(command(exe, wine) + [base, files], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=environment(), timeout=TIMEOUT)
    finally:
        fixture.stop()
        static.stop()
    out = p.stdout.decode().replace("\r\n", "\n").replace(base, "BASE")
    with open(os.path.join(NET, "client.out")) as f:
        expected = f.read()
    check(out == expected, "client output differs:\n--- expected\n%s--- got\n%s" % (expected, out))
    check(p.returncode == 0, "client exit status %d" % p.returncode)


def make_certificate(work):
    """A self-signed certificate for localhost, made here with openssl."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
    return cert, key


def test_tls(mivo, wine, target, work):
    exe = os.path.join(work, "tls" + (".exe" if target == "windows" else ""))
    build(mivo, os.path.join(NET, "tls.mvo"), exe)
    cert, key = make_certificate(work)
    fixture = Server([sys.executable, os.path.join(NET, "fixture_server.py"), cert, key], NET)
    try:
        base = "https://localhost:%d" % fixture.port
        p = subprocess.run(command(exe, wine) + [base, "cert.pem"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=environment(), timeout=TIMEOUT)
    finally:
        fixture.stop()
    out = p.stdout.decode().replace("\r\n", "\n").replace(base, "BASE")
    with open(os.path.join(NET, "tls.out")) as f:
        expected = f.read()
    check(out == expected, "tls output differs:\n--- expected\n%s--- got\n%s" % (expected, out))
    check(p.returncode == 0, "tls exit status %d" % p.returncode)


# ---------------------------------------------------------------- server


def request(port, method, path, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read().decode(errors="replace")
    finally:
        c.close()


def raw(port, data, shut=True):
    """Sends raw bytes and gives what came back ("" when the server refused
    by closing or resetting the connection)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    got = b""
    try:
        try:
            s.sendall(data)
            if shut:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    finally:
        s.close()
    return got.decode(errors="replace")


def curl(*args):
    p = subprocess.run(["curl", "-s", "-S", "--max-time", "20"] + list(args),
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return p.stdout.decode(errors="replace")


def still_serving(port, after):
    status, _, body = request(port, "GET", "/hello/again")
    check(status == 200 and body == "hello, again", "no answer after %s: %d %r" % (after, status, body))


def served_folder(work):
    """public/ with a few files (one of 8 MiB), beside a secret that a link
    inside points to."""
    root = os.path.join(work, "site")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "public", "docs"))
    with open(os.path.join(root, "public", "index.html"), "w") as f:
        f.write("<p>home</p>\n")
    with open(os.path.join(root, "public", "docs", "a.txt"), "w") as f:
        f.write("file a\n")
    with open(os.path.join(root, "public", "big.bin"), "wb") as f:
        f.write(b"0123456789abcdef" * (1 << 19))
    with open(os.path.join(root, "secret.txt"), "w") as f:
        f.write("the secret\n")
    os.symlink(os.path.join("..", "secret.txt"), os.path.join(root, "public", "leak.txt"))
    return root


def check_routes(port):
    u = "http://127.0.0.1:%d" % port
    check(curl(u + "/hello/World") == "hello, World", "route with a parameter")
    check(curl(u + "/hello/Ani%20Budi?greeting=Halo+lagi") == "Halo lagi, Ani Budi", "query and decoding")
    echoed = json.loads(curl("-H", "Content-Type: application/json", "-d", '{"a": [1, 2]}', u + "/echo"))
    check(echoed == {"method": "POST", "length": 13, "json": {"a": [1, 2]}}, "json body: %r" % echoed)
    echoed = json.loads(curl("-X", "PUT", "-d", "name=Ani+B&x=%3D", u + "/echo"))
    check(echoed == {"method": "PUT", "length": 16, "form name": "Ani B", "form x": "="}, "form body: %r" % echoed)
    check(curl(u + "/lists/todo/items/7") == "item 7 of todo", "two parameters")
    head = curl("-i", "-d", "{}", u + "/echo")
    check("X-Echo: yes" in head and "Content-Type: application/json" in head, "headers: %r" % head)
    for method, path, status in [("GET", "/nowhere", 404), ("GET", "/echo", 405), ("DELETE", "/hello/x", 405),
                                 ("GET", "/fail", 500), ("GET", "/files/docs/a.txt", 200),
                                 ("GET", "/files/", 200), ("GET", "/files/docs/missing", 404),
                                 ("POST", "/files/docs/a.txt", 405)]:
        got, headers, body = request(port, method, path)
        check(got == status, "%s %s gave %d, expected %d" % (method, path, got, status))
    check(request(port, "GET", "/files/docs/a.txt")[2] == "file a\n", "static file")
    check(request(port, "GET", "/files/")[2] == "<p>home</p>\n", "index.html")
    status, headers, body = request(port, "HEAD", "/files/docs/a.txt")
    check(status == 200 and body == "" and headers.get("content-length") == "7", "HEAD")
    still_serving(port, "the route checks")


def check_load(port):
    """1,000 requests from 20 concurrent clients, every answer checked."""
    def client(k):
        done = 0
        for i in range(50):
            if i % 2:
                status, _, body = request(port, "GET", "/hello/c%d?greeting=n%d" % (k, i))
                ok = status == 200 and body == "n%d, c%d" % (i, k)
            else:
                payload = json.dumps({"k": k, "i": i})
                status, _, body = request(port, "POST", "/echo", payload, {"Content-Type": "application/json"})
                ok = status == 200 and json.loads(body)["json"] == {"k": k, "i": i}
            check(ok, "client %d request %d: %d %r" % (k, i, status, body))
            done += 1
        return done

    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        total = sum(pool.map(client, range(20)))
    check(total == 1000, "%d of 1000 requests answered" % total)


def check_hostile(port):
    refused = lambda answer, codes: answer == "" or any(answer.startswith("HTTP/1.1 %d" % c) for c in codes)
    cases = [
        ("garbage bytes", b"\x00\xff\x13garbage\r\n\r\n", [400]),
        ("no version", b"GET /hello/x\r\n\r\n", [400]),
        ("a bad header", b"GET /hello/x HTTP/1.1\r\nno colon here\r\n\r\n", [400]),
        ("a 1 MB header line", b"GET /hello/x HTTP/1.1\r\nX-Big: " + b"a" * 1000000 + b"\r\n\r\n", [431]),
        ("a 1 MB request line", b"GET /" + b"a" * 1000000 + b" HTTP/1.1\r\n\r\n", [414]),
        ("a truncated body", b"POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly ten b", [400]),
        ("a body over the limit", b"POST /echo HTTP/1.1\r\nContent-Length: 200000\r\n\r\n", [413]),
        ("a bad length", b"POST /echo HTTP/1.1\r\nContent-Length: -5\r\n\r\n", [400]),
        ("two lengths", b"POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", [400]),
        ("a chunked request", b"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", [501]),
        ("dot segments", b"GET /files/../../../../etc/passwd HTTP/1.1\r\n\r\n", [404]),
        ("encoded dot segments", b"GET /files/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", [404]),
        ("an encoded slash", b"GET /files/..%2f..%2f..%2fetc%2fpasswd HTTP/1.1\r\n\r\n", [404]),
        ("a backslash", b"GET /files/..%5c..%5csecret.txt HTTP/1.1\r\n\r\n", [404]),
        ("outside the root", b"GET /../../etc/passwd HTTP/1.1\r\n\r\n", [404]),
        ("an encoded root escape", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", [404]),
        ("a link leaving the folder", b"GET /files/leak.txt HTTP/1.1\r\n\r\n", [404]),
    ]
    for what, data, codes in cases:
        answer = raw(port, data)
        check(refused(answer, codes), "%s: %r" % (what, answer[:200]))
        check("root:" not in answer and "the secret" not in answer, "%s leaked a file" % what)
        still_serving(port, what)

    # A slow client that never finishes does not hold up the others, and is
    # answered 408 once its time is up.
    slow = socket.create_connection(("127.0.0.1", port), timeout=20)
    slow.sendall(b"GET /hello/slow HTTP/1.1\r\nHost: x\r\n")
    still_serving(port, "a slow client started")
    got = b""
    while True:
        chunk = slow.recv(4096)
        if not chunk:
            break
        got += chunk
    slow.close()
    check(got.startswith(b"HTTP/1.1 408"), "slow client: %r" % got[:100])
    still_serving(port, "a slow client")

    # A client that asks for a big file and reads none of it is dropped in
    # time: the server goes on.
    reader = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    reader.settimeout(20)
    reader.connect(("127.0.0.1", port))
    reader.sendall(b"GET /files/big.bin HTTP/1.1\r\n\r\n")
    still_serving(port, "a client that does not read")
    reader.close()
    status, _, body = request(port, "GET", "/files/big.bin")
    check(status == 200 and len(body) == 8 << 20, "the big file: %d, %d bytes" % (status, len(body)))

    # 30 idle connections fill the server (its maxClients): one more is
    # refused with 503 at once, and once they go it serves again.
    idle = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(30)]
    try:
        answer = raw(port, b"GET /hello/x HTTP/1.1\r\n\r\n")
        check(answer.startswith("HTTP/1.1 503"), "a client over the limit: %r" % answer[:100])
    finally:
        for s in idle:
            s.close()
    # The server learns of the closed ones as it reads them; until then a
    # new client may still be over the limit.
    for _ in range(100):
        status, _, _ = request(port, "GET", "/hello/again")
        if status != 503:
            break
        time.sleep(0.05)
    still_serving(port, "the idle clients left")


def test_server(mivo, wine, target, work):
    suffix = ".exe" if target == "windows" else ""
    exe = os.path.join(work, "server" + suffix)
    build(mivo, os.path.join(NET, "server.mvo"), exe)
    get = os.path.join(work, "get" + suffix)
    build(mivo, os.path.join(NET, "get.mvo"), get)
    site = served_folder(work)
    # "listening on PORT and PORT6": the same server on 127.0.0.1 and ::1
    server = Server(command(exe, wine) + ["public", "5"], site,
                    lambda line: (int(line.split()[2]), int(line.split()[4])))
    server.port, port6 = server.port
    try:
        check(curl("http://[::1]:%d/hello/six" % port6) == "hello, six", "a request over IPv6")
        p = subprocess.run(command(get, wine) + ["http://[::1]:%d/hello/mivo" % port6], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=environment(), timeout=TIMEOUT)
        check(p.stdout.decode().strip() == "200 hello, mivo", "the mivo client over IPv6: %r" % p.stdout)
        check_routes(server.port)
        check_load(server.port)
        check_hostile(server.port)
        status, _, body = request(server.port, "POST", "/stop")
        check(status == 200 and body == "stopping", "stop: %d %r" % (status, body))
        server.proc.wait(TIMEOUT)
        check(server.proc.returncode == 0, "stopped server exit status %s" % server.proc.returncode)
    finally:
        out = server.stop()
    out = out.replace("\r\n", "\n")
    check(out.endswith("stopped\n"), "server did not stop cleanly:\n" + out)
    check("/fail" in out, "a failing handler is not reported:\n" + out)


# ---------------------------------------------------------------- examples


def test_examples(mivo, wine, target, work):
    """The to-do server of examples/, filled over its API, read back by the
    example client as a table."""
    suffix = ".exe" if target == "windows" else ""
    server_exe = os.path.join(work, "todo_server" + suffix)
    client_exe = os.path.join(work, "todo_client" + suffix)
    build(mivo, os.path.join(EXAMPLES, "todo_server.mvo"), server_exe)
    build(mivo, os.path.join(EXAMPLES, "todo_client.mvo"), client_exe)
    server = Server(command(server_exe, wine) + ["0"], work, lambda line: int(line.rsplit(":", 1)[1]))
    try:
        port = server.port
        for title in ["buy rice", "write \"tests\"", "call Budi"]:
            status, _, body = request(port, "POST", "/todos", json.dumps({"title": title}))
            check(status == 201 and json.loads(body)["title"] == title, "add: %d %r" % (status, body))
        check(request(port, "PUT", "/todos/2", '{"done": true}')[0] == 200, "change")
        check(request(port, "DELETE", "/todos/3")[0] == 204, "delete")
        check(request(port, "GET", "/todos/3")[0] == 404, "deleted item")
        check(request(port, "POST", "/todos", "not json")[0] == 400, "bad body")
        p = subprocess.run(command(client_exe, wine) + ["http://127.0.0.1:%d" % port], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=environment(), timeout=TIMEOUT)
    finally:
        server.stop()
    table = p.stdout.decode().replace("\r\n", "\n")
    expected = ("id  done  title\n" + "-" * 30 + "\n"
                "1   [ ]   buy rice\n"
                "2   [x]   write \"tests\"\n"
                "2 items\n")
    check(table == expected, "the client's table:\n" + table)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    args = ap.parse_args()
    wine = support.WINE
    targets = ["linux"] + (["windows"] if wine else [])
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for target in targets:
            for test in [test_client, test_tls, test_server, test_examples]:
                name = "%s (%s)" % (test.__name__, target)
                try:
                    test(args.mivo, wine, target, work)
                    print("ok   " + name)
                except (Failure, subprocess.TimeoutExpired, OSError, ValueError) as e:
                    failures += 1
                    print("FAIL " + name + ": " + str(e))
    if not wine:
        print("wine not found: the Windows runs were skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
