"""The asyncio client, on :mod:`tovrel.aio`."""

import asyncio
import contextlib
from collections.abc import AsyncIterator, Mapping
from typing import Self

import tovrel._tovrel as core
from tovrel._base import BaseClient
from tovrel._config import AuthTypes, ParamsTypes, TimeoutTypes
from tovrel._models import HeadersLike
from tovrel._prepare import USE_CLIENT_DEFAULT, FilesTypes, Plan, RequestContent, RequestData, UseClientDefault
from tovrel._response import Response
from tovrel._streams import AsyncStream
from tovrel._transfer import Handle, retry_delay, retryable
from tovrel.aio import Session

__all__ = ["AsyncClient"]


class AsyncClient(BaseClient):
    """The asyncio twin of :class:`~tovrel.Client`: the same arguments, its
    methods coroutines.

    ::

        async with tovrel.AsyncClient() as client:
            responses = await asyncio.gather(*(client.get(url) for url in urls))

    Every transfer runs on one :class:`tovrel.aio.Session`, driven by the
    event loop; a client belongs to the loop it first ran on.  A cancelled
    request (``task.cancel()``, ``asyncio.timeout()``) is taken off libcurl's
    stack at once.
    """

    # made on the first request, inside the running loop
    _session: Session | None = None

    def _running_session(self) -> Session:
        session = self._session
        if session is None:
            session = self._session = Session()
        return session

    async def request(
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
        """Send a request and read the whole response (see
        :meth:`Client.request`)."""
        return await self._send(self._plan(method, url, params=params, headers=headers, cookies=cookies,
                                           content=content, data=data, files=files, json=json, auth=auth,
                                           timeout=timeout, follow_redirects=follow_redirects))

    async def _send(self, plan: Plan) -> Response:
        session = self._session or self._running_session()
        pool = self._pool
        handle = pool.acquire()
        try:
            handle.prepare(plan)
            try:
                await session.perform(handle.curl)
            except core.error as exc:
                await self._retry(session, handle, plan, handle.failure(exc, plan))
            return handle.response(plan)
        finally:
            handle.finish(plan)
            pool.release(handle)

    async def _retry(self, session: Session, handle: Handle, plan: Plan, failure: BaseException) -> None:
        """Send again a request that failed to connect, as often as the
        client's ``retries`` say; raise the last failure."""
        attempt = 0
        while True:
            attempt += 1
            if attempt > self._config.retries or not retryable(failure):
                raise failure
            handle.clear()
            await asyncio.sleep(retry_delay(attempt))
            handle.prepare(plan)
            try:
                await session.perform(handle.curl)
                return
            except core.error as exc:
                failure = handle.failure(exc, plan)

    @contextlib.asynccontextmanager
    async def stream(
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
    ) -> AsyncIterator[Response]:
        """Send a request; give the response as soon as its headers are in::

            async with client.stream("GET", url) as r:
                async for chunk in r.aiter_bytes():
                    ...

        The transfer pauses while the reader is behind, so the body passes
        through in constant memory.
        """
        plan = self._plan(method, url, params=params, headers=headers, cookies=cookies, content=content,
                          data=data, files=files, json=json, auth=auth, timeout=timeout,
                          follow_redirects=follow_redirects)
        pool = self._pool
        stream = AsyncStream(pool.acquire(), plan, self._running_session(), self._config.retries, pool.done)
        try:
            yield await stream.open()
        finally:
            await stream.aclose()

    async def get(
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
            return await self._send(self._default_plan("GET", url))
        return await self.request("GET", url, params=params, headers=headers, cookies=cookies, auth=auth,
                                  timeout=timeout, follow_redirects=follow_redirects)

    async def head(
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
            return await self._send(self._default_plan("HEAD", url))
        return await self.request("HEAD", url, params=params, headers=headers, cookies=cookies, auth=auth,
                                  timeout=timeout, follow_redirects=follow_redirects)

    async def options(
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
            return await self._send(self._default_plan("OPTIONS", url))
        return await self.request("OPTIONS", url, params=params, headers=headers, cookies=cookies, auth=auth,
                                  timeout=timeout, follow_redirects=follow_redirects)

    async def delete(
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
            return await self._send(self._default_plan("DELETE", url))
        return await self.request("DELETE", url, params=params, headers=headers, cookies=cookies, auth=auth,
                                  timeout=timeout, follow_redirects=follow_redirects)

    async def post(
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
        return await self.request("POST", url, content=content, data=data, files=files, json=json,
                                  params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                                  follow_redirects=follow_redirects)

    async def put(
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
        return await self.request("PUT", url, content=content, data=data, files=files, json=json,
                                  params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                                  follow_redirects=follow_redirects)

    async def patch(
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
        return await self.request("PATCH", url, content=content, data=data, files=files, json=json,
                                  params=params, headers=headers, cookies=cookies, auth=auth, timeout=timeout,
                                  follow_redirects=follow_redirects)

    async def aclose(self) -> None:
        """Cancel the transfers still running and close the client."""
        if self._session is not None:
            self._session.close()
        self._pool.close()

    close = aclose

    async def __aenter__(self) -> Self:
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.aclose()
