"""The asyncio client, on :mod:`tovrel.aio`."""

import asyncio
import contextlib
from collections.abc import AsyncIterator
from typing import Self, Unpack

import tovrel._tovrel as core
from tovrel._base import BaseClient
from tovrel._prepare import Plan, RequestOptions, SendOptions
from tovrel._response import Response
from tovrel._streams import AsyncStream
from tovrel._transfer import Handle, retry_after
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
    # the session's multi stack keeps the connections
    _share_connections = False

    def _running_session(self) -> Session:
        session = self._session
        if session is None:
            session = self._session = Session()
        return session

    async def request(self, method: str, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a request and read the whole response; the keywords are
        those of :meth:`Client.request`."""
        return await self._send(self._plan(method, url, **kwargs))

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
            await asyncio.sleep(retry_after(handle, failure, attempt, self._config.retries))
            handle.prepare(plan)
            try:
                await session.perform(handle.curl)
                return
            except core.error as exc:
                failure = handle.failure(exc, plan)

    @contextlib.asynccontextmanager
    async def stream(self, method: str, url: str, **kwargs: Unpack[RequestOptions]) -> AsyncIterator[Response]:
        """Send a request; give the response as soon as its headers are in::

            async with client.stream("GET", url) as r:
                async for chunk in r.aiter_bytes():
                    ...

        The keywords are those of :meth:`Client.request`.  The transfer
        pauses while the reader is behind, so the body passes through in
        constant memory.
        """
        plan = self._plan(method, url, **kwargs)
        pool = self._pool
        stream = AsyncStream(pool.acquire(), plan, self._running_session(), self._config.retries, pool.done)
        try:
            yield await stream.open()
        finally:
            await stream.aclose()

    async def get(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a GET request; the keywords are those of
        :meth:`Client.request` but for a body."""
        return await self._send(self._bodiless_plan("GET", url, kwargs))

    async def head(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a HEAD request."""
        return await self._send(self._bodiless_plan("HEAD", url, kwargs))

    async def options(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send an OPTIONS request."""
        return await self._send(self._bodiless_plan("OPTIONS", url, kwargs))

    async def delete(self, url: str, **kwargs: Unpack[SendOptions]) -> Response:
        """Send a DELETE request."""
        return await self._send(self._bodiless_plan("DELETE", url, kwargs))

    async def post(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a POST request; the keywords are those of
        :meth:`Client.request`."""
        return await self._send(self._plan("POST", url, **kwargs))

    async def put(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a PUT request."""
        return await self._send(self._plan("PUT", url, **kwargs))

    async def patch(self, url: str, **kwargs: Unpack[RequestOptions]) -> Response:
        """Send a PATCH request."""
        return await self._send(self._plan("PATCH", url, **kwargs))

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
