"""Run transfers on an asyncio event loop.

``await tovrel.aio.perform(curl)`` runs a configured :class:`tovrel.Curl` to
completion without blocking the loop, and raises :class:`tovrel.error` when
the transfer fails, as :meth:`tovrel.Curl.perform` would::

    async def fetch(url):
        body = io.BytesIO()
        with tovrel.Curl() as c:
            c.setopt(tovrel.URL, url)
            c.setopt(tovrel.WRITEDATA, body)
            await tovrel.aio.perform(c)
        return body.getvalue()

A :class:`Session` holds one :class:`tovrel.CurlMulti` stack, so the
transfers it runs share connections and caches; ``perform()`` uses one
session per loop for as long as it has transfers to run.

The driver is event-driven: libcurl tells it which sockets to watch
(M_SOCKETFUNCTION) and when to wake up (M_TIMERFUNCTION), and the loop calls
back into ``socket_action``.  Those libcurl callbacks run while the stack is
busy driving, so they only update registrations; every ``socket_action``
call is made later, from a loop callback.  Where the system has epoll, a
session keeps its sockets in an epoll set of its own and the loop watches
only that set: one loop callback serves every socket that became ready, and
watching a socket costs one system call rather than the loop's bookkeeping.
Elsewhere each socket is registered with the loop (``add_reader``,
``add_writer``).

Callbacks set on the ``Curl`` (WRITEFUNCTION and the rest) run on the loop's
thread inside ``socket_action``; they must not block.  A session belongs to
the loop it was first used on and is not thread-safe.
"""

import asyncio
import select
from collections.abc import Callable
from typing import Any, Self

import tovrel

__all__ = ["Session", "perform"]

# (descriptor, CSELECT_* flags) pairs to hand to socket_action
_Ready = list[tuple[int, int]]


