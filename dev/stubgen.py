#!/usr/bin/env python3.15
"""Write the generated parts of tovrel's type stubs from the built module.

    dev/run python3.15 dev/stubgen.py          # rewrite them in place
    dev/run python3.15 dev/stubgen.py --check  # exit 1 and show a diff when stale

tovrel/_tovrel.pyi and dev/stubtest-allowlist hold regions between
``# BEGIN generated: NAME`` and ``# END generated: NAME`` lines; this script
rewrites those and leaves the rest alone: the module's constants, each with
the type of its kind (an option or info code) or its value (the rest), at
module level and on the types whose instances expose them.  What goes into
them comes from the module itself:

- The constants, in the order of the module's table (src/constants.cpp),
  whose ``// FAMILY: PREFIX*`` lines say which family each row belongs to.
  The rows read from the source must be the module's integer constants,
  name by name; the values are read from the module.
- Which type exposes a constant as an attribute: read from instances.
- The kind of each option: the option is set, on a fresh handle, to one
  value of every kind a setopt method can take (None, text, an int, a list
  and a tuple of strings, form fields, a callable, a file object, a share, a
  MIME body); the values setopt does not refuse with TypeError make the
  option's kind.  A value libcurl itself refuses (tovrel.error) went through
  the module's dispatch and counts as taken.  Observing setopt rather than
  reading its tables keeps the stubs true to what the dispatch does, its
  special cases included, however the tables are arranged in the source.
- The kind of each info code: libcurl's type bits in the number, checked by
  asking a fresh handle for it.

The kinds themselves are written by hand in tovrel/typing.py (TextOption is
Option[[Text]] ...); this script checks that each takes exactly the values
the module takes for its options, so the stubs' setopt and getinfo, which
take their types from the kind, accept what the module accepts.  ``model()``
is also what the documentation's constants page is made from.
"""

import argparse
import contextlib
import ctypes
import dataclasses
import difflib
import os
import re
import sys
import tempfile
import typing
import warnings
from pathlib import Path

import tovrel._tovrel as core
import tovrel.typing as kinds

REPO = Path(__file__).resolve().parent.parent
TABLE_SOURCE = REPO / "src" / "constants.cpp"
STUB = REPO / "tovrel" / "_tovrel.pyi"
ALLOWLIST = REPO / "dev" / "stubtest-allowlist"

# The families of the table that name options and info codes, by their
# label and libcurl prefix in src/constants.cpp.
EASY_OPTIONS = ("Easy options", "CURLOPT_")
INFO_CODES = ("Info codes", "CURLINFO_")
MULTI_OPTIONS = ("M", "CURLMOPT_")
SHARE_OPTIONS = ("SH", "CURLSHOPT_")

# The shape of the callable each callback option takes.
CALLBACK_SHAPES = {
    "WRITEFUNCTION": "WriteCallback",
    "HEADERFUNCTION": "HeaderCallback",
    "READFUNCTION": "ReadCallback",
    "SEEKFUNCTION": "SeekCallback",
    "PROGRESSFUNCTION": "ProgressCallback",
    "XFERINFOFUNCTION": "XferInfoCallback",
    "DEBUGFUNCTION": "DebugCallback",
    "IOCTLFUNCTION": "IoctlCallback",
    "OPENSOCKETFUNCTION": "OpenSocketCallback",
    "SOCKOPTFUNCTION": "SockOptCallback",
    "CLOSESOCKETFUNCTION": "CloseSocketCallback",
    "SSH_KEYFUNCTION": "SshKeyCallback",
    "PREREQFUNCTION": "PrereqCallback",
    "FNMATCH_FUNCTION": "FnmatchCallback",
    "RESOLVER_START_FUNCTION": "ResolverStartCallback",
    "TRAILERFUNCTION": "TrailerCallback",
    "HSTSREADFUNCTION": "HstsReadCallback",
    "HSTSWRITEFUNCTION": "HstsWriteCallback",
    "M_SOCKETFUNCTION": "MultiSocketCallback",
    "M_TIMERFUNCTION": "MultiTimerCallback",
    "M_NOTIFYFUNCTION": "MultiNotifyCallback",
}
# ... and with use_memoryview=True
VIEW_SHAPES = {"WRITEFUNCTION": "WriteViewCallback", "HEADERFUNCTION": "HeaderViewCallback"}

