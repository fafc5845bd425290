#!/usr/bin/env python3
"""The editor support under editors/vscode: its files are valid, and the
grammar, run by a small TextMate-style scanner, gives the expected scopes
to keywords, texts, f-texts with their expressions, comments and numbers;
the indentation rules indent after block lines.

    python3 tests/run_editor.py [unittest options]
"""
import json
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VSCODE = os.path.join(os.path.dirname(HERE), "editors", "vscode")


def load(*names):
    with open(os.path.join(VSCODE, *names), encoding="utf-8") as f:
        return json.load(f)


class Scanner:
    """Enough of TextMate's rules for one line: match, begin/end with
    patterns, captures, include of the repository."""

    def __init__(self, grammar):
        self.repo = grammar["repository"]
        self.top = grammar["patterns"]

    def expand(self, patterns):
        for p in patterns:
            if "include" in p:
                yield from self.expand([self.repo[p["include"][1:]]])
            elif "patterns" in p and "match" not in p and "begin" not in p:
                yield from self.expand(p["patterns"])
            else:
                yield p

    def scan(self, line, patterns=None, scopes=(), start=0, end_re=None, out=None):
        """Appends (text, scopes) pieces; returns the position after end_re."""
        out = [] if out is None else out
        pos = start
        rules = list(self.expand(patterns if patterns is not None else self.top))
        while pos < len(line):
            best = None
            if end_re is not None:
                m = end_re.search(line, pos)
                if m:
                    best = (m.start(), -1, None, m)
            for i, rule in enumerate(rules):
                m = re.compile(rule.get("match") or rule["begin"]).search(line, pos)
                if m and (best is None or m.start() < best[0]):
                    best = (m.start(), i, rule, m)
            if best is None:
                out.append((line[pos:], scopes))
                return len(line), out
            at, _, rule, m = best
            if at > pos:
                out.append((line[pos:at], scopes))
            if rule is None:
                out.append((m.group(0), scopes))
                return m.end(), out
            inner = scopes + ((rule["name"],) if "name" in rule else ())
            if "match" in rule:
                self.captured(m, rule.get("captures", {}), inner, out)
                pos = max(m.end(), pos + 1)
            else:
                self.captured(m, rule.get("beginCaptures", {}), inner, out)
                body = inner + ((rule["contentName"],) if "contentName" in rule else ())
                pos, _ = self.scan(line, rule.get("patterns", []), body, m.end(), re.compile(rule["end"]), out)
        return pos, out

    @staticmethod
    def captured(m, captures, scopes, out):
        if not captures:
            out.append((m.group(0), scopes))
            return
        pos = m.start()
        for k in sorted(captures, key=int):
            g = int(k)
            if m.group(g) is None:
                continue
            if m.start(g) > pos:
                out.append((m.group(0)[pos - m.start():m.start(g) - m.start()], scopes))
            out.append((m.group(g), scopes + (captures[k]["name"],)))
            pos = m.end(g)
        if pos < m.end():
            out.append((m.group(0)[pos - m.start():], scopes))


class EditorTest(unittest.TestCase):
    def setUp(self):
        self.scanner = Scanner(load("syntaxes", "mivo.tmLanguage.json"))

    def scopes_of(self, line, text):
        """The innermost scopes of each piece equal to text."""
        _, pieces = self.scanner.scan(line)
        return [s for t, s in pieces if t.strip() == text]

    def test_package_names_its_parts(self):
        package = load("package.json")
        contributes = package["contributes"]
        self.assertEqual(contributes["languages"][0]["extensions"], [".mvo", ".mvol"])
        for part in (contributes["languages"][0]["configuration"], contributes["grammars"][0]["path"],
                     contributes["snippets"][0]["path"], package["main"]):
            self.assertTrue(os.path.exists(os.path.join(VSCODE, part)), part)
        for name, snippet in load("snippets", "mivo.json").items():
            self.assertTrue(snippet["prefix"] and snippet["body"], name)

    def test_scopes(self):
        cases = [
            ("func area(w int) int", "func", "keyword.declaration.function.mivo"),
            ("func area(w int) int", "area", "entity.name.function.mivo"),
            ("ex func area(w int) int", "ex", "storage.modifier.mivo"),
            ("type Point", "Point", "entity.name.type.mivo"),
            ("if x > 1 and not done", "if", "keyword.control.mivo"),
            ("if x > 1 and not done", "not", "keyword.operator.logical.mivo"),
            ("be count = 12", "be", "keyword.other.mivo"),
            ("be count = 12", "12", "constant.numeric.mivo"),
            ("be d = 2.5e3", "2.5e3", "constant.numeric.mivo"),
            ("be ok = true", "true", "constant.language.mivo"),
            ("print \"say \\\"hi\\\"\"  # a note", "# a note", "comment.line.number-sign.mivo"),
            ("print \"say \\\"hi\\\"\"  # a note", "\\\"", "constant.character.escape.mivo"),
            ("print \"if # not a keyword\"", "if # not a keyword", "string.quoted.double.mivo"),
            ("print f\"{n} items cost {n * price}\"", "price", "meta.embedded.expression.mivo"),
            ("print f\"{n} items cost {n * price}\"", "items cost", "string.interpolated.mivo"),
            ("be n = len(xs)", "len", "entity.name.function.call.mivo"),
            ("be own.total = 0", "own", "variable.language.own.mivo"),
        ]
        for line, text, scope in cases:
            with self.subTest(line=line, text=text):
                found = self.scopes_of(line, text)
                self.assertTrue(found, "no piece %r in %r" % (text, self.scanner.scan(line)[1]))
                self.assertIn(scope, found[0])
        self.assertNotIn("keyword.control.mivo", self.scopes_of("print \"if # not a keyword\"", "if")[0:1])

    def test_indentation_rules(self):
        rules = load("language-configuration.json")["indentationRules"]
        increase = re.compile(rules["increaseIndentPattern"])
        decrease = re.compile(rules["decreaseIndentPattern"])
        for line in ("func f(x int) int", "if x > 1  # big", "else", "    else if x", "for i in range(3)",
                     "loop true", "try", "catch e", "type Point", "options n", "    option 1, 2", "    init n int"):
            self.assertTrue(increase.search(line), line)
        for line in ("print 1", "be x = 5", "return x", "formula(2)"):
            self.assertFalse(increase.search(line), line)
        for line in ("else", "  catch e", "else if x"):
            self.assertTrue(decrease.search(line), line)


if __name__ == "__main__":
    unittest.main(verbosity=1)
