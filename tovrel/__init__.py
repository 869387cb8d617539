"""libcurl's client-side transfer engine for Python.

``tovrel.get(url)``, :class:`Client` and :class:`AsyncClient` make HTTP
requests in a few words and return a :class:`Response`; they are built on
the compiled core, ``tovrel._tovrel``, whose types, functions and constants
this package re-exports, so ``tovrel.Curl``, ``tovrel.URL`` and
``tovrel.error`` are the names to use for the low-level API.
"""

from tovrel import _tovrel
from tovrel._tovrel import *  # noqa: F401,F403

# The HTTP client.
from tovrel._api import delete as delete, get as get, head as head, options as options, patch as patch
from tovrel._api import post as post, put as put, request as request
from tovrel._async_client import AsyncClient as AsyncClient
from tovrel._client import Client as Client
from tovrel._errors import ConnectError as ConnectError, HTTPStatusError as HTTPStatusError
from tovrel._errors import RequestError as RequestError, TimeoutError as TimeoutError, TLSError as TLSError
from tovrel._errors import TooManyRedirects as TooManyRedirects
from tovrel._models import DigestAuth as DigestAuth, Headers as Headers, Request as Request, Timeout as Timeout
from tovrel._response import Response as Response

__all__ = [name for name in vars(_tovrel) if not name.startswith("_")]
# TimeoutError stays out of the star-import, where it would shadow the
# built-in one (which it subclasses).
__all__ += [
    "AsyncClient", "Client", "ConnectError", "DigestAuth", "HTTPStatusError", "Headers", "Request",
    "RequestError", "Response", "TLSError", "Timeout", "TooManyRedirects",
    "delete", "get", "head", "options", "patch", "post", "put", "request",
]

# The client's names are the package's, as the core's are.
for _name in {*__all__, "TimeoutError"} - set(vars(_tovrel)):
    globals()[_name].__module__ = "tovrel"
del _name
