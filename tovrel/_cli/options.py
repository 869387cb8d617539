"""The command line's arguments: curl's options, parsed with argparse.

Options and URLs may come in any order, short options cluster (``-sSL``),
and ``-o``/``-O`` go to the URLs in the order given, as with curl.  What
the parser leaves as text is turned into request material by
``finish``: the body pieces joined, files read, outputs paired with URLs.
"""

import argparse
import math
import os
import re
import sys
import urllib.parse
from collections import Counter
from dataclasses import dataclass

import tovrel

from tovrel._cli.messages import Messages

PROG = "python -m tovrel"

# -O in the list of outputs: name the file after the URL.
REMOTE_NAME = object()

# Bad arguments end the run with this status, as curl's do.
EXIT_BAD_ARGUMENTS = 2


class UsageError(Exception):
    """A bad command line: the message, and the exit status (2 unless a
    file named by an option could not be read, 26 as with curl).  curl
    words some refusals as warnings: so does `warning`."""

    def __init__(self, message: str, status: int = EXIT_BAD_ARGUMENTS, *, warning: bool = False) -> None:
        super().__init__(message)
        self.status = status
        self.warning = warning
        self.messages = Messages()  # those of the command line, once it is parsed

    def tell(self) -> None:
        if self.warning:
            self.messages.warn(str(self))
        else:
            self.messages.error(str(self))


class Parser(argparse.ArgumentParser):
    def error(self, message: str):  # type: ignore[override]
        raise UsageError(message)


class AppendPair(argparse.Action):
    """Append (const, value): the body options share one ordered list."""

    def __call__(self, parser, namespace, values, option_string=None):
        items = list(getattr(namespace, self.dest) or [])
        items.append((self.const, values))
        setattr(namespace, self.dest, items)


