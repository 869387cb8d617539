"""A client's configuration: its constructor arguments checked, and the
libcurl options they become."""

import os
import urllib.parse
from collections.abc import Mapping
from typing import Any, Final, Literal

import tovrel._tovrel as core
from tovrel._models import DigestAuth, Headers, HeadersLike, Timeout
from tovrel.typing import Option

__all__ = ["ClientConfig", "Settings"]

type TimeoutTypes = float | Timeout | None
type AuthTypes = tuple[str | bytes, str | bytes] | DigestAuth
type CertTypes = str | os.PathLike[str] | tuple[str | os.PathLike[str], str | os.PathLike[str]]
type VerifyTypes = bool | str | os.PathLike[str] | bytes
type ParamValue = str | bytes | int | float | bool | None
type ParamsTypes = (
    Mapping[str, ParamValue | list[ParamValue] | tuple[ParamValue, ...]] | list[tuple[str, ParamValue]] | str
)
type CookiesTypes = Mapping[str, str]
type HttpVersion = Literal["1.1", "2", "3"]

# FOLLOWLOCATION's mode that switches to GET as browsers do: POST after
# 301 and 302, everything but HEAD after 303; 307 and 308 keep the method.
FOLLOW_OBEYCODE: Final = 2

HTTP_VERSIONS: Final = {
    None: None,
    "1.1": core.CURL_HTTP_VERSION_1_1,
    "2": core.CURL_HTTP_VERSION_2_0,
    "3": core.CURL_HTTP_VERSION_3,
}

# An (auth kind, username, password) triple, or None.
type AuthSetting = tuple[int, str | bytes, str | bytes] | None


class Settings:
    """The per-request options of a handle: the header lines, the timeouts,
    redirect following, credentials and the Cookie header.

    A client keeps one for requests made with its defaults, so a pooled
    handle that ran one such request before needs no option set again.
    """

    __slots__ = ("lines", "timeout_ms", "connect_ms", "follow", "auth", "cookie", "loop_timeout")

    def __init__(
        self,
        lines: list[str | bytes],
        timeout_ms: int,
        connect_ms: int,
        follow: bool,
        auth: AuthSetting,
        cookie: str | None,
        loop_timeout: bool,
    ) -> None:
        self.lines = lines
        self.timeout_ms = timeout_ms
        self.connect_ms = connect_ms
        self.follow = follow
        self.auth = auth
        self.cookie = cookie
        # the total timeout is kept by the event loop, not libcurl
        self.loop_timeout = loop_timeout

    def apply(self, curl: core.Curl, old: "Settings | None") -> None:
        """Set on ``curl`` what differs from ``old`` (None: everything)."""
        setopt = curl.setopt
        if old is None or old.lines is not self.lines:
            if self.lines:
                setopt(core.HTTPHEADER, self.lines)
            else:
                curl.unsetopt(core.HTTPHEADER)
        timeout = 0 if self.loop_timeout else self.timeout_ms
        if old is None or (0 if old.loop_timeout else old.timeout_ms) != timeout:
            setopt(core.TIMEOUT_MS, timeout)
        if old is None or old.connect_ms != self.connect_ms:
            setopt(core.CONNECTTIMEOUT_MS, self.connect_ms)
        if old is None or old.follow != self.follow:
            setopt(core.FOLLOWLOCATION, FOLLOW_OBEYCODE if self.follow else 0)
        if old is None or old.auth != self.auth:
            if self.auth is None:
                curl.unsetopt(core.USERNAME)
                curl.unsetopt(core.PASSWORD)
                setopt(core.HTTPAUTH, core.HTTPAUTH_BASIC)
            else:
                kind, username, password = self.auth
                setopt(core.HTTPAUTH, kind)
                setopt(core.USERNAME, username)
                setopt(core.PASSWORD, password)
        if old is None or old.cookie != self.cookie:
            if self.cookie is None:
                curl.unsetopt(core.COOKIE)
            else:
                setopt(core.COOKIE, self.cookie)


# -- checking arguments ------------------------------------------------------


def timeout_ms(timeout: object) -> tuple[int, int]:
    """(total, connect) in milliseconds, 0 for no limit."""
    if timeout is None:
        return 0, 0
    if not isinstance(timeout, Timeout):
        timeout = Timeout(total=timeout)  # type: ignore[arg-type]
    # libcurl reads 0 as "no limit": a limit of 0 s is the shortest it has
    total = 0 if timeout.total is None else max(1, round(timeout.total * 1000))
    connect = 0 if timeout.connect is None else max(1, round(timeout.connect * 1000))
    return total, connect


