"""The small value types of the high-level client: headers, timeouts,
credentials and the description of a request."""

from collections.abc import Iterable, Iterator, Mapping, MutableMapping
from dataclasses import dataclass
from typing import Any, Self

__all__ = ["DigestAuth", "Headers", "Request", "Timeout"]

type HeaderValue = str | bytes
type HeadersLike = Mapping[str, HeaderValue] | Iterable[tuple[str, HeaderValue]] | "Headers"

# Characters a header name may hold (RFC 9110's token).
_TOKEN = frozenset("!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def _text(value: object, what: str) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return value.decode("latin-1")
    raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")


def _checked_name(name: object) -> str:
    text = _text(name, "header name")
    if not text or not _TOKEN.issuperset(text):
        raise ValueError(f"invalid header name {text!r}")
    return text


def _checked_value(value: object) -> str:
    text = _text(value, "header value")
    if "\r" in text or "\n" in text or "\0" in text:
        raise ValueError(f"invalid header value {text!r}")
    return text


class Headers(MutableMapping[str, str]):
    """HTTP headers: a case-insensitive mapping that keeps repeated names.

    ``headers["content-type"]`` gives a value (repeated headers joined with
    ", "), ``headers.get_list("set-cookie")`` every value of one name, and
    ``headers.multi_items()`` each header as received.  Names are listed in
    lower case, as HTTP/2 sends them.
    """

    __slots__ = ("_items", "_index", "_lines")

    def __init__(self, headers: HeadersLike | None = None) -> None:
        # (name as given, value) pairs, in order
        self._items: list[tuple[str, str]] = []
        # lower-case name -> values; built on the first lookup
        self._index: dict[str, list[str]] | None = None
        # the lines libcurl is given for these headers; built when sent
        self._lines: list[str | bytes] | None = None
        if headers is None:
            return
        if isinstance(headers, Headers):
            self._items = list(headers._items)
            return
        if isinstance(headers, Mapping):
            pairs: Iterable[Any] = headers.items()
        elif isinstance(headers, list | tuple):
            pairs = headers
        else:
            raise TypeError(f"headers must be a mapping or a list of (name, value) pairs, not {type(headers).__name__}")
        for pair in pairs:
            if not isinstance(pair, tuple | list) or len(pair) != 2:
                raise TypeError(f"headers must be a mapping or a list of (name, value) pairs, not {pair!r} in a list")
            self._items.append((_checked_name(pair[0]), _checked_value(pair[1])))

    @classmethod
    def _from_block(cls, lines: list[bytes]) -> Self:
        """Headers parsed from one block of received header lines (the
        status line first)."""
        items: list[tuple[str, str]] = []
        index: dict[str, list[str]] = {}
        for line in b"".join(lines[1:]).decode("latin-1").splitlines():
            if not line:
                break
            if line[0] in " \t" and items:
                # an obsolete folded line continues the previous value
                name, value = items.pop()
                index[name.lower()].pop()
                line = f"{name}: {value} {line.strip()}"
            name, _, value = line.partition(":")
            name, value = name.strip(), value.strip()
            items.append((name, value))
            key = name.lower()
            if key in index:
                index[key].append(value)
            else:
                index[key] = [value]
        headers = cls.__new__(cls)
        headers._items = items
        headers._index = index
        headers._lines = None
        return headers

    def _lookup(self) -> dict[str, list[str]]:
        index = self._index
        if index is None:
            index = {}
            for name, value in self._items:
                index.setdefault(name.lower(), []).append(value)
            self._index = index
        return index

    def _changed(self) -> None:
        self._index = None
        self._lines = None

    def _curl_lines(self) -> list[str | bytes]:
        """The headers as libcurl's HTTPHEADER lines ("Name;" sends an empty
        value: "Name:" would remove the header)."""
        lines = self._lines
        if lines is None:
            lines = []
            for name, value in self._items:
                line = f"{name}: {value}" if value else f"{name};"
                lines.append(line if line.isascii() else line.encode("latin-1"))
            self._lines = lines
        return lines

    # -- the mapping -----------------------------------------------------

    def __getitem__(self, name: str) -> str:
        values = self._lookup().get(name.lower())
        if not values:
            raise KeyError(name)
        return values[0] if len(values) == 1 else ", ".join(values)

    def __setitem__(self, name: str, value: HeaderValue) -> None:
        """Set ``name`` to one value, in the place of the first header of
        that name."""
        checked = _checked_name(name)
        key = checked.lower()
        item: tuple[str, str] | None = (checked, _checked_value(value))
        items: list[tuple[str, str]] = []
        for old in self._items:
            if old[0].lower() != key:
                items.append(old)
            elif item is not None:
                items.append(item)
                item = None
        if item is not None:
            items.append(item)
        self._items = items
        self._changed()

    def __delitem__(self, name: str) -> None:
        key = name.lower()
        kept = [item for item in self._items if item[0].lower() != key]
        if len(kept) == len(self._items):
            raise KeyError(name)
        self._items = kept
        self._changed()

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and name.lower() in self._lookup()

    def __iter__(self) -> Iterator[str]:
        return iter(self._lookup())

    def __len__(self) -> int:
        return len(self._lookup())

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Headers):
            theirs = other
        elif isinstance(other, Mapping):
            try:
                theirs = Headers(other)
            except (TypeError, ValueError):
                return False
        else:
            return NotImplemented
        return sorted((n.lower(), v) for n, v in self._items) == sorted((n.lower(), v) for n, v in theirs._items)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"Headers({self._items!r})"

    # -- beyond a mapping ------------------------------------------------

    def get_list(self, name: str, split_commas: bool = False) -> list[str]:
        """Every value of the header ``name``, in order; with
        ``split_commas``, comma-separated values are split apart."""
        values = list(self._lookup().get(name.lower(), ()))
        if split_commas:
            return [part.strip() for value in values for part in value.split(",")]
        return values

    def multi_items(self) -> list[tuple[str, str]]:
        """Every header as a (lower-case name, value) pair, repeated names
        included."""
        return [(name.lower(), value) for name, value in self._items]

    @property
    def raw(self) -> list[tuple[str, str]]:
        """Every header as a (name, value) pair, names as sent or received."""
        return list(self._items)

    def add(self, name: str, value: HeaderValue) -> None:
        """Add a header, keeping those of the same name already there."""
        self._items.append((_checked_name(name), _checked_value(value)))
        self._changed()

    def update(self, other: Any = (), /, **more: HeaderValue) -> None:
        """Replace the headers named in ``other`` (a mapping, pairs or
        ``Headers``) by its values, repeated names included."""
        incoming = Headers(other)
        for name, value in more.items():
            incoming.add(name, value)
        names = {name.lower() for name, _ in incoming._items}
        self._items = [item for item in self._items if item[0].lower() not in names] + incoming._items
        self._changed()

    def copy(self) -> "Headers":
        return Headers(self)


