"""The documents a reader follows: every relative link and anchor in
README.md and docs/ leads to a file and a heading that are there, as GitHub
renders them; and the README's layout block names each folder of the
repository and nothing that is gone. A section renamed or moved without its
links, or a folder added without its line, fails here."""
import os
import re
import subprocess
import tempfile
import unicodedata
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))

FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def prose(text):
    """The lines outside fenced code blocks, inline code taken out."""
    lines, fenced = [], False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            lines.append(re.sub(r"`+[^`]*`+", "", line))
    return lines


def slug(heading):
    """GitHub's anchor for a heading's text: markup and punctuation dropped,
    letters, digits and marks of any script kept, spaces become hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    kept = (c for c in text.lower()
            if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return "".join(kept).replace(" ", "-")


def anchors(text):
    """Every heading's anchor, repeats numbered as GitHub numbers them."""
    seen, found = {}, set()
    fenced = False
    for line in text.split("\n"):
        if FENCE.match(line):
            fenced = not fenced
            continue
        m = None if fenced else HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else "%s-%d" % (base, n))
    return found


def broken_links(top, names):
    """(file, target, why) for each relative link in the named files that
    leads nowhere."""
    broken, cache = [], {}

    def headings(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    for name in names:
        source = os.path.join(top, name)
        with open(source, encoding="utf-8") as f:
            lines = prose(f.read())
        targets = [t for line in lines for t in INLINE_LINK.findall(line)]
        targets += [m.group(1) for line in lines for m in [REFERENCE.match(line)] if m]
        for target in targets:
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # an address elsewhere: not ours to keep
            path, _, anchor = target.partition("#")
            dest = (os.path.normpath(os.path.join(os.path.dirname(source),
                                                  urllib.parse.unquote(path)))
                    if path else source)
            if not os.path.exists(dest):
                broken.append((name, target, "no such file"))
            elif anchor and dest.endswith(".md"):
                if urllib.parse.unquote(anchor) not in headings(dest):
                    broken.append((name, target, "no such heading"))
    return broken


def documents(top):
    names = ["README.md"]
    for folder, _, files in os.walk(os.path.join(top, "docs")):
        names += sorted(os.path.relpath(os.path.join(folder, f), top)
                        for f in files if f.endswith(".md"))
    return names


class Links(unittest.TestCase):
    def test_every_relative_link_and_anchor_leads_somewhere(self):
        broken = broken_links(TOP, documents(TOP))
        self.assertEqual(broken, [], "\n".join("%s: (%s) %s" % b for b in broken))

    def test_the_check_finds_what_is_broken(self):
        # The check itself, on pages small enough to see every case: a link
        # it lets through here would let a broken one through in the
        # documents.
        page = "\n".join([
            "# Title",
            "## 2. GitHub만으로 배포하기",
            "## The `release` command (by hand)",
            "## Notes", "## Notes",
            "```sh", "## not a heading", "```",
        ]) + "\n"
        cases = [
            ("a file that is there", "[a](other.md)", True),
            ("a file that is not", "[a](gone.md)", False),
            ("a folder that is there", "[a](../docs/)", True),
            ("a picture that is not", "![a](gone.png)", False),
            ("a Korean heading", "[a](other.md#2-github만으로-배포하기)", True),
            ("a percent-encoded Korean heading",
             "[a](other.md#2-github%EB%A7%8C%EC%9C%BC%EB%A1%9C-%EB%B0%B0%ED%8F%AC%ED%95%98%EA%B8%B0)", True),
            ("a heading with code and brackets", "[a](other.md#the-release-command-by-hand)", True),
            ("a repeated heading's second anchor", "[a](other.md#notes-1)", True),
            ("a repeated heading's third, which is not there", "[a](other.md#notes-2)", False),
            ("a heading inside a code block", "[a](other.md#not-a-heading)", False),
            ("a heading that is not there", "[a](other.md#gone)", False),
            ("a heading of the same page", "[a](#here)", True),
            ("a heading the same page lacks", "[a](#gone)", False),
            ("a reference link", "[a]: gone.md", False),
            ("a link inside inline code", "`[a](gone.md)`", True),
            ("an address elsewhere", "[a](https://example.org/gone.md#x)", True),
        ]
        with tempfile.TemporaryDirectory() as top:
            os.mkdir(os.path.join(top, "docs"))
            with open(os.path.join(top, "docs", "other.md"), "w", encoding="utf-8") as f:
                f.write(page)
            for name, link, sound in cases:
                with self.subTest(name):
                    with open(os.path.join(top, "docs", "page.md"), "w", encoding="utf-8") as f:
                        f.write("# Here\n\n" + link + "\n")
                    broken = broken_links(top, ["docs/page.md"])
                    self.assertEqual(broken == [], sound, broken)


class Layout(unittest.TestCase):
    def test_the_layout_block_names_each_folder(self):
        with open(os.path.join(TOP, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = re.search(r"^## Layout\n+```\n(.*?)```", readme, re.S | re.M).group(1)
        listed = [line.split()[0] for line in block.splitlines() if line.strip()]
        for folder in listed:
            with self.subTest(folder):
                self.assertTrue(folder.endswith("/") and os.path.isdir(os.path.join(TOP, folder)),
                                "the layout block names %s, which is not a folder here" % folder)
        try:
            files = subprocess.run(["git", "ls-files"], cwd=TOP, capture_output=True,
                                   text=True, check=True).stdout.split()
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("not a git checkout: the repository's folders are unknown")
        # Hidden folders other than GitHub's are tools' own (.ci); they
        # need no line.
        tracked = {path.split("/")[0] + "/" for path in files if "/" in path}
        tracked = {d for d in tracked if not d.startswith(".") or d == ".github/"}
        missing = [d for d in sorted(tracked) if not any(f.startswith(d) for f in listed)]
        self.assertEqual(missing, [], "folders without a line in the README's layout block")


if __name__ == "__main__":
    unittest.main()
