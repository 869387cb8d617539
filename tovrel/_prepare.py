"""Turning the arguments of one request into what a handle is set to:
the URL, the per-request options and the body.

Everything is checked here, before any network work, so that a bad
argument raises TypeError or ValueError and touches no handle.
"""

import json as jsonlib
import mimetypes
import os
import urllib.parse
from collections.abc import AsyncIterable, Iterable, Iterator, Mapping
from typing import IO, Any, Final, TypedDict, cast

import tovrel._tovrel as core
from tovrel.typing import ReadCode
from tovrel._config import (
    AuthTypes,
    ClientConfig,
    ParamsTypes,
    Settings,
    TimeoutTypes,
    auth_setting,
    check_bool,
    check_http_url,
    cookie_header,
    cookie_pairs,
    merge_pairs,
    query_pairs,
    timeout_ms,
)
from tovrel._models import Headers, HeadersLike

__all__ = ["Body", "Plan", "RequestOptions", "SendOptions", "USE_CLIENT_DEFAULT", "prepare"]

type FileContent = IO[bytes] | bytes | str
type FileTypes = FileContent | tuple[str | None, FileContent] | tuple[str | None, FileContent, str | None]
type FilesTypes = Mapping[str, FileTypes] | list[tuple[str, FileTypes]]
type RequestContent = bytes | str | Iterable[bytes]
type RequestData = Mapping[str, Any]


class UseClientDefault:
    """The value of a per-request keyword left to the client's setting."""

    def __repr__(self) -> str:
        return "USE_CLIENT_DEFAULT"


USE_CLIENT_DEFAULT: Final = UseClientDefault()


class SendOptions(TypedDict, total=False):
    """The keywords of a request without a body (``get``, ``head``,
    ``options``, ``delete``); see ``Client.request``."""

    params: ParamsTypes | None
    headers: HeadersLike | None
    cookies: Mapping[str, str] | None
    auth: AuthTypes | None | UseClientDefault
    timeout: TimeoutTypes | UseClientDefault
    follow_redirects: bool | UseClientDefault


class RequestOptions(SendOptions, total=False):
    """The keywords of any request; see ``Client.request``."""

    content: RequestContent | None
    data: RequestData | None
    files: FilesTypes | None
    json: object


