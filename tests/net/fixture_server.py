#!/usr/bin/env python3
"""The HTTP server the client tests talk to, on a loopback port the system
picks (printed as the first line); https when given a certificate and its
key file. Answers json, chunked bodies, redirects,
statuses, broken answers and a slow one."""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qsl


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def handle_any(self):
        url = urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        if url.path == "/echo":
            self.answer(200, json.dumps({
                "method": self.command, "query": dict(parse_qsl(url.query)),
                "type": self.headers.get("Content-Type", ""),
                "test": self.headers.get("X-Test", ""), "body": body,
            }, sort_keys=True), [("Content-Type", "application/json")])
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("X-Many", "one")
            self.send_header("X-Many", "two")
            self.end_headers()
            for piece in [b"hello, ", b"chunked ", b"world" * 3000]:
                self.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\nX-Trailer: t\r\n\r\n")
        elif parts[0] == "redirect":
            n = int(parts[1])
            if n == 0:
                self.answer(200, "arrived")
            else:
                self.answer(302, "", [("Location", "/redirect/%d" % (n - 1))])
        elif url.path == "/see-other":
            self.answer(303, "", [("Location", "echo?from=303")])
        elif parts[0] == "status":
            self.answer(int(parts[1]), "status %s" % parts[1], [("X-Status", parts[1])])
        elif url.path == "/long-header":
            self.send_response(200)
            self.wfile.write(b"X-Long: " + b"a" * 200000 + b"\r\n\r\n")
        elif url.path == "/garbage":
            self.wfile.write(b"SSH-2.0-not-http\r\n")
            self.close_connection = True
        elif url.path == "/short":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
            self.close_connection = True
        elif url.path == "/bad-length":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc")
            self.close_connection = True
        elif url.path == "/slow":
            time.sleep(5)
            self.answer(200, "late")
        else:
            self.answer(404, "no such page")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) == 3:
    # https with the certificate and key files given
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
