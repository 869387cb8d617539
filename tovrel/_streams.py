"""Streamed responses: a transfer that hands its body over as it arrives.

For blocking code a :class:`SyncStream` runs the handle on a multi stack of
its own and lets libcurl act only when the reader asks for more, so a body
of any size passes through in constant memory.  For asyncio code an
:class:`AsyncStream` runs it on the client's :class:`tovrel.aio.Session`
and pauses the transfer while the reader is behind.
"""

import asyncio
import selectors
import time
from collections.abc import AsyncIterator, Callable, Iterator

import tovrel._tovrel as core
from tovrel._prepare import Plan
from tovrel._response import Response
from tovrel._transfer import Handle, retry_after
from tovrel.aio import Session

__all__ = ["AsyncStream", "SyncStream"]

_REDIRECTS = frozenset((301, 302, 303, 307, 308))
_BLANK = (b"\r\n", b"\n")
# How much an async stream holds before it pauses the transfer.
_AHEAD = 1 << 20


def headers_complete(lines: list[bytes], follow: bool, challenged: bool) -> bool:
    """Whether ``lines`` end with the final response's headers, rather than
    those of a redirect libcurl follows, an authentication challenge it
    answers or an interim (1xx) response."""
    if not lines or lines[-1] not in _BLANK:
        return False
    at = len(lines) - 1
    while at > 0 and not lines[at].startswith(b"HTTP/"):
        at -= 1
    status_line = lines[at].split(None, 2)
    try:
        status = int(status_line[1])
    except (IndexError, ValueError):
        return True
    if status < 200:
        return False
    if status in _REDIRECTS and follow:
        return not any(line[:9].lower() == b"location:" for line in lines[at:])
    return not (status in (401, 407) and challenged)


def _needs_challenge(plan: Plan) -> bool:
    auth = plan.settings.auth
    return auth is not None and auth[0] != core.HTTPAUTH_BASIC


class SyncStream:
    """One transfer on a private multi stack, advanced as its body is read."""

    is_async = False

    def __init__(self, handle: Handle, plan: Plan, retries: int, done: Callable[[Handle, bool], None]) -> None:
        self._handle = handle
        self._plan = plan
        self._retries = retries
        self._done_with = done
        self._multi = core.CurlMulti()
        self._multi.setopt(core.M_SOCKETFUNCTION, self._watch)
        self._multi.setopt(core.M_TIMERFUNCTION, self._set_timer)
        self._selector = selectors.DefaultSelector()
        self._wake: float | None = None
        # the body's pieces, as they arrive
        self._chunks: list[bytes] = []
        self._running = False
        self._failure: tuple[int, str] | None = None
        self._response: Response | None = None
        self._released = False

    # -- libcurl's callbacks ---------------------------------------------------

    def _watch(self, what: int, fd: int, multi: core.CurlMulti, assigned: object) -> None:
        if what == core.POLL_REMOVE:
            try:
                self._selector.unregister(fd)
            except (KeyError, ValueError):
                pass
            return
        events = (selectors.EVENT_READ if what & core.POLL_IN else 0) | (
            selectors.EVENT_WRITE if what & core.POLL_OUT else 0)
        try:
            self._selector.modify(fd, events)
        except KeyError:
            self._selector.register(fd, events)

    def _set_timer(self, timeout_ms: int) -> None:
        self._wake = None if timeout_ms < 0 else time.monotonic() + timeout_ms / 1000

    # -- driving ---------------------------------------------------------------

    def _step(self) -> None:
        """Wait for the next event of the transfer and let libcurl act on it."""
        wake = self._wake
        timeout = None if wake is None else max(0.0, wake - time.monotonic())
        if timeout is None and not self._selector.get_map():
            timeout = 1.0
        action = self._multi.socket_action
        for key, mask in self._selector.select(timeout):
            action(key.fd, (core.CSELECT_IN if mask & selectors.EVENT_READ else 0)
                   | (core.CSELECT_OUT if mask & selectors.EVENT_WRITE else 0))
        wake = self._wake
        if wake is not None and time.monotonic() >= wake:
            self._wake = None
            action(core.SOCKET_TIMEOUT, 0)
        _, done, failed = self._multi.info_read()
        if done or failed:
            self._running = False
            self._multi.remove_handle(self._handle.curl)
            if failed:
                self._failure = failed[0][1:]

    def _take_failure(self) -> BaseException | None:
        """What to raise for the transfer's failure, if it failed."""
        if self._failure is None:
            return None
        code, message = self._failure
        self._failure = None
        return self._handle.failure(core.error(code, message or core.easy_strerror(code)), self._plan)

    def open(self) -> Response:
        """Start the transfer; return the response once its headers are in."""
        handle, plan = self._handle, self._plan
        follow, challenged = plan.settings.follow, _needs_challenge(plan)
        chunks = self._chunks
        handle.curl.setopt(core.WRITEFUNCTION, chunks.append)
        attempt = 0
        while True:
            handle.prepare(plan)
            self._multi.add_handle(handle.curl)
            self._running = True
            while self._running and not chunks and not headers_complete(handle.head, follow, challenged):
                self._step()
            failure = self._take_failure()
            if failure is None:
                break
            attempt += 1
            chunks.clear()
            time.sleep(retry_after(handle, failure, attempt, self._retries))
        response = self._response = handle.response(plan, whole=False)
        response._stream = self
        if not self._running:
            response._finished(handle.times())
        return response

    def chunks(self) -> Iterator[bytes]:
        chunks = self._chunks
        while True:
            if chunks:
                batch = chunks[:]
                chunks.clear()
                yield from batch
            elif self._running:
                self._step()
            else:
                break
        failure = self._take_failure()
        if failure is not None:
            raise failure
        if self._response is not None:
            self._response._finished(self._handle.times())

    def achunks(self) -> AsyncIterator[bytes]:
        raise NotImplementedError

    def close(self) -> None:
        """End the transfer (abandoning what is left of it) and give the
        handle back."""
        if self._released:
            return
        self._released = True
        healthy = True
        try:
            if self._running:
                self._running = False
                self._multi.remove_handle(self._handle.curl)
            self._handle.collect()
        except core.error:
            healthy = False
        finally:
            self._multi.close()
            self._selector.close()
            self._handle.finish(self._plan)
            self._done_with(self._handle, healthy)

    async def aclose(self) -> None:
        self.close()