@dataclass(frozen=True, slots=True)
class Timeout:
    """How long a request may take, in seconds; None is no limit.

    ``total`` bounds the whole request, redirects and the reading of a
    streamed body included; ``connect`` bounds making the connection.
    """

    total: float | None = None
    connect: float | None = None

    def __post_init__(self) -> None:
        for name in ("total", "connect"):
            value = getattr(self, name)
            if value is None:
                continue
            if isinstance(value, bool) or not isinstance(value, int | float):
                raise TypeError(f"Timeout {name} must be a number or None, not {type(value).__name__}")
            if not value >= 0:
                raise ValueError(f"Timeout {name} must be >= 0, not {value!r}")


@dataclass(frozen=True, slots=True)
class DigestAuth:
    """HTTP Digest authentication (``auth=tovrel.DigestAuth(user, password)``);
    a plain ``(user, password)`` tuple gives Basic authentication."""

    username: str
    password: str

    def __post_init__(self) -> None:
        for name in ("username", "password"):
            if not isinstance(getattr(self, name), str | bytes):
                raise TypeError(f"DigestAuth {name} must be str or bytes")

    def __repr__(self) -> str:
        return f"DigestAuth(username={self.username!r}, password=...)"


class Request:
    """A request as it was sent: ``method``, ``url`` and ``headers``.

    ``headers`` are the ones the client added to libcurl's own (Host,
    User-Agent, Accept, Accept-Encoding and the body's length).
    """

    __slots__ = ("method", "url", "_header_source", "_headers")

    method: str
    url: str

    def __init__(self, method: str, url: str, headers: HeadersLike | None = None) -> None:
        self.method = method
        self.url = url
        self._header_source: Headers | None = None
        self._headers: Headers | None = Headers(headers)

    @classmethod
    def _sent(cls, method: str, url: str, headers: Headers) -> Self:
        request = cls.__new__(cls)
        request.method = method
        request.url = url
        request._header_source = headers
        request._headers = None
        return request

    @property
    def headers(self) -> Headers:
        if self._headers is None:
            self._headers = Headers(self._header_source)
        return self._headers

    def __repr__(self) -> str:
        return f"<Request({self.method!r}, {self.url!r})>"