# How each kind of value setopt takes is written in an annotation, in the
# order unions are written.
VALUE_ANNOTATIONS = {
    "int": "int",
    "text": "Text",
    "list": "list[Text]",
    "tuple": "tuple[Text, ...]",
    "form list": "list[HttpPostField]",
    "form tuple": "tuple[HttpPostField, ...]",
    "callable": None,  # the option's callback shape
    "writer": "WritableFile",
    "reader": "ReadableFile",
    "share": "CurlShare",
    "mime": "CurlMime",
    "none": "None",
}

# libcurl's result type in the bits 20-23 of an info number.
INFO_TYPE_KINDS = {0x100000: "TextInfo", 0x200000: "IntInfo", 0x300000: "FloatInfo",
                   0x400000: "TextListInfo", 0x500000: "IntInfo", 0x600000: "IntInfo"}
# CURLINFO_PTR shares its type bits with CURLINFO_SLIST: the certificate
# chain is the one pointer result getinfo answers.
INFO_KIND_EXCEPTIONS = {"INFO_CERTINFO": "CertChainInfo"}
# What getinfo and getinfo_raw give for each info kind.
INFO_RESULTS = {
    "IntInfo": ("int", "int"),
    "FloatInfo": ("float", "float"),
    "TextInfo": ("str | None", "bytes | None"),
    "TextListInfo": ("list[str]", "list[bytes]"),
    "CertChainInfo": ("list[tuple[CertificateField, ...]] | None", "list[tuple[RawCertificateField, ...]] | None"),
}
INFO_RESULT_TYPES = {"IntInfo": int, "FloatInfo": float, "TextInfo": (str, type(None)), "TextListInfo": list,
                     "CertChainInfo": (list, type(None))}

# The rows the module adds before its table, written by hand in the stubs.
METADATA = {"version", "COMPILE_PY_VERSION_HEX", "COMPILE_LIBCURL_VERSION_NUM", "COMPILE_SSL_LIB"}

SCOPES = {"Curl": core.Curl, "CurlMulti": core.CurlMulti, "CurlShare": core.CurlShare}


@dataclasses.dataclass
class Constant:
    name: str
    value: int
    family: str  # the table's label: "Easy options", "Info codes", "E", "PROXYTYPE" ...
    prefix: str  # libcurl's prefix of the family: "CURLOPT_", "CURLINFO_", "CURLE_" ...
    scope: str | None = None  # the type whose instances expose it, or None
    kind: str | None = None  # options and info codes: their tovrel.typing kind
    accepts: tuple[str, ...] = ()  # options: the kinds of value setopt takes
    deprecated: str | None = None  # the DeprecationWarning the module gives for it
    libcurl_name: str = ""  # options and info codes: libcurl's name, CURLOPT_URL

    @property
    def family_key(self):
        return (self.family, self.prefix)


def fail(message):
    raise SystemExit(f"dev/stubgen.py: {message}")


# ---------------------------------------------------------------------------
# the table

def table_rows():
    """The rows of src/constants.cpp, in order, with their family."""
    family = None
    rows = []
    for line in TABLE_SOURCE.read_text().splitlines():
        if match := re.fullmatch(r"\s*// (.+): (\w+)\*", line):
            family = match.groups()
        elif match := re.match(r'\s*(?:socket_)?row\("(\w+)"', line):
            if family is None:
                fail(f"a row before the first family line in {TABLE_SOURCE.name}: {line.strip()}")
            rows.append((match.group(1), family))
    # The module inserts its rows in table order after the metadata ones:
    # the parse must give exactly its integer constants.
    published = [name for name, value in vars(core).items()
                 if type(value) is int and name not in METADATA and not name.startswith("_")]
    if [name for name, _ in rows] != published:
        fail(f"the rows of {TABLE_SOURCE.name} are not the module's integer constants; "
             "has the table's layout changed?")
    found = {family for _, family in rows}
    for family in (EASY_OPTIONS, INFO_CODES, MULTI_OPTIONS, SHARE_OPTIONS):
        if family not in found:
            fail(f"no family {family} in {TABLE_SOURCE.name}")
    constants = [Constant(name, getattr(core, name), *family) for name, family in rows]
    for constant in constants:
        constant.scope = scope_of(constant.name)
    return constants


def scope_of(name):
    scopes = []
    for scope, cls in SCOPES.items():
        with open_instance(cls) as instance:
            if hasattr(instance, name):
                scopes.append(scope)
    if len(scopes) > 1:
        fail(f"{name} is an attribute of {scopes}")
    return scopes[0] if scopes else None