class ExtendUrls(argparse.Action):
    """The positional URLs join those given with --url."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, list(getattr(namespace, self.dest) or []) + list(values))


def header_line(text: str) -> str:
    """An -H argument: "Name: value", "Name:" to drop a header, "Name;" to
    send it empty, or @FILE."""
    if text.startswith("@"):
        return text
    name, separator, _ = text.partition(":")
    if not separator and text.endswith(";"):
        name, separator = text[:-1], ";"
    if not separator or not name.strip() or name != name.strip():
        raise argparse.ArgumentTypeError(f"{text!r} is not a header line like 'Name: value'")
    return text


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not (value >= 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(f"expected a number of seconds, not {text!r}")
    return value


def count(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number, not {text!r}") from None


UNITS = {"": 1, "k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40, "p": 1 << 50}


def rate(text: str) -> int:
    """--limit-rate: bytes per second, with an optional 1024-based suffix."""
    match = re.fullmatch(r"(\d+(?:\.\d+)?)([kmgtp]?)", text.strip(), re.IGNORECASE)
    if match is None:
        raise argparse.ArgumentTypeError(f"expected a rate like 200K or 1.5M, not {text!r}")
    return int(float(match[1]) * UNITS[match[2].lower()])


def offset(text: str) -> int | str:
    """-C: a byte offset, or "-" to resume from the output file's size."""
    if text == "-":
        return text
    value = count(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected an offset of 0 or more, not {text!r}")
    return value


def make_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog=PROG, allow_abbrev=False,
        description="Transfer URLs with libcurl, taking curl's options.",
        epilog="The exit status is curl's: libcurl's result code of the failed transfer, "
               "2 for bad arguments.")
    add = parser.add_argument
    flag = argparse.BooleanOptionalAction
    add("urls", metavar="URL", nargs="*", action=ExtendUrls, default=None, help="what to transfer")
    add("--url", dest="urls", action="append", metavar="URL", help="a URL to transfer (repeatable)")

    out = parser.add_argument_group("output")
    out.add_argument("-o", "--output", dest="outputs", action="append", metavar="FILE",
                     help="write the body of the next URL to FILE ('-' for stdout)")
    out.add_argument("-O", "--remote-name", dest="outputs", action="append_const", const=REMOTE_NAME,
                     help="write the body of the next URL to a file named like the remote file")
    out.add_argument("--output-dir", metavar="DIR", help="the directory for -o and -O files")
    out.add_argument("--create-dirs", action=flag, default=False, help="create missing directories of outputs")
    out.add_argument("-i", "--include", "--show-headers", dest="include", action=flag, default=False,
                     help="include the response headers in the output")
    out.add_argument("-D", "--dump-header", metavar="FILE", help="write the response headers to FILE")
    out.add_argument("-w", "--write-out", metavar="FORMAT", help="print FORMAT after each transfer (@FILE)")
    out.add_argument("-s", "--silent", action=flag, default=False, help="no progress meter, no messages")
    out.add_argument("-S", "--show-error", action=flag, default=False, help="show errors even with -s")
    out.add_argument("-v", "--verbose", action=flag, default=False, help="show libcurl's side of the conversation")
    out.add_argument("-#", "--progress-bar", action=flag, default=False,
                     help="a progress bar instead of the meter (on a terminal)")
    out.add_argument("--no-progress-meter", dest="progress_meter", action="store_false", default=True,
                     help="no progress meter, but messages")

    req = parser.add_argument_group("request")
    req.add_argument("-X", "--request", metavar="METHOD", help="the request method (PUT, DELETE ...)")
    req.add_argument("-H", "--header", dest="headers", action="append", default=[], type=header_line,
                     metavar="HEADER", help="an extra header 'Name: value', or @FILE (repeatable)")
    req.add_argument("-d", "--data", "--data-ascii", dest="data", action=AppendPair, const="data", metavar="DATA",
                     help="POST DATA (joined with '&'); @FILE reads a file without its line breaks")
    req.add_argument("--data-raw", dest="data", action=AppendPair, const="raw", metavar="DATA",
                     help="POST DATA, '@' meaning nothing special")
    req.add_argument("--data-binary", dest="data", action=AppendPair, const="binary", metavar="DATA",
                     help="POST DATA; @FILE reads a file as it is")
    req.add_argument("--data-urlencode", dest="data", action=AppendPair, const="urlencode", metavar="DATA",
                     help="POST DATA URL-encoded: content, =content, name=content, @file or name@file")
    req.add_argument("--json", dest="data", action=AppendPair, const="json", metavar="DATA",
                     help="POST JSON DATA (@FILE) with JSON Content-Type and Accept headers")
    req.add_argument("-F", "--form", dest="form", action=AppendPair, const="form", metavar="NAME=CONTENT",
                     help="a multipart form part: name=value, name=@file;type=...;filename=..., name=<file")
    req.add_argument("--form-string", dest="form", action=AppendPair, const="string", metavar="NAME=STRING",
                     help="a multipart form part taken literally")
    req.add_argument("-G", "--get", action=flag, default=False, help="put the data in the URL's query")
    req.add_argument("-I", "--head", action=flag, default=False, help="fetch the headers only")
    req.add_argument("-r", "--range", metavar="RANGE", help="fetch only these bytes (0-499, 500-, -500)")
    req.add_argument("-C", "--continue-at", metavar="OFFSET", type=offset,
                     help="resume at OFFSET; '-' resumes from the output file's size")
    req.add_argument("-A", "--user-agent", metavar="NAME", help="the User-Agent header")
    req.add_argument("-e", "--referer", metavar="URL", help="the Referer header (';auto' follows redirects)")
    req.add_argument("-b", "--cookie", dest="cookies", action="append", default=[], metavar="DATA|FILE",
                     help="cookies 'a=1; b=2', or a file to read cookies from")
    req.add_argument("-c", "--cookie-jar", metavar="FILE", help="write the cookies to FILE at the end")
    req.add_argument("--compressed", action=flag, default=False, help="ask for a compressed response")
    req.add_argument("-u", "--user", metavar="USER:PASSWORD", help="credentials for the server")
    req.add_argument("--basic", action="store_true", help="use Basic authentication")
    req.add_argument("--digest", action="store_true", help="use Digest authentication")

    follow = parser.add_argument_group("redirects, failures and retries")
    follow.add_argument("-L", "--location", action=flag, default=False, help="follow redirects")
    follow.add_argument("--max-redirs", type=count, default=50, metavar="NUM",
                        help="follow at most NUM redirects (default 50)")
    follow.add_argument("-f", "--fail", action=flag, default=False,
                        help="fail with status 22 on HTTP errors, writing no body")
    follow.add_argument("--fail-with-body", action=flag, default=False,
                        help="fail with status 22 on HTTP errors, writing the body")
    follow.add_argument("-m", "--max-time", type=seconds, metavar="SECONDS", help="the most one transfer may take")
    follow.add_argument("--connect-timeout", type=seconds, metavar="SECONDS", help="the most connecting may take")
    follow.add_argument("--retry", type=count, default=0, metavar="NUM", help="retry transient failures NUM times")
    follow.add_argument("--retry-delay", type=seconds, default=0.0, metavar="SECONDS",
                        help="wait this long between retries (instead of 1 s, doubling)")
    follow.add_argument("--retry-max-time", type=seconds, default=0.0, metavar="SECONDS",
                        help="retry only within this time")
    follow.add_argument("--retry-connrefused", action=flag, default=False, help="retry refused connections too")
    follow.add_argument("--retry-all-errors", action=flag, default=False, help="retry on any error")

    conn = parser.add_argument_group("connections and TLS")
    versions = {"--http1.0": tovrel.CURL_HTTP_VERSION_1_0, "--http1.1": tovrel.CURL_HTTP_VERSION_1_1,
                "--http2": tovrel.CURL_HTTP_VERSION_2_0,
                "--http2-prior-knowledge": tovrel.CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE,
                "--http3": tovrel.CURL_HTTP_VERSION_3, "--http3-only": tovrel.CURL_HTTP_VERSION_3ONLY}
    for name, version in versions.items():
        conn.add_argument(name, dest="http_version", action="store_const", const=version,
                          help=f"use HTTP/{name[6:]}")
    conn.add_argument("-k", "--insecure", action=flag, default=False, help="skip the TLS certificate checks")
    conn.add_argument("--cacert", metavar="FILE", help="CA certificates (PEM) to verify the peer with")
    conn.add_argument("--capath", metavar="DIR", help="a directory of CA certificates")
    conn.add_argument("-E", "--cert", metavar="CERT[:PASSWORD]", help="the client certificate")
    conn.add_argument("--key", metavar="FILE", help="the client certificate's private key")
    conn.add_argument("-x", "--proxy", metavar="[PROTOCOL://]HOST[:PORT]", help="use this proxy")
    conn.add_argument("--noproxy", metavar="HOSTS", help="hosts reached without the proxy (comma-separated)")
    conn.add_argument("--resolve", action="append", default=[], metavar="HOST:PORT:ADDR",
                      help="use ADDR for HOST:PORT (repeatable)")
    conn.add_argument("--connect-to", action="append", default=[], metavar="HOST1:PORT1:HOST2:PORT2",
                      help="connect to HOST2:PORT2 for HOST1:PORT1 (repeatable)")
    conn.add_argument("--limit-rate", type=rate, metavar="SPEED", help="at most SPEED bytes a second (200K, 1M)")
    conn.add_argument("-Z", "--parallel", action=flag, default=False, help="transfer the URLs at once")
    conn.add_argument("--parallel-max", type=count, default=50, metavar="NUM",
                      help="at most NUM transfers at once (default 50)")
    return parser