class AsyncStream:
    """One transfer on the client's session, its body handed to an async
    reader; the transfer pauses while the reader is more than a little
    behind."""

    is_async = True

    def __init__(self, handle: Handle, plan: Plan, session: Session, retries: int,
                 done: Callable[[Handle, bool], None]) -> None:
        self._handle = handle
        self._plan = plan
        self._session = session
        self._retries = retries
        self._done_with = done
        self._follow = plan.settings.follow
        self._challenged = _needs_challenge(plan)
        self._chunks: list[bytes] = []
        self._held = 0
        self._paused = False
        self._ready = False
        self._waiter: asyncio.Future[None] | None = None
        self._task: asyncio.Task[None] | None = None
        # the total timeout, where the loop keeps it
        self._deadline: asyncio.TimerHandle | None = None
        self._timed_out = False
        self._response: Response | None = None
        self._released = False

    # -- libcurl's callbacks, run inside the session's socket_action -----------

    def _write(self, data: bytes) -> int | None:
        if self._held >= _AHEAD:
            self._paused = True
            return core.WRITEFUNC_PAUSE
        self._chunks.append(data)
        self._held += len(data)
        self._ready = True
        self._wake()
        return None

    def _header(self, line: bytes) -> None:
        head = self._handle.head
        head.append(line)
        if line in _BLANK and headers_complete(head, self._follow, self._challenged):
            self._ready = True
            self._wake()

    def _wake(self, _: object = None) -> None:
        waiter = self._waiter
        if waiter is not None and not waiter.done():
            waiter.set_result(None)

    async def _wait(self) -> None:
        self._waiter = asyncio.get_running_loop().create_future()
        try:
            await self._waiter
        finally:
            self._waiter = None

    # -- the transfer ------------------------------------------------------------

    def _expire(self) -> None:
        self._timed_out = True
        if self._task is not None:
            self._task.cancel()

    def _failure(self) -> BaseException | None:
        task = self._task
        assert task is not None and task.done()
        if task.cancelled():
            if not self._timed_out:
                return None
            total_ms = self._plan.settings.timeout_ms
            exc: BaseException | None = core.error(core.E_OPERATION_TIMEDOUT,
                                                   f"Operation timed out after {total_ms} milliseconds")
        else:
            exc = task.exception()
        if isinstance(exc, core.error):
            return self._handle.failure(exc, self._plan)
        return exc

    async def open(self) -> Response:
        handle, plan = self._handle, self._plan
        curl = handle.curl
        curl.setopt(core.WRITEFUNCTION, self._write)
        curl.setopt(core.HEADERFUNCTION, self._header)
        attempt = 0
        while True:
            handle.prepare(plan)
            self._ready = self._timed_out = False
            task = self._task = asyncio.ensure_future(self._session.perform(curl))
            task.add_done_callback(self._wake)
            settings = plan.settings
            if settings.loop_timeout and settings.timeout_ms:
                if self._deadline is not None:
                    self._deadline.cancel()
                self._deadline = asyncio.get_running_loop().call_later(settings.timeout_ms / 1000, self._expire)
            while not self._ready and not task.done():
                await self._wait()
            if not task.done():
                break
            failure = self._failure()
            if failure is None:
                break
            attempt += 1
            self._chunks.clear()
            await asyncio.sleep(retry_after(handle, failure, attempt, self._retries))
        response = self._response = handle.response(plan, whole=False)
        response._stream = self
        if task.done():
            response._finished(handle.times())
        return response

    def chunks(self) -> Iterator[bytes]:
        raise NotImplementedError

    async def achunks(self) -> AsyncIterator[bytes]:
        task = self._task
        assert task is not None
        while True:
            if self._chunks:
                batch, self._chunks, self._held = self._chunks, [], 0
                if self._paused:
                    self._paused = False
                    self._handle.curl.pause(core.PAUSE_CONT)
                for chunk in batch:
                    yield chunk
            elif task.done():
                break
            else:
                await self._wait()
        failure = self._failure()
        if failure is not None:
            raise failure
        if self._response is not None:
            self._response._finished(self._handle.times())

    def close(self) -> None:
        raise RuntimeError("Attempted to call a sync close on an async stream.")

    async def aclose(self) -> None:
        """End the transfer (abandoning what is left of it) and give the
        handle back once the session has let go of it."""
        if self._released:
            return
        self._released = True
        task = self._task
        if task is None or task.done():
            self._release()
            return
        task.cancel()
        # the handle goes back when the session has taken it off its stack,
        # which the cancelled task does; a reader cancelled meanwhile does
        # not wait for it
        task.add_done_callback(lambda _: self._release())
        await asyncio.wait([task])

    def _release(self) -> None:
        if self._deadline is not None:
            self._deadline.cancel()
        handle = self._handle
        healthy = True
        try:
            handle.collect()
        except core.error:
            healthy = False
        handle.finish(self._plan)
        self._done_with(handle, healthy)
