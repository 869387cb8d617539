"""What mypy says of code that uses tovrel.

- ``programs/*.py``: programs as users write them.  Each mistake is on a
  line marked ``# error: CODE 'part of the message'``, once for each error
  the line gets, and mypy --strict must report exactly those errors there;
  every other line must pass.  A program for another part of the package
  (the client, the command line) is one more file in programs/.
- The documentation's snippets (docs/), checked as a user's code
  (--check-untyped-defs): each must pass.
- The test suite, checked as mypy checks code without annotations by
  default: it must pass.  A line that misuses the API on purpose says so
  with ``# type: ignore[CODE]``.

Not part of ``make test``: ``make stubtest`` runs it (dev/stubtest).  mypy
runs once for each of the three, with its cache under build/.
"""

import ast
import builtins
import os
import re
import subprocess
import sys
import textwrap
import tokenize
from pathlib import Path

import pytest

pytestmark = pytest.mark.timeout(900)

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
PROGRAMS = sorted((HERE / "programs").glob("*.py")) + [REPO / "tests" / "support" / "callback_samples.py"]
CACHE = REPO / "build" / "mypy-cache"

MARK = re.compile(r"error: ([a-z-]+)(?: '([^']*)')?")
ERROR = re.compile(r"^(?P<path>.+?):(?P<line>\d+): error: (?P<message>.*?)  \[(?P<code>[a-z-]+)\]$")


def mypy(name, *args):
    """{(path, line): [(code, message), ...]} for the errors mypy reports."""
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--no-error-summary", "--show-error-codes", "--no-pretty",
         "--cache-dir", str(CACHE / name), *map(str, args)],
        capture_output=True, text=True, timeout=600,
        # elsewhere than the source tree, whose tovrel/ lacks the compiled core
        cwd=CACHE.parent)
    if proc.returncode not in (0, 1) or proc.stderr:
        raise AssertionError(f"mypy failed:\n{proc.stdout}{proc.stderr}")
    errors = {}
    for line in proc.stdout.splitlines():
        if match := ERROR.match(line):
            key = (os.path.realpath(match["path"]), int(match["line"]))
            errors.setdefault(key, []).append((match["code"], match["message"]))
        elif ": note: " not in line:
            raise AssertionError(f"unexpected mypy output: {line}")
    return errors


def marks(path):
    """{line: [(code, part of the message), ...]} of a program's marked lines."""
    found = {}
    with open(path, "rb") as f:
        for token in tokenize.tokenize(f.readline):
            if token.type == tokenize.COMMENT and token.string.startswith("# error: "):
                found[token.start[0]] = [(code, part or "") for code, part in MARK.findall(token.string)]
    return found


def marked_lines():
    return [pytest.param(path, line, expected, id=f"{path.name}:{line}")
            for path in PROGRAMS for line, expected in marks(path).items()]


@pytest.fixture(scope="session")
def program_errors():
    CACHE.mkdir(parents=True, exist_ok=True)
    return mypy("programs", "--strict", *PROGRAMS)


@pytest.mark.parametrize("path, line, expected", marked_lines())
def test_mistake_is_reported(program_errors, path, line, expected):
    reported = list(program_errors.get((str(path), line), []))
    for code, part in expected:
        match = next((error for error in reported if error[0] == code and part in error[1]), None)
        assert match, f"no {code} error with {part!r} on line {line}; mypy says {reported}"
        reported.remove(match)
    assert not reported, f"errors on line {line} not marked: {reported}"


@pytest.mark.parametrize("path", PROGRAMS, ids=lambda path: path.name)
def test_unmarked_lines_pass(program_errors, path):
    marked = marks(path)
    unexpected = {line: errors for (where, line), errors in program_errors.items()
                  if where == str(path) and line not in marked}
    assert not unexpected


# ---------------------------------------------------------------------------
# the documentation's snippets

