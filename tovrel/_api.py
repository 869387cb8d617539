"""One request in one call: ``tovrel.get(url)`` and its siblings.

Each call makes a :class:`~tovrel.Client` for the one request and closes it
afterwards; code that makes several requests keeps a client instead, which
reuses connections.
"""

from collections.abc import Mapping
from typing import TypedDict, Unpack

from tovrel._client import Client
from tovrel._config import AuthTypes, CertTypes, HttpVersion, ParamsTypes, TimeoutTypes, VerifyTypes
from tovrel._models import HeadersLike
from tovrel._prepare import FilesTypes, RequestContent, RequestData
from tovrel._response import Response

__all__ = ["delete", "get", "head", "options", "patch", "post", "put", "request"]


def request(
    method: str,
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    content: RequestContent | None = None,
    data: RequestData | None = None,
    files: FilesTypes | None = None,
    json: object = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: HttpVersion | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send one request with a client of its own; the keywords are those of
    :class:`~tovrel.Client` and of :meth:`Client.request`.

    ::

        r = tovrel.request("GET", "https://example.org/")
    """
    with Client(cookies=cookies, auth=auth, timeout=timeout, follow_redirects=follow_redirects,
                max_redirects=max_redirects, verify=verify, cert=cert, http_version=http_version, proxy=proxy,
                retries=retries, decompress=decompress) as client:
        return client.request(method, url, params=params, headers=headers, content=content, data=data,
                              files=files, json=json)


class _SendOptions(TypedDict, total=False):
    params: ParamsTypes | None
    headers: HeadersLike | None
    cookies: Mapping[str, str] | None
    auth: AuthTypes | None
    timeout: TimeoutTypes
    follow_redirects: bool
    max_redirects: int
    verify: VerifyTypes
    cert: CertTypes | None
    http_version: HttpVersion | None
    proxy: str | None
    retries: int
    decompress: bool


class _RequestOptions(_SendOptions, total=False):
    content: RequestContent | None
    data: RequestData | None
    files: FilesTypes | None
    json: object


def get(url: str, **kwargs: Unpack[_SendOptions]) -> Response:
    """Send a GET request: ``tovrel.get(url).text``; the keywords are those
    of :func:`request` but for a body."""
    return request("GET", url, **kwargs)


def head(url: str, **kwargs: Unpack[_SendOptions]) -> Response:
    """Send a HEAD request."""
    return request("HEAD", url, **kwargs)


def options(url: str, **kwargs: Unpack[_SendOptions]) -> Response:
    """Send an OPTIONS request."""
    return request("OPTIONS", url, **kwargs)


def delete(url: str, **kwargs: Unpack[_SendOptions]) -> Response:
    """Send a DELETE request."""
    return request("DELETE", url, **kwargs)


def post(url: str, **kwargs: Unpack[_RequestOptions]) -> Response:
    """Send a POST request; the keywords are those of :func:`request`."""
    return request("POST", url, **kwargs)


def put(url: str, **kwargs: Unpack[_RequestOptions]) -> Response:
    """Send a PUT request."""
    return request("PUT", url, **kwargs)


def patch(url: str, **kwargs: Unpack[_RequestOptions]) -> Response:
    """Send a PATCH request."""
    return request("PATCH", url, **kwargs)
