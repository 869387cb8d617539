"""One request in one call: ``tovrel.get(url)`` and its siblings.

Each call makes a :class:`~tovrel.Client` for the one request and closes it
afterwards; code that makes several requests keeps a client instead, which
reuses connections.
"""

from collections.abc import Mapping

from tovrel._client import Client
from tovrel._config import AuthTypes, CertTypes, ParamsTypes, TimeoutTypes, VerifyTypes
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
    http_version: str | None = None,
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


def get(
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a GET request: ``tovrel.get(url).text``."""
    return request("GET", url, params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                   follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
                   http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)


def head(
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a HEAD request."""
    return request("HEAD", url, params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                   follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
                   http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)


def options(
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send an OPTIONS request."""
    return request("OPTIONS", url, params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                   follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
                   http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)


def delete(
    url: str,
    *,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a DELETE request."""
    return request("DELETE", url, params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                   follow_redirects=follow_redirects, max_redirects=max_redirects, verify=verify, cert=cert,
                   http_version=http_version, proxy=proxy, retries=retries, decompress=decompress)


def post(
    url: str,
    *,
    content: RequestContent | None = None,
    data: RequestData | None = None,
    files: FilesTypes | None = None,
    json: object = None,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a POST request."""
    return request("POST", url, content=content, data=data, files=files, json=json, params=params,
                   headers=headers, cookies=cookies, auth=auth, timeout=timeout, follow_redirects=follow_redirects,
                   max_redirects=max_redirects, verify=verify, cert=cert, http_version=http_version, proxy=proxy,
                   retries=retries, decompress=decompress)


def put(
    url: str,
    *,
    content: RequestContent | None = None,
    data: RequestData | None = None,
    files: FilesTypes | None = None,
    json: object = None,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a PUT request."""
    return request("PUT", url, content=content, data=data, files=files, json=json, params=params,
                   headers=headers, cookies=cookies, auth=auth, timeout=timeout, follow_redirects=follow_redirects,
                   max_redirects=max_redirects, verify=verify, cert=cert, http_version=http_version, proxy=proxy,
                   retries=retries, decompress=decompress)


def patch(
    url: str,
    *,
    content: RequestContent | None = None,
    data: RequestData | None = None,
    files: FilesTypes | None = None,
    json: object = None,
    params: ParamsTypes | None = None,
    headers: HeadersLike | None = None,
    cookies: Mapping[str, str] | None = None,
    auth: AuthTypes | None = None,
    timeout: TimeoutTypes = 30.0,
    follow_redirects: bool = True,
    max_redirects: int = 20,
    verify: VerifyTypes = True,
    cert: CertTypes | None = None,
    http_version: str | None = None,
    proxy: str | None = None,
    retries: int = 0,
    decompress: bool = True,
) -> Response:
    """Send a PATCH request."""
    return request("PATCH", url, content=content, data=data, files=files, json=json, params=params,
                   headers=headers, cookies=cookies, auth=auth, timeout=timeout, follow_redirects=follow_redirects,
                   max_redirects=max_redirects, verify=verify, cert=cert, http_version=http_version, proxy=proxy,
                   retries=retries, decompress=decompress)