# What every snippet may use without importing it.
SNIPPET_IMPORTS = ["asyncio", "io", "tovrel", "tovrel.aio", "typing"]
# The names snippets use without defining them, and their types.
SNIPPET_NAMES = {
    "c": "tovrel.Curl",
    "client": "tovrel.Client",
    "curl": "tovrel.Curl",
    "handles": "list[tovrel.Curl]",
    "multi": "tovrel.CurlMulti",
    "share": "tovrel.CurlShare",
    "session": "tovrel.aio.Session",
    "url": "str",
    "urls": "list[str]",
    "generate_chunks": "typing.Callable[[], typing.Iterator[bytes]]",
}


def literal_blocks(path):
    """(first line, text) of each literal block of an .rst file: after a
    paragraph ending in ``::`` or a ``.. code-block:: python``."""
    lines = path.read_text().splitlines()
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        opens = line.rstrip().endswith("::") and not line.lstrip().startswith(".. ") \
            or line.strip() == ".. code-block:: python"
        i += 1
        if not opens:
            continue
        indent = len(line) - len(line.lstrip())
        while i < len(lines) and not lines[i].strip():
            i += 1
        start = i
        while i < len(lines) and (not lines[i].strip() or len(lines[i]) - len(lines[i].lstrip()) > indent):
            i += 1
        blocks.append((start + 1, textwrap.dedent("\n".join(lines[start:i])).strip("\n")))
    return blocks


def free_names(tree):
    bound, used = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            (used if isinstance(node.ctx, ast.Load) else bound).add(node.id)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.alias):
            bound.add((node.asname or node.name).split(".")[0])
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bound.add(node.name)
    return used - bound - set(dir(builtins))


def snippets():
    """(rst path, first line, code) of every Python snippet of the docs; a
    block that is not Python (a shell command) is left out, as Sphinx does
    when it highlights it."""
    found = []
    for path in sorted((REPO / "docs").rglob("*.rst")):
        for line, text in literal_blocks(path):
            try:
                ast.parse(text)
            except SyntaxError:
                continue
            found.append((path, line, text))
    return found


@pytest.fixture(scope="session")
def snippet_errors(tmp_path_factory):
    """Every snippet as the body of a function of one module, its free names
    as parameters; the errors mypy reports, by the snippet's first line."""
    module = [f"import {name}" for name in SNIPPET_IMPORTS] + [""]
    where = []  # (first line of the function, last line, snippet)
    for number, (path, line, text) in enumerate(snippets()):
        names = sorted(free_names(ast.parse(text)) - {name.split(".")[0] for name in SNIPPET_IMPORTS})
        unknown = [name for name in names if name not in SNIPPET_NAMES]
        assert not unknown, f"{path.name}:{line} uses {unknown}, which no snippet defines"
        params = ", ".join(f"{name}: {SNIPPET_NAMES[name]}" for name in names)
        first = len(module) + 1
        module.append(f"async def snippet_{number}({params}) -> None:")
        module += textwrap.indent(text, "    ").splitlines()
        where.append((first, len(module), (path, line)))
        module.append("")
    source = tmp_path_factory.mktemp("snippets") / "snippets.py"
    source.write_text("\n".join(module) + "\n")
    CACHE.mkdir(parents=True, exist_ok=True)
    errors = mypy("snippets", "--check-untyped-defs", source)
    by_snippet = {}
    for (_, line), reported in errors.items():
        snippet = next(snippet for first, last, snippet in where if first <= line <= last)
        by_snippet.setdefault(snippet, []).extend(reported)
    return by_snippet


@pytest.mark.parametrize("path, line, text", snippets(),
                         ids=[f"{path.relative_to(REPO / 'docs')}:{line}" for path, line, _ in snippets()])
def test_documentation_snippet_passes(snippet_errors, path, line, text):
    assert snippet_errors.get((path, line), []) == []


# ---------------------------------------------------------------------------
# the test suite

def test_test_suite_passes():
    CACHE.mkdir(parents=True, exist_ok=True)
    errors = mypy("tests", "--exclude", "/programs/", REPO / "tests")
    assert not errors
