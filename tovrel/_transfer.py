"""The handles of a client: a pool of configured ``Curl`` objects sharing
one ``CurlShare``, and how one request is set on a handle and read back.

Each pooled handle collects its body in a ``BytesIO`` and its header lines
in a list, their ``write`` and ``append`` methods installed once as
WRITEFUNCTION and HEADERFUNCTION, and remembers what it was last set to, so
that a request like the previous one costs no more than the ``perform()``
itself.  (A small body costs what a write callable that drops it costs; a
large one is copied once, where pieces gathered in a list and joined would
be copied twice.)
"""

import io
import threading

import tovrel._tovrel as core
from tovrel._config import ClientConfig, Settings
from tovrel._errors import RequestError, failed_to_connect, request_error
from tovrel._models import Request
from tovrel._prepare import Plan
from tovrel._response import Response

__all__ = ["Handle", "Pool", "retry_after"]

def retry_delay(attempt: int) -> float:
    """Seconds to wait before retry number ``attempt`` (from 1): at once,
    then 0.5 s, doubling."""
    return 0.0 if attempt <= 1 else 0.5 * 2 ** (attempt - 2)


def _set_method(curl: core.Curl, method: str) -> None:
    """Set a request without a body to ``method``."""
    if method == "HEAD":
        curl.setopt(core.NOBODY, 1)
        curl.unsetopt(core.CUSTOMREQUEST)
        return
    curl.setopt(core.HTTPGET, 1)
    if method == "GET":
        curl.unsetopt(core.CUSTOMREQUEST)
    else:
        curl.setopt(core.CUSTOMREQUEST, method)


def _redirected_method(method: str, lines: list[bytes]) -> str:
    """The method of the last request of a redirect chain: GET after a 303
    (but for HEAD), and after a 301 or 302 for a POST."""
    for line in lines:
        if line.startswith(b"HTTP/"):
            status = line[line.find(b" ") + 1:][:3]
            if status == b"303" and method != "HEAD" or status in (b"301", b"302") and method == "POST":
                method = "GET"
    return method


class Handle:
    """One pooled ``Curl`` and what it collects."""

    __slots__ = ("curl", "body", "head", "url", "settings", "method", "plan")

    def __init__(self, curl: core.Curl) -> None:
        self.curl = curl
        self.body = io.BytesIO()
        self.head: list[bytes] = []
        self.collect()
        # what the handle is set to: None where unknown
        self.url: str | None = None
        self.settings: Settings | None = None
        self.method: str | None = None
        # the bodiless plan the handle is set to in full
        self.plan: Plan | None = None

    def collect(self) -> None:
        """Have the body and the header lines collect in the handle."""
        self.curl.setopt(core.WRITEFUNCTION, self.body.write)
        self.curl.setopt(core.HEADERFUNCTION, self.head.append)

    def prepare(self, plan: Plan) -> None:
        """Set ``plan`` on the handle, changing only what differs."""
        if plan is self.plan:
            return
        self.plan = None
        curl = self.curl
        if plan.url != self.url:
            curl.setopt(core.URL, plan.url)
            self.url = plan.url
        settings = plan.settings
        if settings is not self.settings:
            old, self.settings = self.settings, None
            settings.apply(curl, old)
            self.settings = settings
        body = plan.body
        if body is None:
            if plan.method != self.method:
                self.method = None
                _set_method(curl, plan.method)
                self.method = plan.method
            self.plan = plan
        else:
            self.method = None
            body.apply(curl, plan.method)

    def failure(self, exc: core.error, plan: Plan) -> BaseException:
        """What to raise for a failed transfer: the exception the body's
        source raised, else the RequestError for libcurl's result."""
        if plan.body is not None and plan.body.error is not None:
            return plan.body.error
        code, message = exc.args
        return request_error(code, message, Request._sent(plan.method, plan.url, plan.sent))

    def response(self, plan: Plan, whole: bool = True) -> Response:
        """The response of the transfer: whole once it has ended, else with
        the headers received so far and the body to come."""
        info = self.curl.getinfo
        head = self.head
        lines = head[:]
        head.clear()
        content = times = None
        if whole:
            body = self.body
            # the buffer itself, not a copy: the next write makes a new one
            content = body.getvalue()
            body.seek(0)
            body.truncate()
            times = self.times()
        redirects = info(core.REDIRECT_COUNT)
        if redirects:
            url = info(core.EFFECTIVE_URL) or ""
            method = _redirected_method(plan.method, lines)
        else:
            if plan.effective_url is None:
                plan.effective_url = info(core.EFFECTIVE_URL) or ""
            url = plan.effective_url
            method = plan.method
        return Response._new(info(core.RESPONSE_CODE), url, redirects, lines, method, plan.sent, content, times)

    def times(self) -> tuple[int, ...]:
        """libcurl's phase times in microseconds, in the order of
        Response.timings."""
        info = self.curl.getinfo
        return (info(core.NAMELOOKUP_TIME_T), info(core.CONNECT_TIME_T), info(core.APPCONNECT_TIME_T),
                info(core.STARTTRANSFER_TIME_T), info(core.TOTAL_TIME_T))

    def clear(self) -> None:
        """Drop what a transfer left in the handle."""
        if self.body.tell():
            self.body.seek(0)
            self.body.truncate()
        self.head.clear()

    def finish(self, plan: Plan) -> None:
        """Tidy up after a request, whatever became of it."""
        if plan.body is not None:
            plan.body.remove(self.curl)
        self.clear()

    def close(self) -> None:
        self.curl.close()


