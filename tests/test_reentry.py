"""Callbacks calling back into the library: every kind of callback, each
method it may call on its handle, its stack or its share, under both
drivers (the handle's own perform and a stack's).

The first time the callback runs it makes its call; the call is refused
with the busy handle's (or stack's, or share's) refusal, or works where
it is admitted.  Whatever happened, the handle, if still open, then
performs an exact download."""

import gc
import io
import os
import socket
import warnings
import weakref

import pytest

import tovrel
from conftest import setopts
from support.servers import pattern_bytes

RUNNING = "cannot invoke {}() - perform() is currently running"
STACK_RUNNING = "cannot invoke {}() - multi_perform() is currently running"
SHARE_IN_USE = "cannot close CurlShare: still in use by 1 active Curl object"
PEER_RUNNING = "cannot add/remove handle - perform() of curl object already running"
STACK_DRIVING = "cannot add/remove handle - multi_perform() already running"

NOT_CALLED = "the callback never ran"


class Trial:
    """One handle, attached to a share and (for the stack driver) on a
    stack, with one callback that makes one call the first time it runs."""

    def __init__(self, servers, driver, method):
        self.servers = servers
        self.driver = driver
        self.method = method
        self.outcome = NOT_CALLED
        c = tovrel.Curl()
        # The trial holds the handle only here, and weakly otherwise, so that
        # "drop and collect" drops the last reference the test has.
        self.holder = [c]
        self.handle = weakref.ref(c)
        self.stack = tovrel.CurlMulti()
        self.share = tovrel.CurlShare()
        self.share.share(tovrel.LOCK_DATA_DNS, tovrel.LOCK_DATA_COOKIE)
        c.setopt(tovrel.SHARE, self.share)
        c.setopt(tovrel.URL, servers.http.url("/bytes/10"))
        c.setopt(tovrel.WRITEFUNCTION, lambda data: None)
        self.other_mime = tovrel.CurlMime(c)
        self.sockets = []
        self.mime = None
        self.again = None

    @property
    def curl(self):
        return self.handle()

    def act(self):
        """Make the trial's call, the first time only."""
        if self.outcome is not NOT_CALLED:
            return
        self.outcome = "done"
        try:
            METHODS[self.method](self)
        except tovrel.error as exc:
            self.outcome = exc.args
        except Exception as exc:
            self.outcome = (type(exc).__name__, str(exc))

    def drop_and_collect(self):
        # The trial's own reference goes; the driver's remain.
        self.holder.clear()
        gc.collect()

    def run(self):
        if self.driver == "perform":
            try:
                self.holder[0].perform()
            except tovrel.error:
                pass
            return
        for _ in range(1000):
            try:
                _, running = self.stack.perform()
            except tovrel.error:
                return
            if not running:
                return
            self.stack.select(0.1)

    def download(self):
        """The handle, if still open, performs an exact download."""
        c = self.curl
        if c is None or c.closed:
            return
        if c.multi() is not None:
            c.multi().remove_handle(c)
        body = []
        for option, value in [(tovrel.URL, self.servers.http.url("/bytes/10")), (tovrel.HTTPGET, 1),
                              (tovrel.HTTPHEADER, None), (tovrel.FOLLOWLOCATION, 0),
                              (tovrel.WILDCARDMATCH, 0), (tovrel.WRITEFUNCTION, body.append)]:
            c.setopt(option, value)
        c.perform()
        assert b"".join(body) == pattern_bytes(10)

    def close(self):
        for sock in self.sockets:
            sock.close()
        # the handle's connections close now, not when the collector gets
        # to the trial's cycles
        for obj in (self.curl, self.stack, self.share, self.mime, self.other_mime):
            if obj is not None:
                try:
                    obj.close()
                except tovrel.error:
                    pass