_METHODS = frozenset(("GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"))
_BODY_METHODS = frozenset(("POST", "PUT", "PATCH"))
_TOKEN = frozenset("!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
# What libcurl is not given unencoded in a URL.
_UNSAFE = frozenset(" \"<>\\^`{|}") | frozenset(map(chr, range(33)))
# Headers that say the body is of no particular form: libcurl's default for
# a POST is a form, and it would wait for 100 Continue before a large body.
_NO_FORM = "Content-Type:"
_NO_EXPECT = "Expect:"

# How many checked URLs a client keeps.
_CHECKED_URLS_MAX = 512


class Plan:
    """One request, ready to be set on a handle."""

    __slots__ = ("method", "url", "settings", "body", "sent", "effective_url")

    def __init__(self, method: str, url: str, settings: Settings, body: "Body | None",
                 sent: Headers) -> None:
        self.method = method
        self.url = url
        self.settings = settings
        self.body = body
        # the headers the client adds, for Response.request
        self.sent = sent
        # the URL as libcurl reports it when no redirect was followed
        self.effective_url: str | None = None


# -- bodies --------------------------------------------------------------------


class Body:
    """A request body: how to set it on a handle and how to take it off."""

    #: the exception a callable producing the body raised, if any
    error: BaseException | None = None
    #: the Content-Type the body brings, if it has one
    content_type: str | None = None
    #: whether libcurl can rewind the body, to send it again after a 307 or
    #: an authentication challenge
    repeatable = True

    def apply(self, curl: core.Curl, method: str) -> None:
        raise NotImplementedError

    def remove(self, curl: core.Curl) -> None:
        """Let go of what ``apply`` gave the handle."""


def _set_post_method(curl: core.Curl, method: str) -> None:
    """Make a request with a body (a POST to libcurl) a ``method`` one."""
    if method == "POST":
        curl.unsetopt(core.CUSTOMREQUEST)
        curl.setopt(core.POSTREDIR, 0)
    else:
        curl.setopt(core.CUSTOMREQUEST, method)
        # libcurl would make it a GET after a 301 or 302, as it does a POST
        curl.setopt(core.POSTREDIR, core.REDIR_POST_301 | core.REDIR_POST_302)


class BytesBody(Body):
    def __init__(self, data: bytes, content_type: str | None = None) -> None:
        self.data = data
        self.content_type = content_type

    def apply(self, curl: core.Curl, method: str) -> None:
        # HTTPGET first: whatever the handle did before, it starts from GET
        curl.setopt(core.HTTPGET, 1)
        curl.setopt(core.POSTFIELDS, self.data)
        _set_post_method(curl, method)

    def remove(self, curl: core.Curl) -> None:
        if len(self.data) > 65536:
            curl.setopt(core.POSTFIELDS, b"")


class StreamBody(Body):
    """A body read while it is sent: from an iterable of bytes or a file."""

    repeatable = False

    def __init__(self, source: Iterable[bytes] | IO[bytes]) -> None:
        self.size = -1
        self._file: IO[bytes] | None = None
        self._start = 0
        if callable(getattr(source, "read", None)):
            self._file = cast(IO[bytes], source)
            self._chunks: Iterator[bytes] = iter(())
            self.size, self._start = _remaining_size(source)
            self.repeatable = self.size >= 0
        else:
            self._chunks = iter(source)
        self._held = memoryview(b"")

    def apply(self, curl: core.Curl, method: str) -> None:
        curl.setopt(core.HTTPGET, 1)
        curl.setopt(core.UPLOAD, 1)
        curl.setopt(core.READFUNCTION, self.read)
        if self.repeatable:
            curl.setopt(core.SEEKFUNCTION, self.seek)
        # -1: a length unknown, sent chunked over HTTP/1.1
        curl.setopt(core.INFILESIZE_LARGE, self.size)
        # an upload is a PUT unless told otherwise
        curl.setopt(core.CUSTOMREQUEST, method)

    def remove(self, curl: core.Curl) -> None:
        curl.unsetopt(core.READFUNCTION)
        curl.unsetopt(core.SEEKFUNCTION)

    def read(self, size: int) -> bytes | memoryview | ReadCode:
        try:
            if self._file is not None:
                data = self._file.read(size)
                if not isinstance(data, bytes | bytearray | memoryview):
                    raise TypeError(f"the content file's read() must return bytes, not {type(data).__name__}")
                return data
            held = self._held
            while not held:
                chunk = next(self._chunks, None)
                if chunk is None:
                    return b""
                if not isinstance(chunk, bytes | bytearray | memoryview):
                    raise TypeError(f"content must yield bytes, not {type(chunk).__name__}")
                held = memoryview(chunk).cast("B")
            self._held = held[size:]
            return held[:size]
        except Exception as exc:
            self.error = exc
            return core.READFUNC_ABORT

    def seek(self, offset: int, origin: int) -> int:
        assert self._file is not None
        try:
            self._file.seek(self._start + offset, origin)
        except Exception:
            return core.SEEKFUNC_CANTSEEK
        return core.SEEKFUNC_OK


def _remaining_size(file: object) -> tuple[int, int]:
    """(bytes left to read, position) of a regular file; (-1, 0) for
    anything else."""
    try:
        position = file.tell()  # type: ignore[attr-defined]
        size = os.fstat(file.fileno()).st_size  # type: ignore[attr-defined]
    except (AttributeError, OSError, ValueError):
        return -1, 0
    return max(0, size - position), position


class MultipartBody(Body):
    """A multipart/form-data body, built on the handle with CurlMime."""

    def __init__(self, fields: list[tuple[str, str]], files: list[tuple[str, "_FilePart"]]) -> None:
        self.fields = fields
        self.files = files
        self._mime: core.CurlMime | None = None

    def apply(self, curl: core.Curl, method: str) -> None:
        curl.setopt(core.HTTPGET, 1)
        mime = self._mime = core.CurlMime(curl)
        for name, value in self.fields:
            mime.add_field(name.encode(), value.encode())
        for name, part in self.files:
            part.add_to(mime, name)
        curl.setopt(core.MIMEPOST, mime)
        _set_post_method(curl, method)

    def remove(self, curl: core.Curl) -> None:
        curl.unsetopt(core.MIMEPOST)
        if self._mime is not None:
            self._mime.close()
            self._mime = None


class _FilePart:
    __slots__ = ("filename", "content", "content_type")

    def __init__(self, filename: str, content: bytes | IO[bytes], content_type: str) -> None:
        self.filename = filename
        self.content = content
        self.content_type = content_type

    def add_to(self, mime: core.CurlMime, name: str) -> None:
        part = mime.addpart()
        part.name(name.encode())
        part.filename(self.filename.encode())
        part.type(self.content_type)
        if isinstance(self.content, bytes):
            part.data(self.content)
            return
        file = self.content
        size, start = _remaining_size(file)
        if size < 0:
            part.data(file.read())
            return
        file.seek(start)

        def read(_: object, wanted: int) -> bytes:
            return file.read(wanted)

        def seek(_: object, offset: int, origin: int) -> int:
            file.seek(start + offset, origin)
            return core.SEEKFUNC_OK

        part.data_cb(size, read, seek)


def _file_part(name: str, value: object) -> _FilePart:
    filename: str | None = None
    content_type: str | None = None
    if isinstance(value, tuple):
        if len(value) not in (2, 3):
            raise TypeError(f"files[{name!r}] must be a file, bytes, or (filename, content[, content_type])")
        filename, content = value[0], value[1]
        content_type = value[2] if len(value) == 3 else None
        if filename is not None and not isinstance(filename, str):
            raise TypeError(f"the file name of files[{name!r}] must be a str")
        if content_type is not None and not isinstance(content_type, str):
            raise TypeError(f"the content type of files[{name!r}] must be a str")
    else:
        content = value
    if isinstance(content, str):
        content = content.encode()
    elif isinstance(content, bytearray | memoryview):
        content = bytes(content)
    elif not isinstance(content, bytes):
        if not callable(getattr(content, "read", None)):
            raise TypeError(f"files[{name!r}] must be a file, bytes, or (filename, content[, content_type]), "
                            f"not {type(content).__name__}")
        if filename is None:
            filename = os.path.basename(str(getattr(content, "name", "upload")))
    if filename is None:
        filename = "upload"
    if content_type is None:
        content_type = mimetypes.guess_type(filename)[0] or "application/octet-stream"
    return _FilePart(filename, content, content_type)


def _pairs(value: object, what: str) -> list[tuple[str, Any]]:
    if isinstance(value, Mapping):
        items = list(value.items())
    elif isinstance(value, list | tuple):
        items = list(value)
    else:
        raise TypeError(f"{what} must be a mapping or a list of pairs, not {type(value).__name__}")
    for item in items:
        if not isinstance(item, tuple | list) or len(item) != 2 or not isinstance(item[0], str):
            raise TypeError(f"{what} must be a mapping or a list of pairs with str names")
    return items


def _form_values(data: object) -> list[tuple[str, str]]:
    values = []
    for name, value in _pairs(data, "data"):
        for one in value if isinstance(value, list | tuple) else [value]:
            if isinstance(one, bool) or not isinstance(one, str | bytes | int | float):
                raise TypeError(f"form values must be str, bytes, int or float, not {type(one).__name__}")
            values.append((name, one.decode() if isinstance(one, bytes) else str(one)))
    return values


def make_body(content: object, data: object, files: object, json: object) -> Body | None:
    """The body the keywords describe; at most one of them (or data with
    files) may be given."""
    given = [name for name, value in (("content", content), ("data", data), ("files", files), ("json", json))
             if value is not None]
    if len(given) > 1 and given != ["data", "files"]:
        raise ValueError(f"give one of content, data, files or json, not {' and '.join(given)}")
    if content is not None:
        if isinstance(content, str):
            return BytesBody(content.encode())
        if isinstance(content, bytes | bytearray | memoryview):
            return BytesBody(bytes(content))
        if isinstance(content, AsyncIterable) and not isinstance(content, Iterable):
            raise TypeError("content must be bytes, str, a file or an iterable of bytes; an async iterable "
                            "is not supported: gather it first")
        if isinstance(content, Mapping) or not (isinstance(content, Iterable) or hasattr(content, "read")):
            raise TypeError(f"content must be bytes, str, a file or an iterable of bytes, not "
                            f"{type(content).__name__}")
        return StreamBody(content)  # type: ignore[arg-type]
    if files is not None:
        fields = _form_values(data) if data is not None else []
        return MultipartBody(fields, [(name, _file_part(name, value)) for name, value in _pairs(files, "files")])
    if data is not None:
        return BytesBody(urllib.parse.urlencode(_form_values(data)).encode(), "application/x-www-form-urlencoded")
    if json is not None:
        try:
            text = jsonlib.dumps(json, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        except (TypeError, ValueError) as exc:
            raise type(exc)(f"json: {exc}") from None
        return BytesBody(text.encode(), "application/json")
    return None


# -- the URL ---------------------------------------------------------------------


def _encoded(url: str, parts: urllib.parse.SplitResult) -> str:
    """``url`` with what libcurl would refuse percent-encoded and the host
    in IDNA form."""
    if url.isascii() and _UNSAFE.isdisjoint(url):
        return url
    netloc = parts.netloc
    host = parts.hostname or ""
    if not host.isascii():
        try:
            netloc = netloc.replace(host, host.encode("idna").decode("ascii"))
        except UnicodeError as exc:
            raise ValueError(f"invalid host in {url!r}: {exc}") from None

    def quote(text: str) -> str:
        return urllib.parse.quote(text, safe="/:@!$&'()*+,;=?[]%~")

    return urllib.parse.urlunsplit((parts.scheme, netloc, quote(parts.path), quote(parts.query),
                                    quote(parts.fragment)))


def absolute_url(base_url: str | None, url: object, checked_urls: dict[str, str]) -> str:
    """The absolute URL a request goes to, checked and encoded;
    ``checked_urls`` keeps those checked already, by the URL as given."""
    if not isinstance(url, str):
        raise TypeError(f"url must be a str, not {type(url).__name__}")
    checked = checked_urls.get(url)
    if checked is not None:
        return checked
    full = url
    if base_url is not None and "://" not in url.split("?", 1)[0]:
        full = base_url + url.lstrip("/")
    checked = _encoded(full, check_http_url(full, "URL"))
    if len(checked_urls) >= _CHECKED_URLS_MAX:
        checked_urls.clear()
    checked_urls[url] = checked
    return checked


def with_query(url: str, pairs: list[tuple[str, str]]) -> str:
    if not pairs:
        return url
    url, hash_, fragment = url.partition("#")
    join = "&" if "?" in url else "?"
    if url.endswith(("?", "&")):
        join = ""
    return url + join + urllib.parse.urlencode(pairs) + hash_ + fragment


def request_method(method: object) -> str:
    if not isinstance(method, str):
        raise TypeError(f"method must be a str, not {type(method).__name__}")
    upper = method.upper()
    if upper not in _METHODS and (not upper or not _TOKEN.issuperset(upper)):
        raise ValueError(f"invalid method {method!r}")
    return upper


# -- one request -------------------------------------------------------------------


def prepare(
    config: ClientConfig,
    defaults: Settings,
    method: str,
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    content: object = None,
    data: object = None,
    files: object = None,
    json: object = None,
    auth: object = USE_CLIENT_DEFAULT,
    timeout: object = USE_CLIENT_DEFAULT,
    follow_redirects: object = USE_CLIENT_DEFAULT,
) -> Plan:
    """The Plan of one request; ``defaults`` are the client's own settings."""
    method = request_method(method)
    target = with_query(absolute_url(config.base_url, url, config.checked_urls),
                        merge_pairs(config.params, query_pairs(params)))
    body = make_body(content, data, files, json)
    if body is None and method in _BODY_METHODS:
        # sent with an empty body, as a length of 0
        body = BytesBody(b"")
    if body is not None and method == "HEAD":
        raise ValueError("a HEAD request cannot have a body")
    sent = config.headers
    settings = defaults
    if headers is not None or body is not None or cookies is not None or auth is not USE_CLIENT_DEFAULT \
            or timeout is not USE_CLIENT_DEFAULT or follow_redirects is not USE_CLIENT_DEFAULT:
        if headers is not None:
            sent = sent.copy()
            sent.update(Headers(headers))
        lines = sent._curl_lines()
        if body is not None:
            extra = []
            if "content-type" not in sent:
                if body.content_type is not None:
                    extra.append(("Content-Type", body.content_type))
                elif not isinstance(body, MultipartBody):
                    lines = [*lines, _NO_FORM]
            if extra:
                sent = sent.copy()
                sent.update(extra)
                lines = sent._curl_lines()
            if "expect" not in sent:
                lines = [*lines, _NO_EXPECT]
        total, connect = defaults.timeout_ms, defaults.connect_ms
        if timeout is not USE_CLIENT_DEFAULT:
            total, connect = timeout_ms(timeout)
        follow = defaults.follow
        if follow_redirects is not USE_CLIENT_DEFAULT:
            follow = check_bool(follow_redirects, "follow_redirects")
        credentials = defaults.auth if auth is USE_CLIENT_DEFAULT else auth_setting(auth)
        cookie = defaults.cookie
        if cookies is not None:
            cookie = cookie_header({**config.cookies, **cookie_pairs(cookies)})
        settings = Settings(lines, total, connect, follow, credentials, cookie, config.loop_timeouts)
    return Plan(method, target, settings, body, sent)
