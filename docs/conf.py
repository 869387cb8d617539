"""Sphinx configuration for tovrel's documentation (``make docs``)."""

import os
import sys

import tovrel

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "dev"))

import stubgen  # noqa: E402  (dev/stubgen.py: the constants and their kinds)

project = "tovrel"
copyright = "the tovrel developers"
release = version = "0.1.0"

extensions = ["sphinx.ext.autodoc", "sphinx.ext.extlinks"]
autodoc_member_order = "bysource"
autodoc_typehints = "description"
autodoc_default_options = {"members": True, "undoc-members": True}
exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = []

# libcurl's manual pages: :man:`CURLOPT_URL`
extlinks = {"man": ("https://curl.se/libcurl/c/%s.html", "%s")}
MAN_PAGES = "/usr/share/man/man3"

INTRO = """\
Constants
=========

Every constant of the module is readable as ``tovrel.NAME``; the options,
info codes and most flags are also attributes of the objects they belong
to (``c.URL`` on a :class:`~tovrel.Curl`, ``m.M_MAXCONNECTS`` on a
:class:`~tovrel.CurlMulti`, ``s.SH_SHARE`` on a :class:`~tovrel.CurlShare`).
Each name is libcurl's without its prefix, and links to libcurl's manual
page, which says what it does.

An option's kind (:mod:`tovrel.typing`) says which Python values ``setopt``
takes for it, and an info code's kind which type ``getinfo`` gives; a type
checker holds code to them, and ``setopt`` refuses other values at run time
with :exc:`TypeError`.  :doc:`guide/typing` tells more.  This page is made
from the module itself.
"""

EASY_INTRO = """\
:meth:`Curl.setopt <tovrel.Curl.setopt>` takes, for each option, the values
of its kind.  Where a kind takes None, ``setopt(option, None)`` and
:meth:`~tovrel.Curl.unsetopt` put libcurl's default back; the other options
cannot be unset that way (:meth:`~tovrel.Curl.reset` resets them all).
"""

KIND_NOTES = {
    "IntOption": "libcurl's ``long``; True and False for switches.",
    "LargeIntOption": "libcurl's ``curl_off_t``: sizes and offsets beyond 2 GiB.  The short names "
                      "(``INFILESIZE``, ``RESUME_FROM``, ``MAXFILESIZE``, ``POSTFIELDSIZE``) are the "
                      "``_LARGE`` options.",
    "BlobOption": "Binary data libcurl copies.",
    "TextOption": "libcurl copies the text, except ``POSTFIELDS``, whose object the handle keeps.",
    "UnsupportedOption": "``setopt`` refuses every value: the data options of the callbacks point libcurl at "
                         "the handle and are set with their callback; the others have no Python value.",
    "WriteDataOption": "The object's ``write`` method becomes the WRITEFUNCTION callable.",
    "HeaderDataOption": "The object's ``write`` method becomes the HEADERFUNCTION callable.",
    "ReadDataOption": "The object's ``read`` method becomes the READFUNCTION callable.",
}

FAMILY_TITLES = {
    stubgen.EASY_OPTIONS: "Easy options",
    stubgen.INFO_CODES: "Info codes",
    stubgen.MULTI_OPTIONS: "Multi options",
    stubgen.SHARE_OPTIONS: "Share options",
}


def heading(text, mark):
    return [text, mark * len(text), ""]


def value_text(annotation):
    """An annotation written with links to tovrel.typing."""
    parts = []
    for part in annotation.split(" | "):
        if hasattr(tovrel, part):
            parts.append(f":class:`~tovrel.{part}`")
        elif part in tovrel.typing.__all__:
            parts.append(f":obj:`~tovrel.typing.{part}`")
        else:
            parts.append(f"``{part}``")
    return ", ".join(parts[:-1]) + " or " + parts[-1] if len(parts) > 1 else parts[0]


def man(name):
    if os.path.isdir(MAN_PAGES) and not os.path.exists(os.path.join(MAN_PAGES, name + ".3.gz")):
        raise RuntimeError(f"libcurl has no manual page {name}")
    return f":man:`{name}`"


def table(rows, header):
    lines = [".. list-table::", "   :header-rows: 1", "", "   * - " + header[0]]
    lines += [f"     - {cell}" for cell in header[1:]]
    for row in rows:
        lines.append(f"   * - {row[0]}")
        lines += [f"     - {cell}" for cell in row[1:]]
    return lines + [""]


def option_rows(constants):
    rows = []
    for c in constants:
        # "HTTPPOST is deprecated; use MIMEPOST" says what to use instead
        note = "deprecated" + (f": use {c.deprecated.split('; use ')[1]}" if "; use " in (c.deprecated or "")
                               else "") if c.deprecated else ""
        rows.append((f"``{c.name}``", man(c.libcurl_name), note))
    return table(rows, ("name", "libcurl", "note"))