class Session:
    """One multi stack whose transfers the running event loop drives.

    ::

        async with tovrel.aio.Session() as session:
            await asyncio.gather(*(session.perform(c) for c in handles))

    Closing the session cancels the transfers still running and closes the
    stack; the ``Curl`` objects stay usable.
    """

    def __init__(self) -> None:
        self._multi = tovrel.CurlMulti()
        # M_SOCKETFUNCTION goes to the watcher made with the loop.
        self._multi.setopt(tovrel.M_TIMERFUNCTION, self._set_timer)
        self._loop: asyncio.AbstractEventLoop | None = None
        self._transfers: dict[tovrel.Curl, asyncio.Future[None]] = {}  # each perform()'s Future
        self._watcher: _EpollWatcher | _LoopWatcher | None = None
        # When libcurl wants its timeout action (loop time; 0.0: at once),
        # and the loop callback that wakes up for it at that time or before.
        self._due: float | None = None
        self._timer: asyncio.Handle | None = None
        self._timer_at = 0.0

    @property
    def multi(self) -> tovrel.CurlMulti:
        """The :class:`tovrel.CurlMulti` this session drives (set its M_* options
        freely; leave M_SOCKETFUNCTION and M_TIMERFUNCTION alone)."""
        return self._multi

    @property
    def active(self) -> int:
        """How many transfers are running."""
        return len(self._transfers)

    @property
    def closed(self) -> bool:
        return self._multi.closed

    async def perform(self, curl: tovrel.Curl) -> None:
        """Run ``curl``'s transfer on this session's stack and wait for it.

        Raises :class:`tovrel.error` (code, message) when the transfer
        fails.  Cancelling the awaiting task takes the handle off the stack;
        it can then be used again.
        """
        if self._multi.closed:
            raise RuntimeError("the session is closed")
        loop = asyncio.get_running_loop()
        if loop is not self._loop:
            self._bind_loop(loop)
        future = loop.create_future()
        # Refused for a handle that is busy or on a stack already; the
        # transfer cannot finish before the loop runs again.
        self._multi.add_handle(curl)
        self._transfers[curl] = future
        try:
            await future
        except asyncio.CancelledError:
            self._abandon(curl)
            raise

    def close(self) -> None:
        """Cancel the running transfers and close the stack."""
        if self._multi.closed:
            return
        # Nothing may reach the loop any more, which may itself be closed.
        self._multi.setopt(tovrel.M_SOCKETFUNCTION, None)
        self._multi.setopt(tovrel.M_TIMERFUNCTION, None)
        self._cancel_timer()
        if self._watcher is not None:
            self._watcher.close()
            self._watcher = None
        for curl in list(self._transfers):
            future = self._transfers.pop(curl)
            self._multi.remove_handle(curl)
            future.cancel()
        self._multi.close()

    async def __aenter__(self) -> Self:
        return self

    async def __aexit__(self, *exc_info: object) -> None:
        self.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # -- bookkeeping --------------------------------------------------------

    def _bind_loop(self, loop: asyncio.AbstractEventLoop) -> None:
        if self._loop is not None:
            raise RuntimeError("a Session is bound to the event loop it was first used on")
        watcher = (_EpollWatcher if _EPOLL else _LoopWatcher)(loop, self._act)
        self._multi.setopt(tovrel.M_SOCKETFUNCTION, watcher.watch)
        self._loop = loop
        self._watcher = watcher

    def _abandon(self, curl: tovrel.Curl) -> None:
        """Take a cancelled transfer off the stack."""
        if self._transfers.pop(curl, None) is not None and not self._multi.closed:
            self._multi.remove_handle(curl)

    def _settle(self, curl: tovrel.Curl, exception: BaseException | None) -> None:
        future = self._transfers.pop(curl, None)
        self._multi.remove_handle(curl)
        if future is None or future.done():
            return
        if exception is None:
            future.set_result(None)
        else:
            future.set_exception(exception)

    def _collect_finished(self) -> None:
        _, done, failed = self._multi.info_read()
        for curl in done:
            self._settle(curl, None)
        for curl, code, message in failed:
            self._settle(curl, tovrel.error(code, message or tovrel.easy_strerror(code)))

    def _fail_all(self, exception: BaseException) -> None:
        for curl in list(self._transfers):
            self._settle(curl, exception)

    def _cancel_timer(self) -> None:
        self._due = None
        if self._timer is not None:
            self._timer.cancel()
            self._timer = None

    # -- called by the loop: the only place socket_action runs --------------

    def _act(self, ready: _Ready) -> None:
        """Tell libcurl about the sockets in ``ready``, then settle the
        transfers that finished."""
        action = self._multi.socket_action
        try:
            for fd, events in ready:
                action(fd, events)
        except tovrel.error as exc:
            # The stack itself failed: no transfer on it can be trusted.
            self._fail_all(exc)
            return
        self._collect_finished()

    def _timer_expired(self) -> None:
        self._timer = None
        due = self._due
        if due is None:
            return  # libcurl took its timeout back meanwhile
        loop = self._loop
        assert loop is not None
        if due and due - loop.time() > _TIMER_SLACK:
            # woken up early for a timeout that moved later
            self._timer = loop.call_at(due, self._timer_expired)
            self._timer_at = due
            return
        self._due = None
        self._act([(tovrel.SOCKET_TIMEOUT, 0)])

    # -- called by libcurl while the stack drives: touch only the loop ------

    def _set_timer(self, timeout_ms: int) -> None:
        if timeout_ms < 0:
            # A loop callback already set may still run: it finds nothing
            # due and does nothing.
            self._due = None
            return
        loop = self._loop
        assert loop is not None  # bound before the first add_handle
        # libcurl moves its timeout with every transfer that starts or
        # progresses; the loop callback is replaced only when it would run
        # too late.
        timer = self._timer
        if timeout_ms == 0:
            self._due = 0.0
            if timer is not None:
                if self._timer_at == 0.0:
                    return
                timer.cancel()
            self._timer = loop.call_soon(self._timer_expired)
            self._timer_at = 0.0
            return
        due = loop.time() + timeout_ms / 1000
        self._due = due
        if timer is None or due < self._timer_at:
            if timer is not None:
                timer.cancel()
            self._timer = loop.call_at(due, self._timer_expired)
            self._timer_at = due


# How early a loop timer may run and still count as on time (seconds).
_TIMER_SLACK = 0.001

_EPOLL = hasattr(select, "epoll")
_POLL_REMOVE = tovrel.POLL_REMOVE


