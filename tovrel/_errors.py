"""The exceptions of the high-level client.

Every failure of a request raises a :class:`RequestError`, which is a
:class:`tovrel.error` with the same ``(code, message)`` arguments, so code
written against the low-level API catches it too.  The subclasses sort
libcurl's result codes into the few kinds a caller usually tells apart.
"""

import builtins
import errno
from typing import TYPE_CHECKING

from tovrel._tovrel import (
    E_COULDNT_CONNECT,
    E_COULDNT_RESOLVE_HOST,
    E_COULDNT_RESOLVE_PROXY,
    E_OPERATION_TIMEDOUT,
    E_PEER_FAILED_VERIFICATION,
    E_SSL_CACERT_BADFILE,
    E_SSL_CERTPROBLEM,
    E_SSL_CIPHER,
    E_SSL_CONNECT_ERROR,
    E_SSL_CRL_BADFILE,
    E_SSL_ENGINE_INITFAILED,
    E_SSL_ENGINE_NOTFOUND,
    E_SSL_ENGINE_SETFAILED,
    E_SSL_INVALIDCERTSTATUS,
    E_SSL_ISSUER_ERROR,
    E_SSL_PINNEDPUBKEYNOTMATCH,
    E_SSL_SHUTDOWN_FAILED,
    E_TOO_MANY_REDIRECTS,
    E_USE_SSL_FAILED,
    error,
)

from tovrel._models import Request

if TYPE_CHECKING:
    # _response imports this module
    from tovrel._response import Response

__all__ = [
    "ConnectError",
    "HTTPStatusError",
    "RequestError",
    "TLSError",
    "TimeoutError",
    "TooManyRedirects",
]

#: The code of an HTTPStatusError: what the curl tool exits with for -f.
E_HTTP_RETURNED_ERROR = 22


class RequestError(error):
    """A request failed: ``args`` is libcurl's ``(code, message)``.

    ``code`` is the libcurl result code (one of the ``tovrel.E_*``
    constants) and ``request`` the :class:`~tovrel.Request` that failed.
    """

    def __init__(self, code: int, message: str, *, request: Request | None = None) -> None:
        super().__init__(code, message)
        self._request = request

    @property
    def request(self) -> Request:
        """The request that failed (RuntimeError where none was given)."""
        if self._request is None:
            raise RuntimeError("The .request property has not been set.")
        return self._request

    @request.setter
    def request(self, request: Request) -> None:
        self._request = request

    @property
    def code(self) -> int:
        """libcurl's result code."""
        code: int = self.args[0]
        return code

    def __str__(self) -> str:
        return str(self.args[1])


class ConnectError(RequestError):
    """No connection could be made: the host did not resolve, or refused."""


class TimeoutError(RequestError, builtins.TimeoutError):
    """The request ran out of time; also a built-in :class:`TimeoutError`."""

    def __init__(self, code: int, message: str, *, request: Request | None = None) -> None:
        super().__init__(code, message, request=request)
        # OSError took the libcurl code for an errno; say what it means instead.
        self.errno = errno.ETIMEDOUT
        self.strerror = message


class TLSError(RequestError):
    """The TLS handshake failed, or the peer's certificate was not trusted."""


class TooManyRedirects(RequestError):
    """The server redirected more often than ``max_redirects`` allows."""


class HTTPStatusError(RequestError):
    """:meth:`Response.raise_for_status` found a 4xx or 5xx status.

    Its code is 22, what the curl tool reports for ``-f``; ``response`` is
    the :class:`~tovrel.Response` that had the status.
    """

    def __init__(
        self,
        code: int,
        message: str,
        *,
        request: Request | None = None,
        response: "Response | None" = None,
    ) -> None:
        super().__init__(code, message, request=request)
        self._response = response

    @property
    def response(self) -> "Response":
        """The response that had the status (RuntimeError where none was
        given)."""
        if self._response is None:
            raise RuntimeError("The .response property has not been set.")
        return self._response

    @response.setter
    def response(self, response: "Response") -> None:
        self._response = response


_KINDS: dict[int, type[RequestError]] = {
    E_COULDNT_RESOLVE_PROXY: ConnectError,
    E_COULDNT_RESOLVE_HOST: ConnectError,
    E_COULDNT_CONNECT: ConnectError,
    E_OPERATION_TIMEDOUT: TimeoutError,
    E_TOO_MANY_REDIRECTS: TooManyRedirects,
    **dict.fromkeys(
        (
            E_SSL_CONNECT_ERROR,
            E_PEER_FAILED_VERIFICATION,
            E_SSL_CERTPROBLEM,
            E_SSL_CIPHER,
            E_SSL_CACERT_BADFILE,
            E_SSL_CRL_BADFILE,
            E_SSL_ENGINE_NOTFOUND,
            E_SSL_ENGINE_SETFAILED,
            E_SSL_ENGINE_INITFAILED,
            E_SSL_SHUTDOWN_FAILED,
            E_SSL_ISSUER_ERROR,
            E_SSL_PINNEDPUBKEYNOTMATCH,
            E_SSL_INVALIDCERTSTATUS,
            E_USE_SSL_FAILED,
        ),
        TLSError,
    ),
}

# How libcurl words a timeout that struck before a connection was made.
_CONNECT_TIMEOUT_TEXTS = ("Connection timed out", "Resolving timed out", "Failed to connect")


def request_error(code: int, message: str, request: Request | None) -> RequestError:
    """The exception for libcurl's result ``code``."""
    return _KINDS.get(code, RequestError)(code, message, request=request)


def failed_to_connect(exc: RequestError) -> bool:
    """Whether ``exc`` struck before any byte of the request was sent, so
    that sending the request again is safe."""
    if isinstance(exc, ConnectError):
        return True
    return isinstance(exc, TimeoutError) and str(exc).startswith(_CONNECT_TIMEOUT_TEXTS)
