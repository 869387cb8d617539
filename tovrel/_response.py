"""The response of the high-level client."""

import codecs
import datetime
import http
import json as jsonlib
from collections.abc import AsyncIterator, Iterator
from typing import Any, Protocol, Self

from tovrel._errors import E_HTTP_RETURNED_ERROR, HTTPStatusError
from tovrel._models import Headers, HeadersLike, Request

__all__ = ["Response"]


class BodyStream(Protocol):
    """What a streamed response reads its body from: one of the two
    transfer drivers, for blocking code or for asyncio."""

    is_async: bool

    def chunks(self) -> Iterator[bytes]: ...
    def achunks(self) -> AsyncIterator[bytes]: ...
    def close(self) -> None: ...
    async def aclose(self) -> None: ...


# libcurl's phase times, as (key in Response.timings, index in the times tuple)
TIMING_KEYS = ("name_lookup", "connect", "tls", "first_byte", "total")


def _final_block(lines: list[bytes]) -> list[bytes]:
    """The last block of header lines: the final response's, after any
    redirects, authentication rounds and interim (1xx) responses."""
    for at in range(len(lines) - 1, -1, -1):
        if lines[at].startswith(b"HTTP/"):
            return lines[at:]
    return []


def _charset(content_type: str) -> str | None:
    for param in content_type.split(";")[1:]:
        name, _, value = param.partition("=")
        if name.strip().lower() == "charset":
            charset = value.strip().strip("\"'")
            try:
                codecs.lookup(charset)
            except LookupError:
                return None
            return charset
    return None