def open_instance(cls):
    return contextlib.closing(cls())


# ---------------------------------------------------------------------------
# probing the setopt methods

def probe_callable(*args):
    return 0


class Writer:
    def write(self, data):
        return None


class Reader:
    def read(self, size):
        return b""


def easy_probes():
    """Each kind of value Curl.setopt takes, as a function of (handle, option)."""
    return {
        "none": lambda c, option: c.setopt(option, None),
        "unsetopt": lambda c, option: c.unsetopt(option),
        "text": lambda c, option: c.setopt(option, "x"),
        "setopt_string": lambda c, option: c.setopt_string(option, "x"),
        "int": lambda c, option: c.setopt(option, 0),
        "list": lambda c, option: c.setopt(option, ["X-Probe: 1"]),
        "tuple": lambda c, option: c.setopt(option, ("X-Probe: 1",)),
        "form list": lambda c, option: c.setopt(option, [("name", "value")]),
        "form tuple": lambda c, option: c.setopt(option, (("name", "value"),)),
        "callable": lambda c, option: c.setopt(option, probe_callable),
        "view": lambda c, option: c.setopt(option, probe_callable, use_memoryview=True),
        "writer": lambda c, option: c.setopt(option, Writer()),
        "reader": lambda c, option: c.setopt(option, Reader()),
        "share": lambda c, option: c.setopt(option, core.CurlShare()),
        "mime": lambda c, option: c.setopt(option, core.CurlMime(c)),
    }


def multi_probes():
    return {
        "none": lambda m, option: m.setopt(option, None),
        "int": lambda m, option: m.setopt(option, 0),
        "list": lambda m, option: m.setopt(option, ["probe.example"]),
        "tuple": lambda m, option: m.setopt(option, ("probe.example",)),
        "callable": lambda m, option: m.setopt(option, probe_callable),
    }


def share_probes():
    return {
        "none": lambda s, option: s.setopt(option, None),
        "int": lambda s, option: s.setopt(option, core.LOCK_DATA_DNS),
        "list": lambda s, option: s.setopt(option, [core.LOCK_DATA_DNS]),
    }


def accepted(cls, probes, option):
    """The probes ``cls().setopt`` takes for ``option``, and the text of any
    DeprecationWarning it gives."""
    taken = []
    deprecation = None
    for name, probe in probes.items():
        with open_instance(cls) as instance, warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                probe(instance, option)
            except TypeError:
                continue
            except core.error:
                pass  # libcurl judged the value: its kind went through
            taken.append(name)
            for warning in caught:
                if issubclass(warning.category, DeprecationWarning):
                    deprecation = str(warning.message)
    return taken, deprecation


def easy_kind(constant, taken):
    same = [("none", "unsetopt"), ("text", "setopt_string")]
    for first, second in same:
        if (first in taken) != (second in taken):
            fail(f"{constant.name}: setopt takes {first!r} but not {second!r} or the other way round")
    accepts = frozenset(taken) - {"unsetopt", "setopt_string"}
    value = constant.value
    name = constant.name
    match sorted(accepts):
        case []:
            kind = "UnsupportedOption"
        case ["int"]:
            kind = "LargeIntOption" if 30000 <= value < 40000 else "IntOption"
        case ["int", "none"]:
            kind = "ResettableIntOption"
        case ["text"]:
            kind = "TextOption"
        case ["none", "text"]:
            kind = "BlobOption" if value >= 40000 else "ResettableTextOption"
        case ["list", "none", "tuple"]:
            kind = "ListOption"
        case ["form list", "form tuple", "none"]:
            kind = "HttpPostOption"
        case ["writer"]:
            kind = "WriteDataOption"
        case ["none", "writer"]:
            kind = "HeaderDataOption"
        case ["reader"]:
            kind = "ReadDataOption"
        case ["none", "share"]:
            kind = "CurlShareOption"
        case ["mime", "none"]:
            kind = "CurlMimeOption"
        case ["callable", "none"] | ["callable", "none", "view"] if name in CALLBACK_SHAPES:
            if ("view" in accepts) != (name in VIEW_SHAPES):
                fail(f"{name}: use_memoryview is {'' if 'view' in accepts else 'not '}accepted")
            kind = CALLBACK_SHAPES[name] + "Option"
        case _:
            fail(f"{name}: setopt takes {sorted(accepts)}, which no kind describes; "
                 "add one here and in tovrel/typing.py")
    return kind, tuple(token for token in VALUE_ANNOTATIONS if token in accepts)


