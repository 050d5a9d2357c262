#!/usr/bin/env python3
"""Checks the code blocks and links of the documentation.

Every code block of README.md, CONTRIBUTING.md, docs/*.md and
contrib/*/README.md, fenced or indented, carries an HTML comment just before
it that says how it is checked (docs/building.md lists them):

  <!-- check: run [needs=TOOL,...] [tree] -->
                                         run here, with bash, in a scratch
                                         directory of the page's own (with
                                         tree: as from the top of the source
                                         tree, after the default build)
  <!-- check: source NAME -->            a file the page's later run blocks
                                         use, written there as NAME
  <!-- check: output -->                 what the run block just before it
                                         prints, stamps and dates aside
  <!-- check: test NAME... -->           covered by these CTest tests
  <!-- check: ci WORD...[: note] -->     run by .ci/run, which names each WORD
  <!-- check: illustration -->           no command (code, output, a sketch)
  <!-- check: by-hand: reason -->        run by nobody, for the reason given

A block after one of the README markers that a script or test reads by its
position (READERS below) counts as checked by that reader, as long as the
reader still names the marker. Every block but an illustration must name
only presets that CMakePresets.json has and only paths of the source tree
that exist. Every relative link between the pages must lead to a file and,
with an #anchor, to one of its headings. A page's source, run and output
blocks are taken in their order on the page.

Fails (exit status 1) on an unmarked block, an unknown mark, a test name
that the build does not have, a WORD missing from .ci/run, a missing preset,
path or link target, and on a run block that does not end with 0.

  check_docs.py --source DIR --build DIR --ctest CTEST --tools DIR
"""

import argparse
import fnmatch
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# README markers whose block another file reads by its position: the marker,
# the file that reads it, the files that must name that reader (so that the
# reader still runs), and the test that builds the block, if one does.
READERS = {
    "main-command": (".ci/run", [], None),
    "test-command": (".ci/run", [], None),
    "package-command": ("tests/package/run_package_test.sh", [".ci/run"], None),
    "raw-logger-example": ("tests/examples/CMakeLists.txt", [], "example.ReadmeRawExample"),
}

KINDS = ("run", "source", "output", "test", "ci", "illustration", "by-hand")

# How long one run block may take; the blocks run here are quick by choice.
RUN_TIMEOUT_SECONDS = 60

FENCE = re.compile(r"^( *)(`{3,}|~{3,})(.*)$")
ONE_LINE_COMMENT = re.compile(r"^\s*<!--(.*?)-->\s*$")
MARK = re.compile(r"^check:\s*(?P<kind>[a-z-]+)(?P<rest>.*)$")
# A path of the source tree as a command names it: not part of a longer
# path such as build/default/bench/... or /usr/src/...
# Dates and times of a shown output, which stand for any.
STAMP = re.compile(r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}|\d{4}_\d{2}_\d{2}")
SOURCE_FILE = re.compile(r"^[\w.+-]+$")
SOURCE_PATH = re.compile(
    r"(?<![\w./$-])((?:bench|cmake|common|contrib|docs|examples|fuzz|tests|tools)/[\w./-]*)")
PRESET = re.compile(r"\b(cmake|ctest|cpack)\b(.*?)--preset[ =]([\w-]+)")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
INLINE_CODE = re.compile(r"`+[^`]*`+")


class Block:
    def __init__(self, page, line, info, text, comments):
        self.page = page
        self.line = line  # 1-based line where the block starts (its fence, if fenced)
        self.info = info  # the fence's info string; "" for an indented block
        self.text = text
        self.comments = comments  # the comments just before it, nearest last

    def where(self):
        return f"{self.page}:{self.line}"


def leading_spaces(line):
    expanded = line.expandtabs(4)
    return len(expanded) - len(expanded.lstrip(" "))