METHODS = {
    "close": lambda t: t.curl.close(),
    "reset": lambda t: t.curl.reset(),
    "duphandle": lambda t: t.curl.duphandle().close(),
    "setopt of the same callback": lambda t: t.again(),
    "setopt SHARE": lambda t: t.curl.setopt(tovrel.SHARE, None),
    "setopt MIMEPOST": lambda t: t.curl.setopt(tovrel.MIMEPOST, t.other_mime),
    "perform": lambda t: t.curl.perform(),
    "remove from the stack": lambda t: t.stack.remove_handle(t.curl),
    "close the stack": lambda t: t.stack.close(),
    "close the share": lambda t: t.share.close(),
    "drop and collect": lambda t: t.drop_and_collect(),
}


# ---------------------------------------------------------------------------
# the callbacks: each installs its acting callable on the trial's handle,
# stack or MIME part, set up so that it runs, and says how to put a passive
# one in its place (the call "setopt of the same callback" makes).  `when`
# says when the callback runs: while the handle transfers, while it is
# cleaned up, or when its MIME body is freed.

# name: (option, install, when, stack_only)
KINDS: dict[str, tuple] = {}


def kind(name, option=None, when="transfer", stack_only=False):
    """For callbacks set with an option: `install(t)` gives (acting,
    passive); for the others it installs the callable itself."""
    def register(install):
        KINDS[name] = (option, install, when, stack_only)
        return install
    return register


def install(t, kind_name):
    option, setup, when, stack_only = KINDS[kind_name]
    callables = setup(t)
    if option is None:
        return
    acting, passive = callables
    target = t.stack if stack_only else t.curl
    target.setopt(option, acting)
    t.again = lambda: target.setopt(option, passive)


def upload(t, path="/echo", data=b"uploaded data", **options):
    stream = io.BytesIO(data)
    t.curl.setopt(tovrel.URL, t.servers.http.url(path))
    t.curl.setopt(tovrel.POST, 1)
    t.curl.setopt(tovrel.POSTFIELDSIZE, len(data))
    t.curl.setopt(tovrel.READFUNCTION, stream.read)
    setopts(t.curl, **options)
    return stream


@kind("write", tovrel.WRITEFUNCTION)
def _(t):
    return lambda data: t.act(), lambda data: None


@kind("header", tovrel.HEADERFUNCTION)
def _(t):
    return lambda line: t.act(), lambda line: None


@kind("read", tovrel.READFUNCTION)
def _(t):
    stream = upload(t)
    return lambda size: (t.act(), stream.read(size))[1], stream.read


@kind("seek", tovrel.SEEKFUNCTION)
def _(t):
    # a 307 redirect sends the body again: libcurl rewinds it first
    stream = upload(t, "/redirect?to=/echo&code=307", FOLLOWLOCATION=1)

    def seek(offset, origin):
        stream.seek(offset, origin)
        return tovrel.SEEKFUNC_OK

    return lambda offset, origin: (t.act(), seek(offset, origin))[1], seek


@kind("progress", tovrel.PROGRESSFUNCTION)
def _(t):
    t.curl.setopt(tovrel.NOPROGRESS, 0)
    return lambda *counts: t.act(), lambda *counts: None


@kind("xferinfo", tovrel.XFERINFOFUNCTION)
def _(t):
    t.curl.setopt(tovrel.NOPROGRESS, 0)
    return lambda *counts: t.act(), lambda *counts: None


@kind("debug", tovrel.DEBUGFUNCTION)
def _(t):
    t.curl.setopt(tovrel.VERBOSE, 1)
    return lambda kind, data: t.act(), lambda kind, data: None


@kind("opensocket", tovrel.OPENSOCKETFUNCTION)
def _(t):
    def open_socket(purpose, address):
        t.sockets.append(socket.socket(address.family, address.socktype, address.protocol))
        return t.sockets[-1]

    return lambda purpose, address: (t.act(), open_socket(purpose, address))[1], open_socket


@kind("sockopt", tovrel.SOCKOPTFUNCTION)
def _(t):
    return lambda fd, purpose: (t.act(), tovrel.SOCKOPT_OK)[1], lambda fd, purpose: tovrel.SOCKOPT_OK