def multi_kind(constant, taken):
    match sorted(taken):
        case ["int"]:
            return "MultiIntOption"
        case ["list", "none", "tuple"]:
            return "MultiListOption"
        case ["callable", "none"] if constant.name in CALLBACK_SHAPES:
            return CALLBACK_SHAPES[constant.name] + "Option"
    fail(f"{constant.name}: CurlMulti.setopt takes {sorted(taken)}, which no kind describes")


def info_kind(constant):
    kind = INFO_KIND_EXCEPTIONS.get(constant.name) or INFO_TYPE_KINDS.get(constant.value & 0xF00000)
    if kind is None:
        fail(f"{constant.name}: {constant.value:#x} has no libcurl info type")
    with open_instance(core.Curl) as c, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = c.getinfo(constant.value)
        except ValueError:
            fail(f"getinfo refuses {constant.name}")
    if not isinstance(result, INFO_RESULT_TYPES[kind]):
        fail(f"{constant.name}: getinfo gives {type(result).__name__} on a fresh handle, not a {kind} result")
    deprecation = next((str(w.message) for w in caught if issubclass(w.category, DeprecationWarning)), None)
    return kind, deprecation


# ---------------------------------------------------------------------------
# libcurl's names, for the documentation

class EasyOption(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("id", ctypes.c_int), ("type", ctypes.c_int), ("flags", ctypes.c_uint)]


def libcurl_option_name():
    """libcurl's own name of an option number (an alias's target's)."""
    libcurl = ctypes.CDLL("libcurl.so.4")
    by_id = libcurl.curl_easy_option_by_id
    by_id.restype = ctypes.POINTER(EasyOption)
    by_id.argtypes = [ctypes.c_int]

    def name(number):
        option = by_id(number)
        return "CURLOPT_" + option.contents.name.decode() if option else None

    return name


def set_libcurl_names(constants):
    option_name = libcurl_option_name()
    by_value = {}
    for constant in constants:
        if constant.family_key == EASY_OPTIONS:
            constant.libcurl_name = option_name(constant.value) or constant.prefix + constant.name.removeprefix("OPT_")
        elif constant.family_key == INFO_CODES:
            # Of two names for one code (HTTP_CODE, RESPONSE_CODE) the later
            # is libcurl's current one.
            by_value[constant.value] = constant.prefix + constant.name.removeprefix("INFO_")
        elif constant.family_key in (MULTI_OPTIONS, SHARE_OPTIONS):
            constant.libcurl_name = constant.prefix + constant.name.split("_", 1)[1]
    for constant in constants:
        if constant.family_key == INFO_CODES:
            constant.libcurl_name = by_value[constant.value]


# ---------------------------------------------------------------------------

def model():
    """Every constant of the module, with its family, scope and kind."""
    # Handles write files named by the probes' text when they close (a
    # cookie jar, an HSTS cache): keep them out of the caller's directory.
    with tempfile.TemporaryDirectory() as scratch:
        cwd = os.getcwd()
        os.chdir(scratch)
        try:
            return probed_model()
        finally:
            os.chdir(cwd)


def probed_model():
    constants = table_rows()
    for constant in constants:
        key = constant.family_key
        if key == EASY_OPTIONS:
            taken, constant.deprecated = accepted(core.Curl, easy_probes(), constant.value)
            constant.kind, constant.accepts = easy_kind(constant, taken)
        elif key == MULTI_OPTIONS:
            taken, constant.deprecated = accepted(core.CurlMulti, multi_probes(), constant.value)
            constant.kind = multi_kind(constant, taken)
            constant.accepts = tuple(token for token in VALUE_ANNOTATIONS if token in taken)
        elif key == SHARE_OPTIONS:
            taken, constant.deprecated = accepted(core.CurlShare, share_probes(), constant.value)
            if taken != ["int"]:
                fail(f"{constant.name}: CurlShare.setopt takes {taken}")
            constant.kind, constant.accepts = "ShareLockOption", ("int",)
        elif key == INFO_CODES:
            constant.kind, constant.deprecated = info_kind(constant)
    check_kinds(constants)
    set_libcurl_names(constants)
    return constants