def comments_before(lines, index):
    """The one-line HTML comments just above line `index`, blank lines
    between them allowed."""
    found = []
    i = index - 1
    while i >= 0:
        if lines[i].strip() == "":
            i -= 1
            continue
        m = ONE_LINE_COMMENT.match(lines[i])
        if not m:
            break
        found.insert(0, m.group(1).strip())
        i -= 1
    return found


def read_blocks(page, text):
    """Every code block of a page. Indented blocks are taken generously: any
    run of lines indented by four or more after a blank line, so that no
    block inside a list escapes (a list paragraph indented that far is
    taken too, and then asks for a mark)."""
    lines = text.split("\n")
    blocks = []
    prose = []  # lines outside blocks, for the links
    i = 0
    in_comment = False
    while i < len(lines):
        line = lines[i]
        if in_comment:
            in_comment = "-->" not in line
            i += 1
            continue
        if "<!--" in line and "-->" not in line.split("<!--", 1)[1]:
            in_comment = True
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            indent, marks, info = len(fence.group(1)), fence.group(2), fence.group(3).strip()
            body = []
            j = i + 1
            closing = re.compile(r"^ *" + re.escape(marks[0]) + "{" + str(len(marks)) + r",}\s*$")
            while j < len(lines) and not closing.match(lines[j]):
                body.append(lines[j][indent:] if lines[j][:indent].strip() == "" else lines[j])
                j += 1
            blocks.append(Block(page, i + 1, info, "\n".join(body) + "\n",
                                comments_before(lines, i)))
            i = j + 1
            continue
        if (leading_spaces(line) >= 4 and line.strip() != "" and
                (i == 0 or lines[i - 1].strip() == "")):
            j = i
            while j < len(lines) and (lines[j].strip() == "" or leading_spaces(lines[j]) >= 4):
                j += 1
            while lines[j - 1].strip() == "":
                j -= 1
            body = [l.expandtabs(4) for l in lines[i:j]]
            cut = min(leading_spaces(l) for l in body if l.strip())
            blocks.append(Block(page, i + 1, "", "\n".join(l[cut:] for l in body) + "\n",
                                comments_before(lines, i)))
            i = j
            continue
        prose.append((i + 1, line))
        i += 1
    return blocks, prose


def paragraphs(prose):
    """The prose lines joined into paragraphs, each with the number of its
    first line, so that a link or a code span broken over two lines is
    seen whole."""
    joined = []
    last = None
    for number, line in prose:
        if line.strip() == "":
            last = None
            continue
        if last is not None and number == last + 1:
            joined[-1] = (joined[-1][0], joined[-1][1] + " " + line.strip())
        else:
            joined.append((number, line.strip()))
        last = number
    return joined


def slug(heading):
    """The anchor a heading gets, as the common Markdown viewers make it."""
    text = INLINE_CODE.sub(lambda m: m.group(0).strip("`"), heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    result = set()
    in_fence = False
    for line in text.split("\n"):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m and not in_fence:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else f"{base}-{n}")
    return result


