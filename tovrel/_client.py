"""The blocking client."""

import contextlib
import time
from collections.abc import Iterator, Mapping
from typing import Self

import tovrel._tovrel as core
from tovrel._base import BaseClient
from tovrel._config import AuthTypes, ParamsTypes, TimeoutTypes
from tovrel._models import HeadersLike
from tovrel._prepare import USE_CLIENT_DEFAULT, FilesTypes, Plan, RequestContent, RequestData, UseClientDefault
from tovrel._response import Response
from tovrel._streams import SyncStream
from tovrel._transfer import Handle, retry_delay, retryable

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
            if attempt > self._config.retries or not retryable(failure):
                raise failure
            handle.clear()
            time.sleep(retry_delay(attempt))
            handle.prepare(plan)
            try:
                handle.curl.perform()
                return
            except core.error as exc:
                failure = handle.failure(exc, plan)

    @contextlib.contextmanager
    def stream(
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
    ) -> Iterator[Response]:
        """Send a request; give the response as soon as its headers are in,
        its body still to be read::

            with client.stream("GET", url) as r:
                for chunk in r.iter_bytes():
                    ...

        The body arrives as it is read, in constant memory; leaving the block
        abandons what was not read.  ``timeout`` covers the reading too.
        """
        plan = self._plan(method, url, params=params, headers=headers, cookies=cookies, content=content,
                          data=data, files=files, json=json, auth=auth, timeout=timeout,
                          follow_redirects=follow_redirects)
        pool = self._pool
        stream = SyncStream(pool.acquire(), plan, self._config.retries, pool.done)
        try:
            yield stream.open()
        finally:
            stream.close()

    def get(
        self,
        url: str,
        *,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a GET request."""
        if params is headers is cookies is None and auth is timeout is follow_redirects is USE_CLIENT_DEFAULT:
            return self._send(self._default_plan("GET", url))
        return self.request("GET", url, params=params, headers=headers, cookies=cookies, auth=auth,
                            timeout=timeout, follow_redirects=follow_redirects)

    def head(
        self,
        url: str,
        *,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a HEAD request."""
        if params is headers is cookies is None and auth is timeout is follow_redirects is USE_CLIENT_DEFAULT:
            return self._send(self._default_plan("HEAD", url))
        return self.request("HEAD", url, params=params, headers=headers, cookies=cookies, auth=auth,
                            timeout=timeout, follow_redirects=follow_redirects)

    def options(
        self,
        url: str,
        *,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send an OPTIONS request."""
        if params is headers is cookies is None and auth is timeout is follow_redirects is USE_CLIENT_DEFAULT:
            return self._send(self._default_plan("OPTIONS", url))
        return self.request("OPTIONS", url, params=params, headers=headers, cookies=cookies, auth=auth,
                            timeout=timeout, follow_redirects=follow_redirects)

    def delete(
        self,
        url: str,
        *,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a DELETE request."""
        if params is headers is cookies is None and auth is timeout is follow_redirects is USE_CLIENT_DEFAULT:
            return self._send(self._default_plan("DELETE", url))
        return self.request("DELETE", url, params=params, headers=headers, cookies=cookies, auth=auth,
                            timeout=timeout, follow_redirects=follow_redirects)

    def post(
        self,
        url: str,
        *,
        content: RequestContent | None = None,
        data: RequestData | None = None,
        files: FilesTypes | None = None,
        json: object = None,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a POST request."""
        return self.request("POST", url, content=content, data=data, files=files, json=json, params=params,
                            headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                            follow_redirects=follow_redirects)

    def put(
        self,
        url: str,
        *,
        content: RequestContent | None = None,
        data: RequestData | None = None,
        files: FilesTypes | None = None,
        json: object = None,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a PUT request."""
        return self.request("PUT", url, content=content, data=data, files=files, json=json, params=params,
                            headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                            follow_redirects=follow_redirects)

    def patch(
        self,
        url: str,
        *,
        content: RequestContent | None = None,
        data: RequestData | None = None,
        files: FilesTypes | None = None,
        json: object = None,
        params: ParamsTypes | None = None,
        headers: HeadersLike | None = None,
        cookies: Mapping[str, str] | None = None,
        auth: AuthTypes | None | UseClientDefault = USE_CLIENT_DEFAULT,
        timeout: TimeoutTypes | UseClientDefault = USE_CLIENT_DEFAULT,
        follow_redirects: bool | UseClientDefault = USE_CLIENT_DEFAULT,
    ) -> Response:
        """Send a PATCH request."""
        return self.request("PATCH", url, content=content, data=data, files=files, json=json, params=params,
                            headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                            follow_redirects=follow_redirects)

    def close(self) -> None:
        """Close the client's connections and handles; a request of another
        thread still running finishes first."""
        self._pool.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()