def check_kinds(constants):
    """Every kind used is defined in tovrel.typing as taking exactly what the
    module takes, and every kind defined there is some constant's."""
    defined = set(kind_order())
    used = {constant.kind for constant in constants if constant.kind}
    if used - defined:
        fail(f"kinds missing from tovrel/typing.py: {sorted(used - defined)}")
    if defined - used:
        fail(f"kinds in tovrel/typing.py that no constant has: {sorted(defined - used)}")
    namespace = vars(kinds)
    for constant in constants:
        if not constant.kind:
            continue
        expected = eval(expected_kind(constant), namespace)
        actual = getattr(kinds, constant.kind)
        if isinstance(actual, type):
            actual = actual.__orig_bases__[0]
        if actual != expected:
            fail(f"{constant.name} takes {expected}, but its kind in tovrel/typing.py, "
                 f"{constant.kind}, is {actual}")


def expected_kind(constant):
    """The kind an option or info code must have, as an expression over tovrel.typing."""
    key = constant.family_key
    if key == INFO_CODES:
        return "Info[{}, {}]".format(*INFO_RESULTS[constant.kind])
    if key == EASY_OPTIONS:
        base = "ResettableOption" if "none" in constant.accepts else "Option"
    else:
        base = {MULTI_OPTIONS: "MultiOption", SHARE_OPTIONS: "ShareOption"}[key]
    return f"{base}[[{value_annotation(constant) or 'Never'}]]"


def kind_order():
    """The kinds tovrel.typing defines, in its order."""
    bases = (kinds.Option, kinds.ResettableOption, kinds.Info, kinds.MultiOption, kinds.ShareOption)
    found = []
    for name in kinds.__all__:
        value = getattr(kinds, name)
        if value in bases:
            continue
        if isinstance(value, type):
            value = getattr(value, "__orig_bases__", (value,))[0]
        if typing.get_origin(value) in bases:
            found.append(name)
    return found


def value_annotation(constant):
    """The values an option takes, as an annotation over tovrel.typing."""
    parts = [CALLBACK_SHAPES[constant.name] if token == "callable" else VALUE_ANNOTATIONS[token]
             for token in constant.accepts]
    text = " | ".join(parts)
    return text.replace("list[Text] | tuple[Text, ...]", "TextList")


# ---------------------------------------------------------------------------
# writing

def constant_lines(constants):
    lines = []
    family = None
    for constant in constants:
        if constant.family_key != family:
            family = constant.family_key
            label, prefix = family
            lines += (["", f"# {label}: {prefix}*"] if lines else [f"# {label}: {prefix}*"])
        if constant.kind:
            lines.append(f"{constant.name}: Final[{constant.kind}]")
        else:
            lines.append(f"{constant.name}: Final = {constant.value}")
    return lines


def stub_regions(constants):
    return {
        "curl-constants": constant_lines([c for c in constants if c.scope == "Curl"]),
        "multi-constants": constant_lines([c for c in constants if c.scope == "CurlMulti"]),
        "share-constants": constant_lines([c for c in constants if c.scope == "CurlShare"]),
        "constants": constant_lines(constants),
    }


def allowlist_regions(constants):
    return {"kinds": [f"tovrel._tovrel.{c.name}" for c in sorted(constants, key=lambda c: c.name) if c.kind]}


REGION = re.compile(r"^([ \t]*)# BEGIN generated: (\S+)[^\n]*\n(.*?)^[ \t]*# END generated: \2\n",
                    re.MULTILINE | re.DOTALL)


def fill(text, regions, path):
    seen = set()

    def replace(match):
        indent, name = match.group(1), match.group(2)
        if name not in regions:
            fail(f"{path.name} has a region {name!r} this script does not write")
        seen.add(name)
        body = "".join(f"{indent}{line}\n" if line else "\n" for line in regions[name])
        begin = match.group(0).splitlines(keepends=True)[0]
        return f"{begin}{body}{indent}# END generated: {name}\n"

    result = REGION.sub(replace, text)
    if seen != set(regions):
        fail(f"{path.name} lacks the regions {sorted(set(regions) - seen)}")
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 with a diff if the files are stale")
    args = parser.parse_args()
    constants = model()
    stale = False
    for path, regions in ((STUB, stub_regions(constants)), (ALLOWLIST, allowlist_regions(constants))):
        old = path.read_text()
        new = fill(old, regions, path)
        if new == old:
            continue
        if args.check:
            stale = True
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(keepends=True), new.splitlines(keepends=True),
                                                       str(path.relative_to(REPO)), "generated"))
        else:
            path.write_text(new)
            print(f"wrote {path.relative_to(REPO)}")
    if stale:
        print("\nThe stubs differ from the module: run `dev/run python3.15 dev/stubgen.py`.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
