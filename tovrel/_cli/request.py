"""One transfer's libcurl options, set as curl sets them for the same
arguments, so that both send the same request."""

import argparse
import os

import tovrel
from tovrel.typing import IntOption, Option

from tovrel._cli.options import UsageError, read_argument_file

# curl's receive buffer, smaller only to keep --limit-rate smooth
BUFFER_SIZE = 102400


def header_names(lines: list[str]) -> set[str]:
    return {line.split(":", 1)[0].split(";", 1)[0].strip().lower() for line in lines}


def request_headers(args: argparse.Namespace) -> list[str]:
    """-H's lines, then what --json adds unless -H gave it already."""
    lines = list(args.headers)
    if any(kind == "json" for kind, _ in args.data):
        given = header_names(lines)
        lines += [line for line in ("Content-Type: application/json", "Accept: application/json")
                  if line.split(":", 1)[0].lower() not in given]
    return lines


def split_certificate(text: str) -> tuple[str, str | None]:
    """-E's CERT[:PASSWORD], where "\\:" is a colon of the file name."""
    name = []
    i = 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in ":\\":
            name.append(text[i + 1])
            i += 2
        elif text[i] == ":":
            return "".join(name), text[i + 1:]
        else:
            name.append(text[i])
            i += 1
    return "".join(name), None


# Arguments handed to libcurl as they are, when given.
TEXT_OPTIONS: list[tuple[str, Option[...]]] = [
    ("user", tovrel.USERPWD), ("proxy", tovrel.PROXY), ("noproxy", tovrel.NOPROXY),
    ("request", tovrel.CUSTOMREQUEST), ("user_agent", tovrel.USERAGENT), ("range", tovrel.RANGE),
    ("body", tovrel.POSTFIELDS), ("cookie_jar", tovrel.COOKIEJAR), ("cacert", tovrel.CAINFO),
    ("capath", tovrel.CAPATH), ("key", tovrel.SSLKEY), ("key", tovrel.SSH_PRIVATE_KEYFILE),
    ("http_version", tovrel.HTTP_VERSION),
]

# Flags that set a libcurl option to 1.
FLAG_OPTIONS: list[tuple[str, IntOption]] = [
    ("fail", tovrel.FAILONERROR), ("head", tovrel.NOBODY), ("location", tovrel.FOLLOWLOCATION),
    ("verbose", tovrel.VERBOSE),
]


def configure(c: tovrel.Curl, args: argparse.Namespace, url: str, resume_from: int) -> None:
    """Set every option curl sets for these arguments, bar the callbacks."""
    set_ = c.setopt
    set_(tovrel.URL, url)
    for name, option in TEXT_OPTIONS:
        if getattr(args, name) is not None:
            set_(option, getattr(args, name))
    for name, option in FLAG_OPTIONS:
        if getattr(args, name):
            set_(option, 1)
    set_(tovrel.BUFFERSIZE, min(args.limit_rate, BUFFER_SIZE) if args.limit_rate else BUFFER_SIZE)
    set_(tovrel.MAXREDIRS, args.max_redirs)
    set_(tovrel.SSLVERSION, tovrel.SSLVERSION_TLSv1_2)
    set_(tovrel.TCP_KEEPALIVE, 1)
    auth = (tovrel.HTTPAUTH_BASIC if args.basic else 0) | (tovrel.HTTPAUTH_DIGEST if args.digest else 0)
    if auth:
        set_(tovrel.HTTPAUTH, auth)
    headers = request_headers(args)
    if headers:
        set_(tovrel.HTTPHEADER, headers)
    if args.referer is not None:
        referer, auto, _ = args.referer.partition(";auto")
        if auto:
            set_(tovrel.AUTOREFERER, 1)
        if referer:
            set_(tovrel.REFERER, referer)
    if resume_from:
        set_(tovrel.RESUME_FROM_LARGE, resume_from)
    if args.max_time:
        set_(tovrel.TIMEOUT_MS, int(args.max_time * 1000))
    if args.connect_timeout:
        set_(tovrel.CONNECTTIMEOUT_MS, int(args.connect_timeout * 1000))
    if args.form:
        set_(tovrel.MIMEPOST, build_form(c, args.form, args.messages.warn))
    if args.limit_rate:
        set_(tovrel.MAX_SEND_SPEED_LARGE, args.limit_rate)
        set_(tovrel.MAX_RECV_SPEED_LARGE, args.limit_rate)
    if args.compressed:
        set_(tovrel.ACCEPT_ENCODING, "")
    cookies = [item for item in args.cookies if "=" in item]
    if cookies:
        set_(tovrel.COOKIE, "; ".join(cookies))
    for item in args.cookies:
        if "=" not in item:
            set_(tovrel.COOKIEFILE, item)
    if args.insecure:
        set_(tovrel.SSL_VERIFYPEER, 0)
        set_(tovrel.SSL_VERIFYHOST, 0)
    elif os.environ.get("HOME"):
        set_(tovrel.SSH_KNOWNHOSTS, os.path.join(os.environ["HOME"], ".ssh", "known_hosts"))
    if args.cert is not None:
        certificate, password = split_certificate(args.cert)
        set_(tovrel.SSLCERT, certificate)
        if password is not None:
            set_(tovrel.KEYPASSWD, password)
    if args.resolve:
        set_(tovrel.RESOLVE, args.resolve)
    if args.connect_to:
        set_(tovrel.CONNECT_TO, args.connect_to)