def _credential(value: object, what: str) -> str | bytes:
    if not isinstance(value, str | bytes):
        raise TypeError(f"auth {what} must be str or bytes, not {type(value).__name__}")
    if "\0" in (value if isinstance(value, str) else value.decode("latin-1")):
        raise ValueError(f"auth {what} must not contain NUL")
    return value


def auth_setting(auth: object) -> AuthSetting:
    if auth is None:
        return None
    if isinstance(auth, DigestAuth):
        return core.HTTPAUTH_DIGEST, _credential(auth.username, "username"), _credential(auth.password, "password")
    if isinstance(auth, tuple) and len(auth) == 2:
        return core.HTTPAUTH_BASIC, _credential(auth[0], "username"), _credential(auth[1], "password")
    raise TypeError(
        f"auth must be a (username, password) tuple or tovrel.DigestAuth, not {type(auth).__name__}")


def check_bool(value: object, what: str) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{what} must be True or False, not {type(value).__name__}")
    return value


def check_count(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{what} must be >= 0, not {value}")
    return value


def _param_text(value: object) -> str:
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8")
    if isinstance(value, int | float):
        return str(value)
    raise TypeError(f"query parameter values must be str, bytes, int, float, bool or None, not {type(value).__name__}")


def query_pairs(params: object) -> list[tuple[str, str]]:
    """Query parameters as (name, value) text pairs."""
    if params is None:
        return []
    if isinstance(params, str):
        return urllib.parse.parse_qsl(params, keep_blank_values=True)
    if isinstance(params, Mapping):
        items: Any = params.items()
    elif isinstance(params, list | tuple):
        items = params
    else:
        raise TypeError(f"params must be a mapping, a list of pairs or a str, not {type(params).__name__}")
    pairs = []
    for item in items:
        if not isinstance(item, tuple | list) or len(item) != 2:
            raise TypeError(f"params must be a mapping, a list of pairs or a str, not {item!r} in a list")
        name, value = item
        if not isinstance(name, str):
            raise TypeError(f"query parameter names must be str, not {type(name).__name__}")
        for one in value if isinstance(value, list | tuple) else [value]:
            pairs.append((name, _param_text(one)))
    return pairs


def merge_pairs(base: list[tuple[str, str]], override: list[tuple[str, str]]) -> list[tuple[str, str]]:
    """``base`` with the names in ``override`` replaced by its values."""
    if not base or not override:
        return base or override
    names = {name for name, _ in override}
    return [pair for pair in base if pair[0] not in names] + override


_COOKIE_FORBIDDEN = frozenset(";,\r\n\0 \t\"\\")


def cookie_pairs(cookies: object) -> dict[str, str]:
    if cookies is None:
        return {}
    if not isinstance(cookies, Mapping):
        raise TypeError(f"cookies must be a mapping of names to values, not {type(cookies).__name__}")
    checked = {}
    for name, value in cookies.items():
        if not isinstance(name, str) or not isinstance(value, str):
            raise TypeError("cookie names and values must be str")
        if not name or "=" in name or not _COOKIE_FORBIDDEN.isdisjoint(name) or not _COOKIE_FORBIDDEN.isdisjoint(value):
            raise ValueError(f"invalid cookie {name!r}={value!r}")
        checked[name] = value
    return checked


def cookie_header(cookies: dict[str, str]) -> str | None:
    return "; ".join(f"{name}={value}" for name, value in cookies.items()) or None


def check_http_url(url: str, what: str) -> urllib.parse.SplitResult:
    """``url`` split, once it is known to be an absolute http(s) URL."""
    try:
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname
        parts.port  # noqa: B018 (raises ValueError for a bad port)
    except ValueError as exc:
        raise ValueError(f"invalid {what} {url!r}: {exc}") from None
    if parts.scheme not in ("http", "https"):
        if not parts.scheme:
            raise ValueError(f"invalid {what} {url!r}: not an absolute URL")
        raise ValueError(f"unsupported URL scheme {parts.scheme!r} in {url!r}: the client speaks http and https "
                         "(tovrel.Curl speaks the rest)")
    if not host:
        raise ValueError(f"invalid {what} {url!r}: no host")
    return parts


class ClientConfig:
    """The arguments of a ``Client`` or ``AsyncClient``, checked."""

    def __init__(
        self,
        *,
        base_url: str | None,
        headers: HeadersLike | None,
        cookies: CookiesTypes | None,
        params: ParamsTypes | None,
        auth: AuthTypes | None,
        timeout: TimeoutTypes,
        follow_redirects: bool,
        max_redirects: int,
        verify: VerifyTypes,
        cert: CertTypes | None,
        http_version: HttpVersion | None,
        proxy: str | None,
        retries: int,
        decompress: bool,
    ) -> None:
        if base_url is not None:
            if not isinstance(base_url, str):
                raise TypeError(f"base_url must be a str, not {type(base_url).__name__}")
            check_http_url(base_url, "base_url")
            # a relative URL extends the base URL's path
            base_url = base_url if base_url.endswith("/") else base_url + "/"
        self.base_url = base_url
        self.headers = Headers(headers)
        self.cookies = cookie_pairs(cookies)
        self.params = query_pairs(params)
        self.auth = auth_setting(auth)
        self.timeout = timeout_ms(timeout)
        self.follow = check_bool(follow_redirects, "follow_redirects")
        self.max_redirects = check_count(max_redirects, "max_redirects")
        self.retries = check_count(retries, "retries")
        self.decompress = check_bool(decompress, "decompress")
        if http_version not in HTTP_VERSIONS:
            raise ValueError(f"http_version must be None, '1.1', '2' or '3', not {http_version!r}")
        self.http_version = http_version
        if proxy is not None:
            if not isinstance(proxy, str):
                raise TypeError(f"proxy must be a str, not {type(proxy).__name__}")
            if "://" not in proxy:
                raise ValueError(f"invalid proxy {proxy!r}: give a URL such as http://host:port")
        self.proxy = proxy
        # set by a client that keeps the total timeout in its event loop
        self.loop_timeouts = False
        self.options = self._handle_options(verify, cert)
        self.ca_pem: bytes | None = verify if isinstance(verify, bytes) else None
        # absolute URLs checked already, by the URL as given
        self.checked_urls: dict[str, str] = {}

    def _handle_options(self, verify: object, cert: object) -> list[tuple[Option[...], Any]]:
        options: list[tuple[Option[...], Any]] = [
            (core.NOSIGNAL, 1),
            # the cookie engine on, with an empty jar
            (core.COOKIEFILE, ""),
            (core.PROTOCOLS, core.PROTO_HTTP | core.PROTO_HTTPS),
            (core.REDIR_PROTOCOLS, core.PROTO_HTTP | core.PROTO_HTTPS),
            # a proxy tunnel's own response is not the response
            (core.SUPPRESS_CONNECT_HEADERS, 1),
            (core.MAXREDIRS, self.max_redirects),
        ]
        if self.decompress:
            # every encoding this libcurl can decode
            options.append((core.ACCEPT_ENCODING, ""))
        else:
            options.append((core.HTTP_CONTENT_DECODING, 0))
        version = HTTP_VERSIONS[self.http_version]
        if version is not None:
            options.append((core.HTTP_VERSION, version))
        if self.proxy is not None:
            options.append((core.PROXY, self.proxy))
        if verify is False:
            options += [(core.SSL_VERIFYPEER, 0), (core.SSL_VERIFYHOST, 0)]
        elif isinstance(verify, str | os.PathLike):
            path = os.fsdecode(verify)
            if os.path.isdir(path):
                options.append((core.CAPATH, path))
            elif os.path.isfile(path):
                options.append((core.CAINFO, path))
            else:
                raise ValueError(f"verify names no file or directory: {path!r}")
        elif not isinstance(verify, bool | bytes):
            raise TypeError(f"verify must be a bool, a path or PEM bytes, not {type(verify).__name__}")
        if cert is not None:
            if isinstance(cert, str | os.PathLike):
                options.append((core.SSLCERT, os.fsdecode(cert)))
            elif isinstance(cert, tuple) and len(cert) == 2 and all(isinstance(p, str | os.PathLike) for p in cert):
                options += [(core.SSLCERT, os.fsdecode(cert[0])), (core.SSLKEY, os.fsdecode(cert[1]))]
            else:
                raise TypeError("cert must be a path or a (certificate, key) pair of paths")
        return options

    def settings(self) -> Settings:
        """The per-request options of a request made with the defaults."""
        total, connect = self.timeout
        return Settings(self.headers._curl_lines(), total, connect, self.follow, self.auth,
                        cookie_header(self.cookies), self.loop_timeouts)

    def new_handle(self, share: core.CurlShare) -> core.Curl:
        curl = core.Curl()
        try:
            for option, value in self.options:
                curl.setopt(option, value)
            if self.ca_pem is not None:
                curl.set_ca_certs(self.ca_pem)
            curl.setopt(core.SHARE, share)
        except BaseException:
            curl.close()
            raise
        return curl
