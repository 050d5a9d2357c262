#!/usr/bin/env python3
"""check_docs.py on small source trees of its own: each row of CASES is one
page and what the checker must answer for it (a message it must print, or
a clean pass). The trees have a .ci/run, presets, a README reader and a
stand-in for ctest that lists one test, known.Test.

  check_docs_test.py CHECK_DOCS
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

CI_RUN = """#!/bin/sh
test_command=$(sed -n '/<!-- test-command -->/{n;n;p;}' README.md)
cmake --workflow --preset win32
"""
PRESETS = """{"version": 6, "configurePresets": [{"name": "default"}],
 "buildPresets": [{"name": "default"}], "testPresets": [{"name": "default"}],
 "workflowPresets": [{"name": "default"}, {"name": "win32"}]}"""
CTEST = """#!/bin/sh
echo '{"tests": [{"name": "known.Test"}, {"name": "other.Test"}]}'
"""
README = """# Title

<!-- test-command -->

    cmake --workflow --preset default

## A heading
"""

# (what the row shows, the page docs/page.md, the exit status, a text the
# output must hold, environment).
CASES = [
    ("marked blocks pass and the run block runs",
     "<!-- check: run -->\n```sh\ntouch \"$RAN\"\n```\n\n"
     "<!-- check: test known.Test -->\n```sh\ncmake --preset default\n```\n\n"
     "<!-- check: test known.*: a pattern -->\n    make\n\n"
     "<!-- check: ci win32: as .ci/run does -->\n```sh\ncmake --workflow --preset win32\n```\n\n"
     "<!-- check: illustration -->\n```cpp\nint x;\n```\n\n"
     "<!-- check: by-hand: takes an hour -->\n```sh\nmake bench\n```\n\n"
     "[up](../README.md#a-heading), [same](#a-section), [web](https://example.org/x)\n\n"
     "## A section\n", 0, "6 code blocks in 2 pages: 1 run here", {}),
    ("an unmarked fenced block", "Text.\n\n```sh\nls\n```\n", 1,
     "docs/page.md:3: a code block without a <!-- check: ... --> comment", {}),
    ("an unmarked indented block inside a list", "- item\n\n       ls -l\n", 1,
     "docs/page.md:3: a code block without", {}),
    ("a mark separated from its block by text",
     "<!-- check: illustration -->\nText.\n\n```text\nout\n```\n", 1, "a code block without", {}),
    ("an unknown kind of check", "<!-- check: maybe -->\n```sh\nls\n```\n", 1,
     "unknown check comment <!-- check: maybe -->", {}),
    ("a test the build does not have", "<!-- check: test nosuch.Test -->\n```sh\nls\n```\n", 1,
     "the build has no test nosuch.Test", {}),
    ("a pattern no test matches", "<!-- check: test nosuch.* -->\n```sh\nls\n```\n", 1,
     "no test of the build matches nosuch.*", {}),
    ("a word .ci/run does not name", "<!-- check: ci win64 -->\n```sh\nls\n```\n", 1,
     ".ci/run does not name win64", {}),
    ("by hand without a reason", "<!-- check: by-hand -->\n```sh\nls\n```\n", 1,
     "needs its reason", {}),
    ("a run block that fails", "<!-- check: run -->\n```sh\ntrue\nexit 3\n```\n", 1,
     "docs/page.md:2: ended with 3", {}),
    ("a failure inside a pipeline fails the block",
     "<!-- check: run -->\n```sh\nfalse | cat\n```\n", 1, "ended with 1", {}),
    ("a run block of C++", "<!-- check: run -->\n```cpp\nint x;\n```\n", 1,
     "a run block of cpp", {}),
    ("a preset that is gone", "<!-- check: by-hand: slow -->\n```sh\n"
     "cmake --preset default && cmake --build --preset nosuch\n```\n", 1,
     "CMakePresets.json has no build preset nosuch", {}),
    ("a workflow preset is looked for among workflows",
     "<!-- check: by-hand: slow -->\n```sh\ncmake --workflow --preset nosuch\n```\n", 1,
     "no workflow preset nosuch", {}),
    ("a path of the source tree that is gone",
     "<!-- check: by-hand: slow -->\n```sh\ncontrib/nosuch.sh build/x/contrib/ok\n```\n", 1,
     "the source tree has no contrib/nosuch.sh", {}),
    ("a link to no file", "See [there](nosuch.md).\n", 1, "the link nosuch.md leads to no file", {}),
    ("a link broken over two lines", "See [the\nother page](nosuch.md).\n", 1,
     "docs/page.md:1: the link nosuch.md leads to no file", {}),
    ("a link to a heading that is not there", "See [it](../README.md#nowhere).\n", 1,
     "README.md has no heading #nowhere", {}),
    ("a link in inline code is no link", "Write `[x](nosuch.md)` for a link.\n", 0, "", {}),
    ("a reader's marker outside the README", "<!-- main-command -->\n\n    make\n", 1,
     "<!-- main-command --> is read in README.md only", {}),
    ("a source file, the run block that uses it and its output",
     "<!-- check: source hi.txt -->\n```text\nhello\n```\n\n"
     "<!-- check: run -->\n```sh\ncat hi.txt\necho '2025-03-09 14:05:09 x, x_2025_03_09.log'\n```\n\n"
     "<!-- check: output -->\n```text\nhello\n2027-01-03 18:34:33 x, x_2027_01_03.log\n```\n", 0,
     "1 run here (with 1 source files and 1 outputs)", {}),
    ("an output that is not what the block prints",
     "<!-- check: run -->\n```sh\necho one\n```\n\n<!-- check: output -->\n```text\ntwo\n```\n", 1,
     "docs/page.md:7: the run block at line 2 prints:\none", {}),
    ("a date shown stands for a date only",
     "<!-- check: run -->\n```sh\necho 'at noon'\n```\n\n"
     "<!-- check: output -->\n```text\nat 2027-01-03 12:00:00\n```\n", 1, "prints:", {}),
    ("an output block after no run block",
     "<!-- check: run -->\n```sh\ntrue\n```\n\n<!-- check: illustration -->\n```text\nx\n```\n\n"
     "<!-- check: source a.txt -->\n```text\na\n```\n\n<!-- check: output -->\n```text\n\n```\n", 1,
     "an output block not just after a run block", {}),
    ("a source block on a page without a run block",
     "<!-- check: source a.txt -->\n```text\na\n```\n", 1,
     "a source block without a run block on its page", {}),
    ("a source block's name must be a plain file name",
     "<!-- check: source ../a.txt -->\n```text\na\n```\n", 1,
     "check: source names one plain file name", {}),
    ("a run block of the tree sees the sources and the build",
     "<!-- check: run tree -->\n```sh\ntest -L common\n"
     "test -x build/default/bin/ctest  # the build checked here\ntouch \"$RAN\"\n```\n", 0,
     "1 run here", {}),
    ("a program a block needs is missing, where it is required",
     "<!-- check: run needs=nosuchtool -->\n```sh\nnosuchtool\n```\n", 1,
     "needs nosuchtool, which is missing", {"QXTEST_DOCS_REQUIRED": "1"}),
    ("a program a block needs is missing, elsewhere",
     "<!-- check: run needs=nosuchtool -->\n```sh\nnosuchtool\n```\n", 0,
     "skipped, as QXTEST_DOCS_REQUIRED is not set: docs/page.md:2", {"QXTEST_DOCS_REQUIRED": ""}),
]


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


class CheckDocsTest(unittest.TestCase):
    def run_checker(self, tree, page, env, ci_run=CI_RUN):
        write(os.path.join(tree, ".ci", "run"), ci_run)
        write(os.path.join(tree, "CMakePresets.json"), PRESETS)
        write(os.path.join(tree, "README.md"), README)
        write(os.path.join(tree, "contrib", "ok"), "")
        write(os.path.join(tree, "docs", "page.md"), page)
        ctest = os.path.join(tree, "bin", "ctest")
        write(ctest, CTEST, 0o755)
        full_env = dict(os.environ, **env)
        return subprocess.run(
            [sys.executable, CHECKER, "--source", tree, "--build", tree, "--ctest", ctest,
             "--tools", os.path.join(tree, "bin")],
            capture_output=True, text=True, env=full_env, check=False)

    def test_cases(self):
        for what, page, status, expected, env in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tree:
                ran = os.path.join(tree, "ran")
                done = self.run_checker(tree, page, dict(env, RAN=ran))
                output = done.stdout + done.stderr
                self.assertEqual(done.returncode, status, output)
                self.assertIn(expected, output)
                if "touch" in page:
                    self.assertTrue(os.path.exists(ran), "the run block did not run")

    def test_reader_that_no_longer_reads_its_marker(self):
        with tempfile.TemporaryDirectory() as tree:
            done = self.run_checker(tree, "", {}, ci_run="#!/bin/sh\nrun the tests\n")
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertIn(".ci/run no longer reads the block after <!-- test-command -->",
                          done.stderr)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