def kind_sections(constants, family, describe):
    lines = []
    order = {kind: i for i, kind in enumerate(stubgen.kind_order())}
    members = [c for c in constants if c.family_key == family]
    for kind in sorted({c.kind for c in members}, key=order.get):
        of_kind = [c for c in members if c.kind == kind]
        lines += heading(kind, "~")
        lines += [describe(of_kind[0]), ""]
        if kind in KIND_NOTES:
            lines += [KIND_NOTES[kind], ""]
        lines += option_rows(of_kind)
    return lines


def setopt_values(constant):
    annotation = stubgen.value_annotation(constant) or "Never"
    if annotation == "Never":
        return f":obj:`~tovrel.typing.{constant.kind}`: no value."
    text = f":obj:`~tovrel.typing.{constant.kind}` takes {value_text(annotation)}."
    if constant.name in stubgen.VIEW_SHAPES:
        text += f"  With ``use_memoryview=True``, {value_text(stubgen.VIEW_SHAPES[constant.name])}."
    return text


def getinfo_result(constant):
    cooked, raw = stubgen.INFO_RESULTS[constant.kind]
    return (f":obj:`~tovrel.typing.{constant.kind}`: ``getinfo`` gives ``{cooked}``, "
            f"``getinfo_raw`` ``{raw}``.")


def flag_sections(constants):
    lines = []
    groups = {}
    for c in constants:
        if c.family_key not in FAMILY_TITLES:
            groups.setdefault(c.family_key, []).append(c)
    errors = {key: members for key, members in groups.items() if key[1] in ("CURLE_", "CURLM_")}
    lines += heading("Result codes", "-")
    lines += ["The codes :exc:`tovrel.error` carries as ``args[0]`` (see " + man("libcurl-errors") + ").  "
              "Several names share a code: libcurl's older names for it.", ""]
    for (label, prefix), members in errors.items():
        lines += heading(f"{label}_*: libcurl's {prefix}*", "~")
        lines += table([(f"``{c.name}``", str(c.value)) for c in members], ("name", "value"))
    lines += heading("Flags and values", "-")
    lines += ["The values options take and callbacks give, by family.", ""]
    for (label, prefix), members in groups.items():
        if (label, prefix) in errors:
            continue
        lines += heading(f"{label}: libcurl's {prefix}*", "~")
        lines += table([(f"``{c.name}``", str(c.value), c.scope or "module only") for c in members],
                       ("name", "value", "readable on"))
    return lines


def constants_page():
    constants = stubgen.model()
    lines = INTRO.splitlines() + [""]
    lines += heading(FAMILY_TITLES[stubgen.EASY_OPTIONS], "-") + EASY_INTRO.splitlines() + [""]
    lines += kind_sections(constants, stubgen.EASY_OPTIONS, setopt_values)
    lines += heading(FAMILY_TITLES[stubgen.INFO_CODES], "-")
    lines += [":meth:`Curl.getinfo <tovrel.Curl.getinfo>` gives each code's type; "
              ":meth:`~tovrel.Curl.getinfo_raw` gives text as ``bytes``.", ""]
    lines += kind_sections(constants, stubgen.INFO_CODES, getinfo_result)
    lines += heading(FAMILY_TITLES[stubgen.MULTI_OPTIONS], "-")
    lines += [":meth:`CurlMulti.setopt <tovrel.CurlMulti.setopt>` takes, for each option, the values of its kind.", ""]
    lines += kind_sections(constants, stubgen.MULTI_OPTIONS, setopt_values)
    lines += heading(FAMILY_TITLES[stubgen.SHARE_OPTIONS], "-")
    lines += [":meth:`CurlShare.setopt <tovrel.CurlShare.setopt>` takes a ``LOCK_DATA_*`` value.", ""]
    lines += kind_sections(constants, stubgen.SHARE_OPTIONS, setopt_values)
    lines += flag_sections(constants)
    lines += heading("Metadata", "-")
    lines += ["``version`` is the user-agent text every new handle sends; ``COMPILE_PY_VERSION_HEX`` and "
              "``COMPILE_LIBCURL_VERSION_NUM`` are the Python and libcurl versions the module was built "
              "against, and ``COMPILE_SSL_LIB`` its TLS library.", ""]
    return "\n".join(lines)


def write_constants_page(app):
    """docs/constants.rst: every constant of the built module, by kind."""
    text = constants_page()
    path = os.path.join(here, "constants.rst")
    if not os.path.exists(path) or open(path).read() != text:
        with open(path, "w") as f:
            f.write(text)


def setup(app):
    app.connect("builder-inited", write_constants_page)
