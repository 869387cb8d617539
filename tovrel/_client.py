"""The blocking client."""

import contextlib
import time
from collections.abc import Iterator, Mapping
from typing import Self, Unpack

import tovrel._tovrel as core
from tovrel._base import BaseClient
from tovrel._config import AuthTypes, ParamsTypes, TimeoutTypes
from tovrel._models import HeadersLike
from tovrel._prepare import (
    USE_CLIENT_DEFAULT,
    FilesTypes,
    Plan,
    RequestContent,
    RequestData,
    RequestOptions,
    SendOptions,
    UseClientDefault,
)
from tovrel._response import Response
from tovrel._streams import SyncStream
from tovrel._transfer import Handle, retry_after

__all__ = ["Client"]


class Client(BaseClient):
    """An HTTP client that keeps connections, cookies, DNS results and TLS
    sessions between its requests.

    ::

        with tovrel.Client(base_url="https://api.example.org", timeout=10) as client:
            r = client.get("/items", params={"page": 2})
            r.raise_for_status()
            print(r.json())

    One client may be used from many threads at once; their transfers run in
    parallel.  Each thread's request runs on a libcurl handle of its own,
    taken from the client's pool, and the handles share one cache of
    connections, cookies, DNS results and TLS sessions.
    """

    def request(
        self,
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
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a request and read the whole response.

        Raises a :class:`~tovrel.RequestError` subclass when the request
        fails, and TypeError or ValueError, before anything is sent, for a
        bad argument.  An HTTP error status is a response like any other:
        :meth:`Response.raise_for_status` turns it into an exception.
        """
        return self._send(self._plan(method, url, params=params, headers=headers, cookies=cookies,
                                     content=content, data=data, files=files, json=json, auth=auth,
                                     timeout=timeout, follow_redirects=follow_redirects))

    def _send(self, plan: Plan) -> Response:
        pool = self._pool
        handle = pool.acquire()
        try:
            handle.prepare(plan)
            try:
                handle.curl.perform()
            except core.error as exc:
                self._retry(handle, plan, handle.failure(exc, plan))
            return handle.response(plan)
        finally:
            handle.finish(plan)
            pool.release(handle)

    def _retry(self, handle: Handle, plan: Plan, failure: BaseException) -> None:
        """Send again a request that failed to connect, as often as the
        client's ``retries`` say; raise the last failure."""
        attempt = 0
        while True:
            attempt += 1
            time.sleep(retry_after(handle, failure, attempt, self._config.retries))
            handle.prepare(plan)
            try:
                handle.curl.perform()
                return
            except core.error as exc:
                failure = handle.failure(exc, plan)

    @contextlib.contextmanager
    def stream(self, method: str, url: str, **kwargs: Unpack[RequestOptions]) -> Iterator[Response]:
        """Send a request; give the response as soon as its headers are in,
        its body still to be read::

            with client.stream("GET", url) as r:
                for chunk in r.iter_bytes():
                    ...

        The keywords are those of :meth:`request`.  The body arrives as it
        is read, in constant memory; leaving the block abandons what was not
        read.  ``timeout`` covers the reading too.
        """
        plan = self._plan(method, url, **kwargs)
        pool = self._pool
        stream = SyncStream(pool.acquire(), plan, self._config.retries, pool.done)
        try:
            yield stream.open()
        finally:
            stream.close()

    def get(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a GET request; the keywords are those of :meth:`request`
        but for a body."""
        return self._send(self._bodiless_plan("GET", url, kwargs))

    def head(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a HEAD request."""
        return self._send(self._bodiless_plan("HEAD", url, kwargs))

    def options(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send an OPTIONS request."""
        return self._send(self._bodiless_plan("OPTIONS", url, kwargs))

    def delete(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a DELETE request."""
        return self._send(self._bodiless_plan("DELETE", url, kwargs))

    def post(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a POST request; the keywords are those of :meth:`request`."""
        return self._send(self._plan("POST", url, **kwargs))

    def put(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a PUT request."""
        return self._send(self._plan("PUT", url, **kwargs))

    def patch(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a PATCH request."""
        return self._send(self._plan("PATCH", url, **kwargs))

    def close(self) -> None:
        """Close the client's connections and handles; a request of another
        thread still running finishes first."""
        self._pool.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()