class Response:
    """An HTTP response.

    ``status_code``, ``url`` (after redirects), ``headers``, ``content``,
    ``text`` and ``json()`` are its main parts; ``timings`` tells how long
    each phase of the transfer took.  A response from ``Client.stream()``
    has not read its body yet: read it with ``iter_bytes()``,
    ``iter_lines()`` or ``read()`` (``aiter_bytes()``, ``aiter_lines()`` and
    ``aread()`` from an ``AsyncClient``).
    """

    __slots__ = (
        "status_code",
        "url",
        "redirect_count",
        "_lines",
        "_headers",
        "_content",
        "_times",
        "_encoding",
        "_stream",
        "_consumed",
        "_closed",
        "_method",
        "_sent_headers",
        "_request",
    )

    status_code: int
    url: str
    redirect_count: int

    def __init__(
        self,
        status_code: int,
        *,
        headers: HeadersLike | None = None,
        content: bytes = b"",
        url: str = "",
        request: Request | None = None,
    ) -> None:
        if isinstance(status_code, bool) or not isinstance(status_code, int):
            raise TypeError(f"status_code must be an int, not {type(status_code).__name__}")
        if not isinstance(content, bytes):
            raise TypeError(f"content must be bytes, not {type(content).__name__}")
        self.status_code = status_code
        self.url = url
        self.redirect_count = 0
        self._lines: list[bytes] = []
        self._headers: Headers | None = Headers(headers)
        self._content: bytes | None = content
        self._times: tuple[int, ...] | None = (0, 0, 0, 0, 0)
        self._encoding: str | None = None
        self._stream: BodyStream | None = None
        self._consumed = True
        self._closed = True
        self._request = request
        self._method = request.method if request is not None else "GET"
        self._sent_headers: Headers | None = None

    @classmethod
    def _new(
        cls,
        status_code: int,
        url: str,
        redirect_count: int,
        lines: list[bytes],
        method: str,
        sent_headers: Headers,
        content: bytes | None,
        times: tuple[int, ...] | None,
    ) -> Self:
        """A response the client has received: whole, or (``content`` None)
        with its body still to come from a stream."""
        response = cls.__new__(cls)
        response.status_code = status_code
        response.url = url
        response.redirect_count = redirect_count
        response._lines = lines
        response._headers = None
        response._content = content
        response._times = times
        response._encoding = None
        response._stream = None
        response._consumed = response._closed = content is not None
        response._method = method
        response._sent_headers = sent_headers
        response._request = None
        return response

    def _finished(self, times: tuple[int, ...]) -> None:
        """Called by the stream when the transfer has ended."""
        self._times = times

    def __repr__(self) -> str:
        return f"<Response [{self.status_code} {self.reason_phrase}]>"

    # -- the status line and the headers -----------------------------------

    @property
    def headers(self) -> Headers:
        """The final response's headers (case-insensitive, multi-valued)."""
        headers = self._headers
        if headers is None:
            headers = self._headers = Headers._from_block(_final_block(self._lines))
        return headers

    def _status_line(self) -> list[str]:
        block = _final_block(self._lines)
        if not block:
            return []
        return block[0].decode("latin-1").strip().split(None, 2)

    @property
    def http_version(self) -> str:
        """"HTTP/1.1", "HTTP/2" or "HTTP/3" (and "HTTP/1.0" for old servers)."""
        line = self._status_line()
        return line[0] if line else "HTTP/1.1"

    @property
    def reason_phrase(self) -> str:
        """The status line's text, or the standard one where the server sent
        none (HTTP/2 and HTTP/3 never do)."""
        line = self._status_line()
        if len(line) == 3:
            return line[2]
        try:
            return http.HTTPStatus(self.status_code).phrase
        except ValueError:
            return ""

    @property
    def request(self) -> Request:
        """The request that received this response: its method and URL after
        any redirects, and the headers the client sent."""
        request = self._request
        if request is None:
            request = self._request = Request._sent(self._method, self.url, self._sent_headers or Headers())
        return request

    @property
    def cookies(self) -> dict[str, str]:
        """The cookies this response set (its Set-Cookie headers), by name."""
        cookies = {}
        for line in self.headers.get_list("set-cookie"):
            name, eq, value = line.split(";", 1)[0].partition("=")
            if eq and name.strip():
                cookies[name.strip()] = value.strip()
        return cookies

    # -- status ------------------------------------------------------------

    @property
    def is_success(self) -> bool:
        """A 2xx status."""
        return 200 <= self.status_code < 300

    @property
    def is_redirect(self) -> bool:
        """A 3xx status with a Location header (not followed)."""
        return 300 <= self.status_code < 400 and "location" in self.headers

    @property
    def is_error(self) -> bool:
        """A 4xx or 5xx status."""
        return self.status_code >= 400

    def raise_for_status(self) -> Self:
        """Raise :class:`~tovrel.HTTPStatusError` for a 4xx or 5xx status, as
        ``curl -f`` fails; return the response otherwise."""
        if self.status_code < 400:
            return self
        kind = "Client error" if self.status_code < 500 else "Server error"
        message = f"{kind} '{self.status_code} {self.reason_phrase}' for url '{self.url}'"
        raise HTTPStatusError(E_HTTP_RETURNED_ERROR, message, request=self.request, response=self)

    # -- timing ------------------------------------------------------------

    def _ended_times(self, name: str) -> tuple[int, ...]:
        if self._times is None:
            raise RuntimeError(f"'.{name}' may only be accessed after the response has been read or closed.")
        return self._times

    @property
    def elapsed(self) -> datetime.timedelta:
        """How long the whole transfer took, redirects included."""
        return datetime.timedelta(microseconds=self._ended_times("elapsed")[-1])

    @property
    def timings(self) -> dict[str, float]:
        """libcurl's phase times in seconds, each counted from the start of
        the transfer to the end of that phase: ``name_lookup``, ``connect``,
        ``tls`` (0.0 without TLS), ``first_byte`` and ``total``."""
        return {key: us / 1e6 for key, us in zip(TIMING_KEYS, self._ended_times("timings"), strict=True)}

    # -- the body ------------------------------------------------------------

    @property
    def content(self) -> bytes:
        """The body (decompressed)."""
        if self._content is None:
            raise RuntimeError(
                "Attempted to access streaming response content, without having called `read()`."
            )
        return self._content

    @property
    def encoding(self) -> str:
        """The encoding ``text`` decodes with: the one set here, else the
        charset the Content-Type declares, else UTF-8."""
        if self._encoding is None:
            self._encoding = _charset(self.headers.get("content-type", "")) or "utf-8"
        return self._encoding

    @encoding.setter
    def encoding(self, value: str) -> None:
        codecs.lookup(value)
        self._encoding = value

    @property
    def text(self) -> str:
        """The body decoded with ``encoding`` (undecodable bytes replaced)."""
        return self.content.decode(self.encoding, errors="replace")

    def json(self, **kwargs: Any) -> Any:
        """The body parsed as JSON; ``kwargs`` go to :func:`json.loads`."""
        return jsonlib.loads(self.content, **kwargs)

    # -- streaming -------------------------------------------------------------

    @property
    def is_closed(self) -> bool:
        return self._closed

    @property
    def is_stream_consumed(self) -> bool:
        return self._consumed

    def _take_stream(self, is_async: bool) -> BodyStream | None:
        """The stream to read, or None when the body is here already."""
        if self._content is not None:
            return None
        if self._stream is not None and self._stream.is_async != is_async:
            raise RuntimeError("Attempted to call an async iterator on a sync stream." if is_async else
                               "Attempted to call a sync iterator on an async stream.")
        if self._consumed or self._stream is None:
            raise RuntimeError("Attempted to read or stream content, but the content has already been streamed.")
        self._consumed = True
        return self._stream

    def iter_bytes(self, chunk_size: int | None = None) -> Iterator[bytes]:
        """The body in pieces as they arrive, or of ``chunk_size`` bytes."""
        stream = self._take_stream(False)
        if stream is None:
            yield from _rechunk([self._content] if self._content else [], chunk_size)
            return
        try:
            if chunk_size is None:
                yield from stream.chunks()
            else:
                yield from _rechunk(stream.chunks(), chunk_size)
        finally:
            self.close()

    def iter_text(self, chunk_size: int | None = None) -> Iterator[str]:
        """The body decoded with ``encoding``, in pieces."""
        decoder = codecs.getincrementaldecoder(self.encoding)(errors="replace")
        for chunk in self.iter_bytes(chunk_size):
            if text := decoder.decode(chunk):
                yield text
        if text := decoder.decode(b"", final=True):
            yield text

    def iter_lines(self) -> Iterator[str]:
        """The body's lines, without their line endings."""
        return _lines(self.iter_text())

    def read(self) -> bytes:
        """Read the rest of a streamed body; return the whole body."""
        if self._content is None:
            self._content = b"".join(self.iter_bytes())
        return self._content

    def close(self) -> None:
        """End a streamed response, abandoning what is left of its body."""
        if not self._closed:
            self._closed = True
            if self._stream is not None:
                self._stream.close()

    async def aiter_bytes(self, chunk_size: int | None = None) -> AsyncIterator[bytes]:
        """The body of a response from an ``AsyncClient`` in pieces."""
        stream = self._take_stream(True)
        if stream is None:
            for chunk in _rechunk([self._content] if self._content else [], chunk_size):
                yield chunk
            return
        try:
            pieces = _Rechunker(chunk_size)
            async for chunk in stream.achunks():
                for piece in pieces.feed(chunk):
                    yield piece
            for piece in pieces.flush():
                yield piece
        finally:
            await self.aclose()

    async def aiter_text(self, chunk_size: int | None = None) -> AsyncIterator[str]:
        decoder = codecs.getincrementaldecoder(self.encoding)(errors="replace")
        async for chunk in self.aiter_bytes(chunk_size):
            if text := decoder.decode(chunk):
                yield text
        if text := decoder.decode(b"", final=True):
            yield text

    async def aiter_lines(self) -> AsyncIterator[str]:
        splitter = _LineSplitter()
        async for text in self.aiter_text():
            for line in splitter.feed(text):
                yield line
        for line in splitter.flush():
            yield line

    async def aread(self) -> bytes:
        if self._content is None:
            self._content = b"".join([chunk async for chunk in self.aiter_bytes()])
        return self._content

    async def aclose(self) -> None:
        if not self._closed:
            self._closed = True
            if self._stream is not None:
                await self._stream.aclose()