@dataclass
class Job:
    """One URL and where its body goes (None: standard output)."""

    url: str
    output: str | None
    index: int


def read_argument_file(option: str, path: str) -> bytes:
    """The content of an @FILE argument ("-" is standard input)."""
    try:
        if path == "-":
            return sys.stdin.buffer.read()
        with open(path, "rb") as f:
            return f.read()
    except OSError as exc:
        raise UsageError(f"option {option}: cannot read the data file: {path}: {exc.strerror}",
                         tovrel.E_READ_ERROR) from None


def quote(data: bytes) -> bytes:
    """URL-encode as curl's --data-urlencode: unreserved bytes stay, a
    space becomes '+', everything else %XX."""
    return urllib.parse.quote_plus(data, safe="").encode()


def body_piece(kind: str, value: str) -> bytes:
    """One -d/--data-*/--json argument as the bytes it adds to the body."""
    raw = os.fsencode(value)
    if kind == "raw":
        return raw
    if kind == "urlencode":
        # curl splits at the first '=', else at the first '@'
        name, separator, source = value.partition("=")
        if not separator:
            name, separator, source = value.partition("@")
        if not separator:
            return quote(raw)
        encoded = quote(read_argument_file("--data-urlencode", source) if separator == "@" else
                        os.fsencode(source))
        return os.fsencode(name) + b"=" + encoded if name else encoded
    if not raw.startswith(b"@"):
        return raw
    option = {"data": "-d", "binary": "--data-binary", "json": "--json"}[kind]
    content = read_argument_file(option, value[1:])
    if kind == "data":
        # -d @FILE drops the line breaks and NUL bytes of the file
        content = content.translate(None, b"\r\n\0")
    return content