@kind("closesocket", tovrel.CLOSESOCKETFUNCTION)
def _(t):
    # the connection is closed at the end of the transfer, not pooled
    t.curl.setopt(tovrel.FORBID_REUSE, 1)

    def close_socket(fd):
        os.close(fd)
        return 0

    return lambda fd: (t.act(), close_socket(fd))[1], close_socket


@kind("prereq", tovrel.PREREQFUNCTION)
def _(t):
    return lambda *args: (t.act(), tovrel.PREREQFUNC_OK)[1], lambda *args: tovrel.PREREQFUNC_OK


@kind("resolver start", tovrel.RESOLVER_START_FUNCTION)
def _(t):
    # a name that needs resolving (and fails to, on loopback only)
    t.curl.setopt(tovrel.URL, "http://unresolvable.invalid/")
    return lambda: t.act(), lambda: None


@kind("trailer", tovrel.TRAILERFUNCTION)
def _(t):
    upload(t, HTTPHEADER=["Transfer-Encoding: chunked"])
    t.curl.setopt(tovrel.POSTFIELDSIZE, -1)
    return lambda: (t.act(), [])[1], lambda: []


@kind("fnmatch", tovrel.FNMATCH_FUNCTION)
def _(t):
    t.curl.setopt(tovrel.URL, t.servers.ftp.url("/*.txt"))
    t.curl.setopt(tovrel.WILDCARDMATCH, 1)
    return (lambda pattern, name: (t.act(), tovrel.FNMATCHFUNC_MATCH)[1],
            lambda pattern, name: tovrel.FNMATCHFUNC_MATCH)


@kind("ssh key", tovrel.SSH_KEYFUNCTION)
def _(t):
    t.curl.setopt(tovrel.URL, t.servers.ssh.url("/etc/hostname"))
    t.curl.setopt(tovrel.SSH_KNOWNHOSTS, t.servers.known_hosts)
    return (lambda known, found, match: (t.act(), tovrel.KHSTAT_REJECT)[1],
            lambda known, found, match: tovrel.KHSTAT_REJECT)


@kind("hsts read", tovrel.HSTSREADFUNCTION)
def _(t):
    t.curl.setopt(tovrel.HSTS_CTRL, tovrel.CURLHSTS_ENABLE)
    return lambda: t.act(), lambda: None


@kind("hsts write", tovrel.HSTSWRITEFUNCTION, when="cleanup")
def _(t):
    # the cache, holding the entry read in, is written when the handle goes
    t.curl.setopt(tovrel.HSTS_CTRL, tovrel.CURLHSTS_ENABLE)
    entries = [(b"hsts.example", None, False)]
    t.curl.setopt(tovrel.HSTSREADFUNCTION, lambda: entries.pop() if entries else None)
    return lambda entry, index: t.act(), lambda entry, index: None


def mime_body(t, acting, path="/form"):
    """A MIME body with one streamed part whose `acting` callable acts."""
    data = io.BytesIO(b"streamed part")

    def read(userdata, size):
        return data.read(size)

    def seek(userdata, offset, origin):
        data.seek(offset, origin)
        return tovrel.SEEKFUNC_OK

    def free(userdata):
        pass

    passive = {"read": read, "seek": seek, "free": free}
    callables = dict(passive)
    callables[acting] = lambda *args: (t.act(), passive[acting](*args))[1]
    t.mime = tovrel.CurlMime(t.curl)
    part = t.mime.addpart()
    part.data_cb(13, **callables)
    t.again = lambda: part.data_cb(13, **passive)
    t.curl.setopt(tovrel.URL, t.servers.http.url(path))
    t.curl.setopt(tovrel.MIMEPOST, t.mime)


@kind("MIME read")
def _(t):
    mime_body(t, "read")


@kind("MIME seek")
def _(t):
    mime_body(t, "seek", "/redirect?to=/form&code=307")
    t.curl.setopt(tovrel.FOLLOWLOCATION, 1)