class _Rechunker:
    """Cuts a series of byte strings into pieces of one size (the last one
    shorter); with no size, passes them through."""

    def __init__(self, size: int | None) -> None:
        if size is not None and (isinstance(size, bool) or not isinstance(size, int)):
            raise TypeError(f"chunk_size must be an int or None, not {type(size).__name__}")
        if size is not None and size <= 0:
            raise ValueError(f"chunk_size must be > 0, not {size}")
        self._size = size
        self._held = bytearray()

    def feed(self, chunk: bytes) -> list[bytes]:
        size = self._size
        if size is None:
            return [chunk] if chunk else []
        held = self._held
        held += chunk
        if len(held) < size:
            return []
        cut = len(held) - len(held) % size
        pieces = [bytes(held[at : at + size]) for at in range(0, cut, size)]
        del held[:cut]
        return pieces

    def flush(self) -> list[bytes]:
        rest = bytes(self._held)
        self._held.clear()
        return [rest] if rest else []


def _rechunk(chunks: Iterator[bytes] | list[bytes], size: int | None) -> Iterator[bytes]:
    pieces = _Rechunker(size)
    for chunk in chunks:
        yield from pieces.feed(chunk)
    yield from pieces.flush()


class _LineSplitter:
    """Splits text arriving in pieces into lines (\\n, \\r\\n or \\r)."""

    def __init__(self) -> None:
        self._held = ""

    def feed(self, text: str) -> list[str]:
        text = self._held + text
        lines = text.splitlines(keepends=True)
        # a last line without its end, or ending in \r that may be half of
        # \r\n, waits for more text
        if lines and (not lines[-1].endswith(("\n", "\r")) or lines[-1].endswith("\r")):
            self._held = lines.pop()
        else:
            self._held = ""
        return [line.rstrip("\r\n") for line in lines]

    def flush(self) -> list[str]:
        rest, self._held = self._held, ""
        return [rest.rstrip("\r\n")] if rest else []


def _lines(texts: Iterator[str]) -> Iterator[str]:
    splitter = _LineSplitter()
    for text in texts:
        yield from splitter.feed(text)
    yield from splitter.flush()