def assemble_body(pieces: list[tuple[str, str]]) -> bytes:
    """The body of the -d family, joined with '&' (--json pieces are glued on)."""
    body = b""
    for i, (kind, value) in enumerate(pieces):
        piece = body_piece(kind, value)
        body += piece if i == 0 or kind == "json" else b"&" + piece
    return body


def header_lines(items: list[str]) -> list[str]:
    """The -H arguments, @FILE ones read one header a line."""
    lines = []
    for item in items:
        if not item.startswith("@"):
            lines.append(item)
            continue
        text = read_argument_file("-H", item[1:]).decode("utf-8", "surrogateescape")
        lines += [line for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]
    return lines


def remote_name(url: str, warn) -> str:
    """-O's file name: the last part of the URL's path, as curl picks it."""
    rest = url.split("://", 1)[-1]
    path = rest[len(rest.split("/", 1)[0]):]
    path = re.split(r"[?#]", path, maxsplit=1)[0]
    for part in reversed(path.split("/")):
        if part:
            return part
    warn('No remote filename, uses "curl_response"')
    return "curl_response"


def outputs_for(urls: list[str], outputs: list, output_dir: str | None, warn) -> list[Job]:
    jobs = []
    for index, url in enumerate(urls):
        target = outputs[index] if index < len(outputs) else None
        if target is REMOTE_NAME:
            target = remote_name(url, warn)
        if target == "-":
            target = None
        if target is not None and output_dir:
            target = f"{output_dir.rstrip('/')}/{target}"
        jobs.append(Job(url, target, index))
    return jobs


def with_query(url: str, data: bytes) -> str:
    """-G: the data appended to the URL's query (any fragment dropped)."""
    base = url.split("#", 1)[0]
    if "?" in base:
        return f"{base}&{data.decode('utf-8', 'surrogateescape')}"
    scheme, separator, rest = base.partition("://")
    if separator and "/" not in rest:
        base += "/"
    return f"{base}?{data.decode('utf-8', 'surrogateescape')}"


def check_combinations(args: argparse.Namespace) -> None:
    """curl's refusals of options that cannot go together."""
    def both(first: str, second: str) -> UsageError:
        return UsageError(f"You can only select one HTTP request method! You asked for both {first} and {second}.",
                          warning=True)

    if args.data and not args.get and args.form:
        raise both("POST (-d, --data)", "multipart formpost (-F, --form)")
    if args.data and not args.get and args.head:
        raise both("POST (-d, --data)", "HEAD (-I, --head)")
    if args.form and args.head:
        raise both("multipart formpost (-F, --form)", "HEAD (-I, --head)")
    if args.continue_at is not None and args.range is not None:
        raise UsageError("--continue-at is mutually exclusive with --range")
    if args.fail and args.fail_with_body:
        raise UsageError("--fail and --fail-with-body cannot be used together")


def in_given_order(argv: list[str], urls: list[str]) -> list[str]:
    """The URLs in the order of the command line, --url ones among the
    others (argparse gathers them apart)."""
    remaining = Counter(urls)
    ordered = []
    for token in argv:
        value = token.removeprefix("--url=")
        if remaining[value] > 0:
            ordered.append(value)
            remaining[value] -= 1
    return ordered


def parse(argv: list[str]) -> argparse.Namespace:
    """The parsed command line, with the body, headers, write-out format
    and jobs worked out; UsageError for a bad one."""
    args = make_parser().parse_intermixed_args(argv)
    args.messages = Messages(args.silent, args.show_error)
    try:
        return worked_out(args, argv)
    except UsageError as exc:
        exc.messages = args.messages
        raise


def worked_out(args: argparse.Namespace, argv: list[str]) -> argparse.Namespace:
    if not args.urls:
        raise UsageError("the following arguments are required: URL")
    check_combinations(args)
    args.data = args.data or []
    args.form = args.form or []
    args.body = assemble_body(args.data) if args.data else None
    args.headers = header_lines(args.headers)
    if args.write_out and args.write_out.startswith("@"):
        # curl reads the format without its line breaks
        text = read_argument_file("-w", args.write_out[1:]).translate(None, b"\r\n")
        args.write_out = text.decode("utf-8", "surrogateescape")
    urls = in_given_order(argv, args.urls)
    if args.get and args.body is not None:
        urls = [with_query(url, args.body) for url in urls]
        args.body = None
    args.jobs = outputs_for(urls, args.outputs or [], args.output_dir, args.messages.warn)
    return args
