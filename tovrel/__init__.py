"""libcurl's client-side transfer engine for Python.

``tovrel.get(url)``, :class:`Client` and :class:`AsyncClient` make HTTP
requests in a few words and return a :class:`Response`; they are built on
the compiled core, ``tovrel._tovrel``, whose types, functions and constants
this package re-exports, so ``tovrel.Curl``, ``tovrel.URL`` and
``tovrel.error`` are the names to use for the low-level API.
"""

from tovrel import _tovrel
from tovrel._tovrel import *  # noqa: F401,F403

from tovrel._api import delete, get, head, options, patch, post, put, request
from tovrel._async_client import AsyncClient
from tovrel._client import Client
from tovrel._errors import ConnectError, HTTPStatusError, RequestError, TimeoutError, TLSError, TooManyRedirects
from tovrel._models import DigestAuth, Headers, Request, Timeout
from tovrel._response import Response

# The high-level client.  TimeoutError stays out of the star-import, where
# it would shadow the built-in one (which it subclasses).
_CLIENT_NAMES = [
    "AsyncClient", "Client", "ConnectError", "DigestAuth", "HTTPStatusError", "Headers", "Request",
    "RequestError", "Response", "TLSError", "Timeout", "TooManyRedirects",
    "delete", "get", "head", "options", "patch", "post", "put", "request",
]

__all__ = [name for name in vars(_tovrel) if not name.startswith("_")] + _CLIENT_NAMES

for _name in _CLIENT_NAMES + ["TimeoutError"]:
    globals()[_name].__module__ = "tovrel"
del _name