@kind("MIME free", when="MIME free")
def _(t):
    mime_body(t, "free")


@kind("stack socket", tovrel.M_SOCKETFUNCTION, stack_only=True)
def _(t):
    return lambda what, fd, stack, assigned: t.act(), lambda what, fd, stack, assigned: None


@kind("stack timer", tovrel.M_TIMERFUNCTION, stack_only=True)
def _(t):
    return lambda ms: t.act(), lambda ms: None


@kind("stack notify", tovrel.M_NOTIFYFUNCTION, stack_only=True)
def _(t):
    t.stack.notify_enable(tovrel.M_NOTIFY_EASY_DONE)
    return lambda note, curl: t.act(), lambda note, curl: None


# ---------------------------------------------------------------------------


class Servers:
    def __init__(self, request):
        self.request = request
        self.http = request.getfixturevalue("http_server")

    @property
    def ftp(self):
        return self.request.getfixturevalue("ftp_server")

    @property
    def ssh(self):
        return self.request.getfixturevalue("ssh_server")

    @property
    def known_hosts(self):
        path = self.request.getfixturevalue("tmp_path") / "known_hosts"
        path.write_text("")
        return str(path)


# What each call gets, by when the callback runs.  While the handle
# transfers, it is busy: every call that would touch it is refused, a copy
# is admitted from its own callbacks, and so is anything that leaves it and
# its stack alone.  While it is cleaned up it has left its stack and share
# already.  A MIME body is freed (CurlMime.close()) with the handle idle.
def expected(kind_name, method, driver):
    option, setup, when, stack_only = KINDS[kind_name]
    on_stack = driver == "stack"
    busy = {
        "close": (RUNNING.format("close"),),
        "reset": (RUNNING.format("reset"),),
        "duphandle": "done",
        "setopt of the same callback": (
            (STACK_RUNNING if stack_only else RUNNING).format("setopt") if option is not None
            else RUNNING.format("data_cb"),),
        "setopt SHARE": (RUNNING.format("setopt"),),
        "setopt MIMEPOST": (RUNNING.format("setopt"),),
        "perform": (RUNNING.format("perform"),),
        "remove from the stack": (STACK_DRIVING if on_stack else PEER_RUNNING,),
        "close the stack": (STACK_RUNNING.format("close"),) if on_stack else "done",
        "close the share": (SHARE_IN_USE,),
        "drop and collect": "done",
    }
    if when == "cleanup":
        busy.update({
            # a copy of a handle being cleaned up is refused too
            "duphandle": (RUNNING.format("duphandle"),),
            "remove from the stack": (PEER_RUNNING,),
            "close the stack": "done",
            "close the share": "done",
        })
        return busy[method]
    if when == "MIME free":
        return {
            "setopt of the same callback": ("cannot invoke data_cb() - no mime handle",),
            "perform": (tovrel.E_FAILED_INIT, "easy handle already used in multi handle") if on_stack else "done",
            "remove from the stack": "done" if on_stack else ("curl object not on this multi-stack",),
        }.get(method, "done")
    return busy[method]


CASES = [
    pytest.param(kind_name, method, driver, id=f"{kind_name}-{method}-{driver}")
    for kind_name, (option, setup, when, stack_only) in KINDS.items()
    for method in METHODS
    for driver in (["stack"] if stack_only else ["perform", "stack"])
]


@pytest.mark.parametrize("kind_name, method, driver", CASES)
def test_callback_calls_back(request, kind_name, method, driver):
    t = Trial(Servers(request), driver, method)
    when = KINDS[kind_name][2]
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            install(t, kind_name)
            if driver == "stack":
                t.stack.add_handle(t.curl)
            t.run()
            if when == "cleanup" and t.curl is not None:
                t.curl.close()
            elif when == "MIME free":
                t.mime.close()
            assert t.outcome == expected(kind_name, method, driver)
            t.download()
    finally:
        t.close()