class _EpollWatcher:
    """The session's sockets in an epoll set of its own; the loop watches the
    set's descriptor, and one callback serves every ready socket."""

    def __init__(self, loop: asyncio.AbstractEventLoop, act: Callable[[_Ready], None]) -> None:
        self._loop = loop
        self._act = act
        self._epoll = select.epoll()
        self._registered: set[int] = set()
        loop.add_reader(self._epoll.fileno(), self._ready)

    def watch(self, what: int, fd: int, multi: tovrel.CurlMulti, assigned: Any) -> None:
        """The stack's socket callable."""
        registered = self._registered
        if what == _POLL_REMOVE:
            if fd in registered:
                registered.discard(fd)
                try:
                    self._epoll.unregister(fd)
                except OSError:
                    pass  # closed already, which took it out of the set
            return
        mask = _EPOLL_MASKS[what]
        if fd in registered:
            try:
                self._epoll.modify(fd, mask)
                return
            except OSError:
                pass  # closed and its number reused by a new socket
        else:
            registered.add(fd)
        try:
            self._epoll.register(fd, mask)
        except FileExistsError:
            self._epoll.modify(fd, mask)

    def _ready(self) -> None:
        events = self._epoll.poll(0)
        if events:
            self._act([(fd, _CSELECT[mask & _EPOLL_ANY]) for fd, mask in events])

    def close(self) -> None:
        if not self._loop.is_closed():
            self._loop.remove_reader(self._epoll.fileno())
        self._epoll.close()
        self._registered.clear()


if _EPOLL:
    _EPOLL_MASKS = {tovrel.POLL_IN: select.EPOLLIN, tovrel.POLL_OUT: select.EPOLLOUT,
                    tovrel.POLL_INOUT: select.EPOLLIN | select.EPOLLOUT}
    # What epoll reports, as socket_action's flags: a hang-up or an error
    # lets whichever direction libcurl waits for find out.
    _EPOLL_ANY = select.EPOLLIN | select.EPOLLOUT | select.EPOLLERR | select.EPOLLHUP
    _CSELECT = [((tovrel.CSELECT_IN if mask & (_EPOLL_ANY & ~select.EPOLLOUT) else 0)
                 | (tovrel.CSELECT_OUT if mask & (_EPOLL_ANY & ~select.EPOLLIN) else 0)
                 | (tovrel.CSELECT_ERR if mask & select.EPOLLERR else 0))
                for mask in range(_EPOLL_ANY + 1)]


class _LoopWatcher:
    """Each socket registered with the loop itself."""

    def __init__(self, loop: asyncio.AbstractEventLoop, act: Callable[[_Ready], None]) -> None:
        self._loop = loop
        self._act = act
        self._watched: set[int] = set()

    def watch(self, what: int, fd: int, multi: tovrel.CurlMulti, assigned: Any) -> None:
        """The stack's socket callable."""
        loop = self._loop
        if what == _POLL_REMOVE:
            self._watched.discard(fd)
            loop.remove_reader(fd)
            loop.remove_writer(fd)
            return
        self._watched.add(fd)
        if what & tovrel.POLL_IN:
            loop.add_reader(fd, self._act, [(fd, tovrel.CSELECT_IN)])
        else:
            loop.remove_reader(fd)
        if what & tovrel.POLL_OUT:
            loop.add_writer(fd, self._act, [(fd, tovrel.CSELECT_OUT)])
        else:
            loop.remove_writer(fd)

    def close(self) -> None:
        if not self._loop.is_closed():
            for fd in self._watched:
                self._loop.remove_reader(fd)
                self._loop.remove_writer(fd)
        self._watched.clear()


# One session per loop for perform(), kept while it has transfers.
_shared_sessions: dict[asyncio.AbstractEventLoop, Session] = {}


async def perform(curl: tovrel.Curl) -> None:
    """Run ``curl``'s transfer on the running loop and wait for it.

    Transfers that overlap in time share one stack (and its connections);
    the stack is closed once none is left.  Use a :class:`Session` to keep
    connections across transfers.
    """
    loop = asyncio.get_running_loop()
    session = _shared_sessions.get(loop)
    if session is None:
        session = _shared_sessions[loop] = Session()
    try:
        await session.perform(curl)
    finally:
        if not session.active and _shared_sessions.get(loop) is session:
            del _shared_sessions[loop]
            session.close()
