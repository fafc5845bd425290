#!/usr/bin/env python3
"""A scripted editor talking to `mivo lsp` over standard input and output:
diagnostics on open, change and save, go to definition and hover.

    python3 tests/run_lsp.py --mivo build/mivo [unittest options]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

MIVO = None
WINE = None  # with --wine, MIVO is a Windows build run under wine
TIMEOUT = 60


def uri(path):
    return "file://" + path


class Client:
    def __init__(self, cwd, env):
        command = ([WINE] if WINE else []) + [MIVO, "lsp"]
        self.p = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.next_id = 0

    def send(self, message):
        body = json.dumps(dict(message, jsonrpc="2.0")).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def receive(self):
        length = None
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise EOFError("the server closed its output")
            line = line.strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
        return json.loads(self.p.stdout.read(length))

    def request(self, method, params):
        self.next_id += 1
        self.send({"id": self.next_id, "method": method, "params": params})
        message = self.receive()
        assert message.get("id") == self.next_id, message
        return message

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def diagnostics(self):
        message = self.receive()
        assert message["method"] == "textDocument/publishDiagnostics", message
        return message["params"]

    def stop(self):
        """Ends a server that a failed test left running, by its own process."""
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait(timeout=TIMEOUT)
        for f in (self.p.stdin, self.p.stdout, self.p.stderr):
            if not f.closed:
                f.close()

    def close(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        self.p.stdin.close()
        status = self.p.wait(timeout=TIMEOUT)
        err = self.p.stderr.read()
        self.p.stdout.close()
        self.p.stderr.close()
        return status, err


PROGRAM = """\
# The area of a rectangle.
func area(w int, h int) int
    return w * h

type Point
    x int
    y int

be p = Point(1, 2)
print area(p.x, 3)
print split("a b")
print len("abc")
"""


class LanguageServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mivo_lsp_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.path = os.path.join(self.dir, "prog.mvo")
        with open(self.path, "w") as f:
            f.write("print 1\n")  # what is on disk differs from the editor's text

    def start(self, **env):
        full = dict(os.environ)
        full.pop("LANG", None)
        full["WINEDEBUG"] = "-all"
        full.update(env)
        client = Client(self.dir, full)
        self.addCleanup(client.stop)
        result = client.request("initialize", {"processId": None, "rootUri": uri(self.dir), "capabilities": {}})
        caps = result["result"]["capabilities"]
        self.assertTrue(caps["definitionProvider"])
        self.assertTrue(caps["hoverProvider"])
        client.notify("initialized", {})
        return client

    def finish(self, client):
        status, err = client.close()
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(sorted(os.listdir(self.dir)), ["prog.mvo"], "checking writes nothing beside the file")

    def open(self, client, text):
        client.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri(self.path), "languageId": "mivo", "version": 1, "text": text}})
        return client.diagnostics()

    def test_diagnostics_follow_open_change_and_save(self):
        client = self.start()
        published = self.open(client, "be x = 1\nprint y\n")
        self.assertEqual(published["uri"], uri(self.path))
        (d,) = published["diagnostics"]
        self.assertEqual((d["range"]["start"]["line"], d["code"], d["severity"]), (1, "E0003", 1))
        self.assertEqual(d["message"], 'variable y has not been created (if you meant text, use quotes: "y")')
        client.notify("textDocument/didChange", {"textDocument": {"uri": uri(self.path), "version": 2},
                                                 "contentChanges": [{"text": "be y = 1\nprint y\n"}]})
        self.assertEqual(client.diagnostics()["diagnostics"], [])
        client.notify("textDocument/didSave", {"textDocument": {"uri": uri(self.path)},
                                               "text": "print 1\n\tprint 2\n"})
        (d,) = client.diagnostics()["diagnostics"]
        self.assertEqual((d["range"]["start"]["line"], "code" in d), (1, False))
        self.assertEqual(d["message"], "pakai spasi untuk indentasi, bukan tab")
        self.finish(client)

    def test_messages_in_the_users_language(self):
        if WINE:
            self.skipTest("a Windows host takes the language from the system, not from LANG")
        client = self.start(LANG="id_ID.UTF-8")
        (d,) = self.open(client, "print y\n")["diagnostics"]
        self.assertEqual(d["message"], 'variabel y belum dibuat (kalau maksudnya teks, pakai tanda kutip: "y")')
        self.finish(client)

    def test_definition_and_hover(self):
        client = self.start()
        self.assertEqual(self.open(client, PROGRAM)["diagnostics"], [])
        at = lambda line, character: {"textDocument": {"uri": uri(self.path)},
                                      "position": {"line": line, "character": character}}
        found = client.request("textDocument/definition", at(9, 7))["result"]
        self.assertEqual((found["uri"], found["range"]["start"]["line"]), (uri(self.path), 1))
        found = client.request("textDocument/definition", at(8, 8))["result"]
        self.assertEqual(found["range"]["start"]["line"], 4)
        found = client.request("textDocument/definition", at(10, 7))["result"]
        self.assertTrue(found["uri"].endswith("/pustaka.mvo"), found)
        hover = client.request("textDocument/hover", at(9, 8))["result"]["contents"]["value"]
        self.assertEqual(hover, "```mivo\nfunc area(w int, h int) int\n```\nThe area of a rectangle.\n")
        builtin = client.request("textDocument/hover", at(11, 7))["result"]["contents"]["value"]
        self.assertTrue(builtin.startswith("```mivo\nfunc len(value any) int\n```\nThe number of items"), builtin)
        self.assertIsNone(client.request("textDocument/hover", at(0, 0))["result"])
        self.assertIsNone(client.request("textDocument/definition", at(10, 0))["result"])
        self.assertEqual(client.request("no/such/method", {})["error"]["code"], -32601)
        self.finish(client)


def main():
    global MIVO
    ap = argparse.ArgumentParser()
    ap.add_argument("--mivo", required=True)
    ap.add_argument("--wine", action="store_true")
    a, rest = ap.parse_known_args()
    MIVO = os.path.abspath(a.mivo)
    global WINE
    WINE = support.WINE if a.wine else None
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
