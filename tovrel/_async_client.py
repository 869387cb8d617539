"""The asyncio client, on :mod:`tovrel.aio`."""

import asyncio
import contextlib
from collections import OrderedDict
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
    _deadlines: "_Deadlines | None" = None
    # the session's multi stack keeps the connections
    _share_connections = False
    # A timeout kept by libcurl moves its timer at every transfer's end, and
    # each move is loop work: the loop keeps the total timeout instead, at
    # a fraction of the cost.  libcurl still keeps the connect timeout.
    _loop_timeouts = True

    def _running_session(self) -> Session:
        session = self._session
        if session is None:
            session = self._session = Session()
        return session

    def _deadlines_for(self, plan: Plan) -> _Deadlines | None:
        """The deadline queue for requests that take the client's timeout."""
        total_ms = self._config.timeout[0]
        if not total_ms or plan.settings.timeout_ms != total_ms:
            return None
        deadlines = self._deadlines
        if deadlines is None:
            deadlines = self._deadlines = _Deadlines(total_ms / 1000)
        return deadlines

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
                await _perform(session, handle, plan, self._deadlines_for(plan))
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
                await _perform(session, handle, plan, self._deadlines_for(plan))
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
        if self._deadlines is not None:
            self._deadlines.close()
        self._pool.close()

    close = aclose

    async def __aenter__(self) -> Self:
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        await self.aclose()



class _Deadline:
    __slots__ = ("at", "task", "expired")

    def __init__(self, at: float, task: asyncio.Task[object] | None) -> None:
        self.at = at
        self.task = task
        self.expired = False


class _Deadlines:
    """The total timeouts of requests that all get the same time: they end
    in the order the requests began, so one timer, set for the earliest,
    watches them all; a request that finishes in time only leaves the
    queue."""

    def __init__(self, seconds: float) -> None:
        self._seconds = seconds
        self._waiting: OrderedDict[_Deadline, None] = OrderedDict()
        self._timer: asyncio.TimerHandle | None = None

    def start(self) -> _Deadline:
        loop = asyncio.get_running_loop()
        deadline = _Deadline(loop.time() + self._seconds, asyncio.current_task())
        self._waiting[deadline] = None
        if self._timer is None:
            self._timer = loop.call_at(deadline.at, self._expire)
        return deadline

    def end(self, deadline: _Deadline) -> None:
        self._waiting.pop(deadline, None)

    def _expire(self) -> None:
        self._timer = None
        loop = asyncio.get_running_loop()
        now = loop.time()
        waiting = self._waiting
        while waiting:
            deadline = next(iter(waiting))
            if deadline.at > now:
                self._timer = loop.call_at(deadline.at, self._expire)
                return
            del waiting[deadline]
            if deadline.task is not None:
                deadline.expired = True
                deadline.task.cancel()

    def close(self) -> None:
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None


async def _perform(session: Session, handle: Handle, plan: Plan, deadlines: _Deadlines | None) -> None:
    """Run the transfer on ``session`` within the request's total timeout;
    raise tovrel.error as libcurl would.  ``deadlines`` keeps the client's
    own timeout; a request's own timeout has an asyncio.timeout()."""
    total_ms = plan.settings.timeout_ms
    if not total_ms:
        await session.perform(handle.curl)
        return
    if deadlines is None:
        try:
            async with asyncio.timeout(total_ms / 1000):
                await session.perform(handle.curl)
        except TimeoutError:
            raise core.error(core.E_OPERATION_TIMEDOUT, f"Operation timed out after {total_ms} milliseconds") from None
        return
    deadline = deadlines.start()
    try:
        await session.perform(handle.curl)
    except asyncio.CancelledError:
        if not deadline.expired or deadline.task is None or deadline.task.uncancel():
            raise
        # the session took the transfer off its stack when it was cancelled
        raise core.error(core.E_OPERATION_TIMEDOUT, f"Operation timed out after {total_ms} milliseconds") from None
    finally:
        deadlines.end(deadline)