class Checker:
    def __init__(self, args):
        self.source = os.path.abspath(args.source)
        self.build = args.build
        self.ctest = args.ctest
        self.tools = os.path.abspath(args.tools)
        self.required = os.environ.get("QXTEST_DOCS_REQUIRED", "") not in ("", "0")
        self.errors = []
        self.counts = {kind: 0 for kind in KINDS}
        self.counts["reader"] = 0
        self.links = 0
        self.skipped = []
        self._tests = None
        with open(os.path.join(self.source, ".ci", "run"), encoding="utf-8") as f:
            self.ci_text = f.read()
        with open(os.path.join(self.source, "CMakePresets.json"), encoding="utf-8") as f:
            presets = json.load(f)
        self.presets = {
            kind: {p["name"] for p in presets.get(kind + "Presets", [])}
            for kind in ("configure", "build", "test", "package", "workflow")
        }

    def error(self, where, message):
        self.errors.append(f"{where}: {message}")

    def pages(self):
        found = ["README.md"]
        if os.path.exists(os.path.join(self.source, "CONTRIBUTING.md")):
            found.append("CONTRIBUTING.md")
        found += sorted(os.path.relpath(p, self.source)
                        for p in glob.glob(os.path.join(self.source, "docs", "*.md")))
        found += sorted(os.path.relpath(p, self.source)
                        for p in glob.glob(os.path.join(self.source, "contrib", "*", "README.md")))
        return found

    def read(self, relative):
        with open(os.path.join(self.source, relative), encoding="utf-8") as f:
            return f.read()

    def tests(self):
        """The names of every test of the build, as CTest lists them."""
        if self._tests is None:
            listing = subprocess.run(
                [self.ctest, "--test-dir", self.build, "--show-only=json-v1"],
                capture_output=True, text=True, check=False)
            if listing.returncode != 0:
                self.error(self.build, "ctest could not list the tests:\n" + listing.stderr)
                self._tests = set()
            else:
                self._tests = {t["name"] for t in json.loads(listing.stdout).get("tests", [])}
        return self._tests

    def check_test_names(self, block, names):
        for name in names:
            if "*" in name:
                if not fnmatch.filter(self.tests(), name):
                    self.error(block.where(), f"no test of the build matches {name}")
            elif name not in self.tests():
                self.error(block.where(), f"the build has no test {name}")

    def check_mark(self, block):
        """The block's kind, or None after an error."""
        marks = [c for c in block.comments if c.startswith("check:")]
        readers = [c for c in block.comments if c in READERS]
        if len(marks) + len(readers) == 0:
            self.error(block.where(), "a code block without a <!-- check: ... --> comment before it")
            return None
        if len(marks) + len(readers) > 1:
            self.error(block.where(), "more than one check comment or marker before the block")
            return None
        if readers:
            return self.check_reader(block, readers[0])
        m = MARK.match(marks[0])
        if not m or m.group("kind") not in KINDS:
            self.error(block.where(), f"unknown check comment <!-- {marks[0]} -->")
            return None
        kind = m.group("kind")
        args, _, note = m.group("rest").partition(":")
        words = args.split()
        note = note.strip()
        if kind == "run":
            block.needs = []
            block.tree = False
            for word in words:
                if word == "tree":
                    block.tree = True
                    continue
                if not word.startswith("needs="):
                    self.error(block.where(),
                               f"a run block takes only needs=... and tree, not {word}")
                    return None
                block.needs += [t for t in word[len("needs="):].split(",") if t]
            if block.info not in ("", "sh", "bash", "shell"):
                self.error(block.where(), f"a run block of {block.info}, not of shell commands")
                return None
        elif kind == "source":
            if len(words) != 1 or not SOURCE_FILE.match(words[0]) or words[0].startswith("."):
                self.error(block.where(), "check: source names one plain file name")
                return None
            block.name = words[0]
        elif kind == "output":
            if words:
                self.error(block.where(), "check: output takes no arguments")
                return None
        elif kind == "test":
            if not words:
                self.error(block.where(), "check: test names no test")
                return None
            self.check_test_names(block, words)
        elif kind == "ci":
            if not words:
                self.error(block.where(), "check: ci names nothing that .ci/run runs")
                return None
            for word in words:
                if not re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])", self.ci_text):
                    self.error(block.where(), f".ci/run does not name {word}")
        elif kind == "illustration":
            if words:
                self.error(block.where(), "check: illustration takes no arguments")
                return None
        elif kind == "by-hand":
            if words or not note:
                self.error(block.where(), "check: by-hand: needs its reason after the colon")
                return None
        return kind

    def check_reader(self, block, marker):
        reader, callers, test = READERS[marker]
        if block.page != "README.md":
            self.error(block.where(), f"<!-- {marker} --> is read in README.md only")
            return None
        if marker not in self.read(reader):
            self.error(block.where(), f"{reader} no longer reads the block after <!-- {marker} -->")
        for caller in callers:
            if reader not in self.read(caller):
                self.error(block.where(), f"{caller} no longer runs {reader}")
        if test is not None:
            self.check_test_names(block, [test])
        return "reader"

    def check_names(self, block):
        """Presets and source paths named by a command block."""
        for line in block.text.split("\n"):
            for command in re.split(r"&&|\|\||;|\|", line.split(" #", 1)[0]):
                m = PRESET.search(command)
                if not m:
                    continue
                program, between, name = m.groups()
                if program == "ctest":
                    kind = "test"
                elif program == "cpack":
                    kind = "package"
                elif "--workflow" in between:
                    kind = "workflow"
                elif "--build" in between:
                    kind = "build"
                else:
                    kind = "configure"
                if name not in self.presets[kind]:
                    self.error(block.where(), f"CMakePresets.json has no {kind} preset {name}")
            for path in SOURCE_PATH.findall(line):
                path = path.rstrip(".")
                if not os.path.exists(os.path.join(self.source, path)):
                    self.error(block.where(), f"the source tree has no {path}")

    def check_links(self, page, prose):
        here = os.path.dirname(page)
        for number, text in paragraphs(prose):
            for target in LINK.findall(INLINE_CODE.sub("", text)):
                if re.match(r"^[a-z]+:", target):
                    continue
                self.links += 1
                path, _, anchor = target.partition("#")
                relative = os.path.normpath(os.path.join(here, path)) if path else page
                where = f"{page}:{number}"
                if not os.path.exists(os.path.join(self.source, relative)):
                    self.error(where, f"the link {target} leads to no file")
                    continue
                if anchor:
                    if not relative.endswith(".md"):
                        self.error(where, f"the link {target} has an anchor into a file that is no page")
                    elif anchor not in anchors(self.read(relative)):
                        self.error(where, f"the link {target}: {relative} has no heading #{anchor}")

    def run_blocks(self, page, blocks):
        """Takes a page's source, run and output blocks in order, in one
        scratch directory."""
        if not any(kind == "run" for kind, _ in blocks):
            for kind, block in blocks:
                self.error(block.where(), f"a {kind} block without a run block on its page")
            return
        scratch = tempfile.mkdtemp(prefix="qxdocs-")
        try:
            given = os.path.join(scratch, "given")
            work = os.path.join(scratch, "work")
            os.makedirs(given)
            os.makedirs(work)
            make_given_files(given, work)
            env = dict(os.environ)
            env["PATH"] = os.pathsep.join([given, self.tools, env.get("PATH", "")])
            env["HOME"] = work
            last_run = None  # (block, its standard output), None when skipped or failed
            previous = None
            for n, (kind, block) in enumerate(blocks):
                if kind == "source":
                    with open(os.path.join(work, block.name), "w", encoding="utf-8") as f:
                        f.write(block.text)
                elif kind == "output":
                    if previous != "run":
                        self.error(block.where(), "an output block not just after a run block")
                    elif last_run is not None:
                        self.check_output(block, last_run)
                else:
                    last_run = self.run_block(scratch, work, env, n, block)
                previous = kind
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def run_block(self, scratch, work, env, n, block):
        """Runs one run block; its standard output, or None when it was
        skipped or failed."""
        missing = [t for t in block.needs if shutil.which(t, path=env["PATH"]) is None]
        if missing:
            if self.required:
                self.error(block.where(), f"needs {', '.join(missing)}, which is missing")
            else:
                self.skipped.append(f"{block.where()} (needs {', '.join(missing)})")
            return None
        if block.tree:
            # As from the top of the source tree after the default build:
            # the build checked here stands in for build/default.
            for name, target in (("common", os.path.join(self.source, "common")),
                                 ("build/default", os.path.abspath(self.build))):
                link = os.path.join(work, name)
                if not os.path.lexists(link):
                    os.makedirs(os.path.dirname(link), exist_ok=True)
                    os.symlink(target, link)
        script = os.path.join(scratch, f"block{n}.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(block.text)
        try:
            done = subprocess.run(["bash", "-e", "-o", "pipefail", script], cwd=work,
                                  env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  text=True, timeout=RUN_TIMEOUT_SECONDS, check=False)
        except subprocess.TimeoutExpired:
            self.error(block.where(), f"did not end within {RUN_TIMEOUT_SECONDS} s")
            return None
        if done.returncode != 0:
            self.error(block.where(), f"ended with {done.returncode}:\n{block.text}"
                       f"--- its output:\n{done.stdout}{done.stderr}")
            return None
        return (block, done.stdout)

    def check_output(self, block, last_run):
        """The output a page shows against what its run block printed; each
        date and time shown stands for any."""
        run, printed = last_run
        shown = block.text
        pattern = "".join(
            re.escape(part) if i % 2 == 0 else
            ("\\d{4}_\\d{2}_\\d{2}" if "_" in part else "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")
            for i, part in enumerate(re.split(f"({STAMP.pattern})", shown)))
        if not re.fullmatch(pattern, printed):
            self.error(block.where(), f"the run block at line {run.line} prints:\n{printed}"
                       f"--- not what the page shows:\n{shown}")

    def check(self):
        pages = self.pages()
        total = 0
        for page in pages:
            blocks, prose = read_blocks(page, self.read(page))
            total += len(blocks)
            runnable = []
            for block in blocks:
                kind = self.check_mark(block)
                if kind is None:
                    continue
                self.counts[kind] += 1
                if kind not in ("illustration", "source", "output"):
                    self.check_names(block)
                if kind in ("run", "source", "output"):
                    runnable.append((kind, block))
            self.check_links(page, prose)
            self.run_blocks(page, runnable)
        c = self.counts
        print(f"{total} code blocks in {len(pages)} pages: {c['run']} run here "
              f"(with {c['source']} source files and {c['output']} outputs), "
              f"{c['test']} covered by named tests, {c['ci'] + c['reader']} by .ci/run or the "
              f"README's readers, {c['illustration']} illustrations, {c['by-hand']} by hand; "
              f"{self.links} links")
        for skipped in self.skipped:
            print(f"skipped, as QXTEST_DOCS_REQUIRED is not set: {skipped}")
        for e in self.errors:
            print(e, file=sys.stderr)
        return 1 if self.errors else 0


def datagram(stamp, payload):
    """One UDP logger datagram: the little-endian total length, the stamp
    and its zero byte, the payload."""
    body = stamp.encode("ascii") + b"\0" + payload
    return struct.pack("<I", 4 + len(body)) + body


def make_given_files(bin_dir, work):
    """What the run blocks take as given: the stand-ins for a host's
    programs, a file of bytes and three fallback files."""
    for program in ("server", "backup"):
        path = os.path.join(bin_dir, program)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n"
                    f"# A stand-in for the program called {program} in the documents.\n"
                    "echo 'started 4 workers'\n"
                    "echo 'listening on 127.0.0.1' >&2\n"
                    "printf 'caf\\303\\251 \\tready\\n'\n")
        os.chmod(path, 0o755)
    with open(os.path.join(work, "blob"), "wb") as f:
        f.write(bytes((i * 37 + 11) % 256 for i in range(10000)))
    fallback = (datagram("2025-03-09 14:05:09", b"started") +
                datagram("2025-03-09 14:05:10", b"\x00\x0a\xff"))
    for name in ("udp_fallback.log", "a.log", "b.log"):
        with open(os.path.join(work, name), "wb") as f:
            f.write(fallback)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--source", required=True, help="the top of the source tree")
    parser.add_argument("--build", required=True, help="the build tree whose tests are named")
    parser.add_argument("--ctest", default="ctest", help="the ctest program")
    parser.add_argument("--tools", required=True, help="the directory of the built qxlog")
    return Checker(parser.parse_args()).check()


if __name__ == "__main__":
    sys.exit(main())