# -- -F, as curl reads it ---------------------------------------------------

def read_word(text: str, i: int, stops: str) -> tuple[str, int]:
    """A value from position i up to one of `stops`: "quoted" with
    backslash escapes, or bare with the surrounding blanks dropped."""
    while i < len(text) and text[i] in " \t":
        i += 1
    if i < len(text) and text[i] == '"':
        word = []
        i += 1
        while i < len(text) and text[i] != '"':
            if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in '"\\':
                i += 1
            word.append(text[i])
            i += 1
        i += 1
        while i < len(text) and text[i] not in stops:
            i += 1
        return "".join(word), i
    end = i
    while end < len(text) and text[end] not in stops:
        end += 1
    return text[i:end].rstrip(" \t"), end


def parse_form(item: str, warn) -> tuple[str, str, str, dict]:
    """An -F argument: (name, source, value, params), the source '@' for a
    file part, '<' for content read from a file, '' for the value itself."""
    name, equals, rest = item.partition("=")
    if not equals:
        raise UsageError(f"Illegally formatted input field: {item!r}")
    kind = rest[:1] if rest[:1] in ("@", "<") else ""
    value, i = read_word(rest, len(kind), ";")
    params: dict = {"headers": []}
    while i < len(rest):
        key, separator, _ = rest[i + 1:].partition("=")
        key = key.strip()
        if not separator or key not in ("type", "filename", "headers", "encoder"):
            text, i = read_word(rest, i + 1, ";")
            warn(f"skip unknown form field: {text}")
            continue
        word, i = read_word(rest, rest.index("=", i + 1) + 1, ";")
        if key == "headers":
            params["headers"] += form_headers(word)
        else:
            params[key] = word
    return name, kind, value, params


def form_headers(value: str) -> list[str]:
    """A headers= value: one header, or @FILE with a header a line."""
    if not value.startswith("@"):
        return [value]
    lines: list[str] = []
    for line in read_argument_file("-F", value[1:]).decode("utf-8", "surrogateescape").splitlines():
        line = line.rstrip()
        if not line or line.startswith("#"):
            continue
        if line[0] in " \t" and lines:
            lines[-1] += " " + line.strip()  # a folded header goes on
        else:
            lines.append(line)
    return lines


def build_form(c: tovrel.Curl, items: list[tuple[str, str]], warn) -> tovrel.CurlMime:
    mime = tovrel.CurlMime(c)
    for kind, item in items:
        part = mime.addpart()
        if kind == "string":
            name, _, value = item.partition("=")
            part.name(os.fsencode(name))
            part.data(os.fsencode(value))
            continue
        name, source, value, params = parse_form(item, warn)
        if source == "@":
            if value == "-":
                part.data(read_argument_file("-F", "-"))
                part.filename("-")
            else:
                part.filedata(os.fsencode(value))
        elif source == "<":
            part.data(read_argument_file("-F", value))
        else:
            part.data(os.fsencode(value))
        part.name(os.fsencode(name))
        if "filename" in params:
            part.filename(os.fsencode(params["filename"]))
        if "type" in params:
            part.type(params["type"])
        if params["headers"]:
            part.headers([os.fsencode(h) for h in params["headers"]])
        if "encoder" in params:
            part.encoder(params["encoder"])
    return mime