class Pool:
    """The handles of one client, all attached to one share that keeps
    their cookies, DNS results and TLS sessions, and with
    ``share_connections`` their connections.

    Handles that run on one multi stack have its connections in common
    already; there a shared pool would only cost: a connection that goes
    back to it leaves the stack's sight, so its socket would be unwatched
    and watched again around every transfer.
    """

    def __init__(self, config: ClientConfig, share_connections: bool) -> None:
        self._config = config
        self._share = core.CurlShare()
        self._share.share(core.LOCK_DATA_COOKIE, core.LOCK_DATA_DNS, core.LOCK_DATA_SSL_SESSION)
        if share_connections:
            self._share.share(core.LOCK_DATA_CONNECT)
        self._idle: list[Handle] = []
        self._lock = threading.Lock()
        self.closed = False

    def acquire(self) -> Handle:
        if self.closed:
            raise RuntimeError("Cannot send a request, as the client has been closed.")
        try:
            return self._idle.pop()
        except IndexError:
            return Handle(self._config.new_handle(self._share))

    def release(self, handle: Handle) -> None:
        self._idle.append(handle)
        if self.closed:
            self._close_idle()

    def done(self, handle: Handle, healthy: bool) -> None:
        """Take back a handle; one left in an unknown state is closed."""
        if healthy:
            self.release(handle)
            return
        handle.close()
        if self.closed:
            self._close_idle()

    def close(self) -> None:
        self.closed = True
        self._close_idle()

    def _close_idle(self) -> None:
        with self._lock:
            while self._idle:
                self._idle.pop().close()
            try:
                # refused while a handle of another thread is in a transfer;
                # the last one to come back closes the share then
                self._share.close()
            except core.error:
                pass

    def cookies(self) -> dict[str, str]:
        """The cookies in the shared jar, by name."""
        handle = self.acquire()
        try:
            lines: list[str] = handle.curl.getinfo(core.INFO_COOKIELIST)
        finally:
            self.release(handle)
        cookies = {}
        for line in lines:
            fields = line.split("\t")
            if len(fields) == 7:
                cookies[fields[5]] = fields[6]
        return cookies


def retry_after(handle: Handle, failure: BaseException, attempt: int, retries: int) -> float:
    """Seconds to wait before retry number ``attempt`` of a request that
    failed with ``failure``; raises ``failure`` when it is not worth another
    try (it struck after the request went out) or no retry is left."""
    if attempt > retries or not (isinstance(failure, RequestError) and failed_to_connect(failure)):
        raise failure
    handle.clear()
    return retry_delay(attempt)
