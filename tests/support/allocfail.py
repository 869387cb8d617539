"""Public operations with one allocation failing, for every allocation in turn.

Run in a child interpreter by test_allocation_failures.py:

    python allocfail.py GROUP URL [WS_URL [CAINFO]]

URL is a loopback server's base URL (the routes of servers.Handler), WS_URL
a WebSocket echo route's (wsserver.Routes) and CAINFO the PEM its TLS
certificate needs, if any.  For
each operation of GROUP, the n-th allocation the operation makes fails
(``_testcapi.set_nomemory``), for n = 1, 2, ... until n is past the
operation's last allocation: it then succeeds even with every allocation
from the n-th on failing.  Each time the operation must either succeed or
raise MemoryError (or, where a callback of a transfer met the failure, fail
as a transfer whose callback raised), and whatever it was done to must
still work afterwards.  Anything else is printed, one line each, and the
exit status is 1; a crash names the operation and the allocation on stderr.
"""

import gc
import io
import itertools
import os
import select
import sys
import tempfile
import warnings

import _testcapi  # type: ignore[import-not-found]  # the interpreter's own test module

import tovrel
from support.servers import pattern_bytes

LIMIT = 3000

# name: (group, operation, callback_codes)
CASES: dict[str, tuple] = {}


def case(group, callback_codes=()):
    """Register an operation: a generator that prepares its objects, yields
    the call to make with allocations failing, then checks that the objects
    still work.  ``callback_codes``: the
    libcurl errors a transfer ends with when one of its callbacks met the
    failure (reported on stderr, as callback errors are)."""
    def register(function):
        CASES[function.__name__] = (group, function, frozenset(callback_codes))
        return function
    return register


problems: list[str] = []


def problem(text):
    problems.append(text)


class Env:
    def __init__(self, base, ws_url=None, ws_cainfo=None):
        self.base = base
        self.ws_url = ws_url
        self.ws_cainfo = ws_cainfo
        self.made = []
        self.folder = tempfile.mkdtemp()
        self.text_file = os.path.join(self.folder, "part.txt")
        with open(self.text_file, "wb") as f:
            f.write(b"from a file\n")

    def url(self, path="/bytes/10"):
        return self.base + path

    def keep(self, obj):
        self.made.append(obj)
        return obj

    def curl(self, path="/bytes/10"):
        c = self.keep(tovrel.Curl())
        c.setopt(tovrel.URL, self.url(path))
        c.setopt(tovrel.TIMEOUT, 20)
        c.body = io.BytesIO()
        c.setopt(tovrel.WRITEDATA, c.body)
        return c

    def performed(self):
        c = self.curl()
        c.perform()
        return c

    def websocket(self):
        """A WebSocket connection to the echo route, detached."""
        c = self.keep(tovrel.Curl())
        c.setopt(tovrel.URL, self.ws_url)
        if self.ws_cainfo:
            c.setopt(tovrel.CAINFO_BLOB, self.ws_cainfo)
        c.setopt(tovrel.CONNECT_ONLY, 2)
        c.perform()
        return c

    def stack(self):
        return self.keep(tovrel.CurlMulti())

    def share(self):
        s = self.keep(tovrel.CurlShare())
        s.share(tovrel.LOCK_DATA_COOKIE, tovrel.LOCK_DATA_DNS, tovrel.LOCK_DATA_CONNECT)
        return s

    def mime(self, curl):
        mime = self.keep(tovrel.CurlMime(curl))
        mime.add_field("field", "value")
        return mime

    # -- still works afterwards -------------------------------------------
    def download(self, c, what):
        """``c`` (open, on no stack) still transfers exactly."""
        c.setopt(tovrel.URL, self.url())
        body = io.BytesIO()
        c.setopt(tovrel.WRITEDATA, body)
        c.perform()
        if body.getvalue() != pattern_bytes(10):
            problem(f"{what}: a later download got {body.getvalue()[:20]!r}")

    def drive(self, m, what):
        """``m`` still completes a transfer of a new member."""
        c = self.curl()
        m.add_handle(c)
        for _ in range(2000):
            _, running = m.perform()
            if not running:
                break
            m.select(0.05)
        _, done, failed = m.info_read()
        if c not in done or c.body.getvalue() != pattern_bytes(10):
            problem(f"{what}: the stack did not complete a new transfer: {done} {failed}")
        m.remove_handle(c)

    def cleanup(self):
        for obj in reversed(self.made):
            try:
                obj.close()
            except tovrel.error:
                pass
        self.made.clear()
        gc.collect()


def attempt(name, function, callback_codes, env, n, every_later=False):
    """Run the operation with allocation n+1 failing (and every later one
    too with ``every_later``); True if it succeeded."""
    steps = function(env)
    act = next(steps)
    os.write(2, f"allocfail: {name}, allocation {n + 1}{' on' if every_later else ''}\n".encode())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        _testcapi.set_nomemory(n, 0 if every_later else n + 1)
        try:
            act()
            outcome = None
        except BaseException as exc:
            outcome = exc
        finally:
            _testcapi.remove_mem_hooks()
    if outcome is None or isinstance(outcome, MemoryError):
        pass
    elif isinstance(outcome, tovrel.error) and outcome.args[:1] and outcome.args[0] in callback_codes:
        pass
    else:
        problem(f"{name}: allocation {n + 1} failing: {type(outcome).__name__}{outcome.args}")
    try:
        next(steps, None)
    except Exception as exc:
        problem(f"{name}: after allocation {n + 1} failed: {type(exc).__name__}: {exc}")
    env.cleanup()
    return outcome is None


def run(name, function, callback_codes, env):
    for n in itertools.count():
        if attempt(name, function, callback_codes, env, n) and \
                attempt(name, function, callback_codes, env, n, every_later=True):
            return
        if n >= LIMIT:
            problem(f"{name}: still failing after {LIMIT} allocations")
            return


# ---------------------------------------------------------------------------
# the module and Curl objects


@case("curl")
def module_functions(env):
    yield lambda: (tovrel.version_info(), tovrel.easy_strerror(7), tovrel.multi_strerror(1),
                   tovrel.share_strerror(1), tovrel.url_strerror(1))


@case("curl")
def curl_new(env):
    made = []
    yield lambda: made.append(tovrel.Curl())
    for c in made:
        env.keep(c)
        env.download(c, "Curl()")


def setopt_case(name, option, value, make_value=None):
    def steps(env):
        c = env.curl()
        given = make_value(env, c) if make_value else value
        yield lambda: c.setopt(option, given)
        env.download(c, name)
    steps.__name__ = name
    case("curl")(steps)


setopt_case("setopt_int", tovrel.TIMEOUT, 30)
setopt_case("setopt_str", tovrel.USERAGENT, "tovrel allocation test")
setopt_case("setopt_bytes", tovrel.USERAGENT, b"tovrel allocation test")
setopt_case("setopt_postfields", tovrel.POSTFIELDS, "a=1&b=2")
setopt_case("setopt_list", tovrel.HTTPHEADER, ["X-One: 1", b"X-Two: 2"])
setopt_case("setopt_blob", tovrel.CAINFO_BLOB, b"not a certificate")
setopt_case("setopt_callable", tovrel.XFERINFOFUNCTION, lambda *args: None)


def close_socket(fd):
    os.close(fd)
    return 0


setopt_case("setopt_closesocket", tovrel.CLOSESOCKETFUNCTION, close_socket)
setopt_case("setopt_file", tovrel.WRITEHEADER, None, lambda env, c: io.BytesIO())
setopt_case("setopt_share", tovrel.SHARE, None, lambda env, c: env.share())
setopt_case("setopt_mimepost", tovrel.MIMEPOST, None, lambda env, c: env.mime(c))
setopt_case("setopt_httppost", tovrel.HTTPPOST,
            [("field one", "value one"),
             ("field two", (tovrel.FORM_CONTENTS, "value two", tovrel.FORM_CONTENTTYPE, "text/plain"))])


@case("curl")
def setopt_memoryview(env):
    c = env.curl()
    yield lambda: c.setopt(tovrel.WRITEFUNCTION, c.body.write, use_memoryview=True)
    env.download(c, "setopt(use_memoryview=True)")


@case("curl")
def unsetopt(env):
    c = env.curl()
    c.setopt(tovrel.HTTPHEADER, ["X-One: 1"])
    yield lambda: c.unsetopt(tovrel.HTTPHEADER)
    env.download(c, "unsetopt")


@case("curl")
def getinfo(env):
    c = env.performed()
    yield lambda: (c.getinfo(tovrel.RESPONSE_CODE), c.getinfo(tovrel.EFFECTIVE_URL), c.getinfo(tovrel.TOTAL_TIME),
                   c.getinfo(tovrel.INFO_COOKIELIST), c.getinfo_raw(tovrel.EFFECTIVE_URL), c.errstr(),
                   c.errstr_raw())
    env.download(c, "getinfo")


@case("curl", callback_codes=[tovrel.E_WRITE_ERROR])
def perform(env):
    c = env.curl()
    yield c.perform
    env.download(c, "perform")


@case("curl", callback_codes=[tovrel.E_WRITE_ERROR, tovrel.E_ABORTED_BY_CALLBACK])
def perform_with_callables(env):
    c = env.curl("/cookies?a=1")
    c.setopt(tovrel.HEADERFUNCTION, lambda line: None)
    c.setopt(tovrel.WRITEFUNCTION, lambda data: None, use_memoryview=True)
    c.setopt(tovrel.XFERINFOFUNCTION, lambda *args: 0)
    c.setopt(tovrel.NOPROGRESS, 0)
    c.setopt(tovrel.COOKIEFILE, "")
    yield c.perform
    env.download(c, "perform with callables")


@case("curl", callback_codes=[tovrel.E_WRITE_ERROR])
def perform_rb_and_rs(env):
    c = env.curl("/text?value=abc")
    yield lambda: (c.perform_rb(), c.perform_rs())
    env.download(c, "perform_rb")


@case("curl")
def duphandle(env):
    c = env.curl()
    c.setopt(tovrel.HTTPHEADER, ["X-One: 1"])
    c.setopt(tovrel.CLOSESOCKETFUNCTION, lambda fd: os.close(fd) or 0)
    c.attribute = "copied"
    env.mime(c)
    copies = []
    yield lambda: copies.append(c.duphandle())
    for copy in copies:
        env.keep(copy)
        env.download(copy, "duphandle's copy")
    env.download(c, "duphandle")


@case("curl")
def reset(env):
    c = env.curl()
    c.setopt(tovrel.RESOLVE, ["example.invalid:80:127.0.0.1"])
    c.setopt(tovrel.XFERINFOFUNCTION, lambda *args: 0)
    c.setopt(tovrel.MIMEPOST, env.mime(c))
    yield c.reset
    if not c.closed:
        env.download(c, "reset")


@case("curl")
def close(env):
    c = env.performed()
    c.setopt(tovrel.CLOSESOCKETFUNCTION, lambda fd: os.close(fd) or 0)
    c.setopt(tovrel.SHARE, env.share())
    env.stack().add_handle(c)
    yield c.close
    if not c.closed:
        problem("close: the handle is still open")


@case("curl")
def set_ca_certs(env):
    c = env.curl()
    yield lambda: c.set_ca_certs("-----BEGIN CERTIFICATE-----\nnot really\n-----END CERTIFICATE-----\n")
    env.download(c, "set_ca_certs")


@case("curl")
def attributes(env):
    c = env.curl()
    yield lambda: (setattr(c, "name", "value"), c.name, c.URL, delattr(c, "name"))
    env.download(c, "attributes")


@case("curl")
def connect_only(env):
    c = env.curl()
    c.setopt(tovrel.CONNECT_ONLY, 1)
    c.perform()
    c.send(b"GET /bytes/10 HTTP/1.0\r\n\r\n")
    select.select([c.getinfo(tovrel.ACTIVESOCKET)], [], [], 10)
    buffer = bytearray(100)
    yield lambda: (c.send(b""), c.recv(5), c.recv_into(buffer, 5))


def received(receive, sock):
    """The next frame ``receive()`` gets, waiting for it as long as it takes."""
    while True:
        try:
            return receive()
        except BlockingIOError:
            select.select([sock], [], [], 10)


@case("websocket")
def websocket(env):
    c = env.websocket()
    sock = c.getinfo(tovrel.ACTIVESOCKET)
    buffer = bytearray(100)

    def act():
        c.ws_send(b"binary frame")
        received(lambda: c.ws_recv(100), sock)
        c.ws_send("text frame")
        received(lambda: c.ws_recv_into(buffer), sock)
        c.ws_close()

    yield act


# ---------------------------------------------------------------------------
# stacks


@case("multi")
def multi_new(env):
    made = []
    yield lambda: made.append(tovrel.CurlMulti(close_handles=True))
    for m in made:
        env.keep(m)
        env.drive(m, "CurlMulti()")


@case("multi")
def add_and_remove(env):
    m, c = env.stack(), env.curl()
    m.setopt(tovrel.M_TIMERFUNCTION, lambda ms: None)
    yield lambda: (m.add_handle(c), c in m, m.remove_handle(c))
    if c.multi() is not None:
        m.remove_handle(c)
    env.download(c, "add_handle and remove_handle")
    env.drive(m, "add_handle and remove_handle")


@case("multi", callback_codes=[tovrel.E_WRITE_ERROR])
def drive(env):
    m = env.stack()
    members = [env.curl() for _ in range(2)]
    for c in members:
        m.add_handle(c)

    def to_the_end():
        running = 1
        while running:
            _, running = m.perform()
            if running:
                m.select(0.05)
        _, done, failed = m.info_read()
        for _, code, message in failed:
            raise tovrel.error(code, message)

    yield to_the_end
    for c in members:
        m.remove_handle(c)
    env.drive(m, "perform, select and info_read")


@case("multi")
def select_and_fdset(env):
    m = env.stack()
    c = env.curl("/slow?chunks=2&size=10&delay=0.5")
    m.add_handle(c)
    while not m.fdset()[0]:
        m.perform()
        m.select(0.05)
    # a stack of its own each time: the array select reads descriptors
    # into grows on first use
    fresh = env.stack()
    m.remove_handle(c)
    fresh.add_handle(c)
    fresh.perform()
    yield lambda: (fresh.select(0.001), fresh.fdset(), fresh.timeout())
    fresh.remove_handle(c)
    env.drive(fresh, "select and fdset")


# libcurl's CURLM_ABORTED_BY_CALLBACK, when the socket callback met the failure
@case("multi", callback_codes=[11])
def socket_action(env):
    m = env.stack()
    sockets = {}
    m.setopt(tovrel.M_SOCKETFUNCTION, lambda what, fd, multi, obj: sockets.__setitem__(fd, what))
    c = env.curl()
    m.add_handle(c)

    def act():
        m.socket_action(tovrel.SOCKET_TIMEOUT, 0)
        for fd in list(sockets):
            m.assign(fd, "assigned")
            m.unassign(fd)

    yield act
    m.setopt(tovrel.M_SOCKETFUNCTION, None)
    m.remove_handle(c)
    env.drive(m, "socket_action")


@case("multi")
def multi_setopt(env):
    m = env.stack()
    yield lambda: (m.setopt(tovrel.M_MAXCONNECTS, 5), m.setopt(tovrel.M_TIMERFUNCTION, lambda ms: None),
                   m.setopt(tovrel.M_TIMERFUNCTION, None), m.setopt(tovrel.M_PIPELINING_SITE_BL, ["a.example"]))
    env.drive(m, "setopt")


@case("multi")
def multi_close(env):
    m = tovrel.CurlMulti(close_handles=True)
    members = [env.curl() for _ in range(3)]
    for c in members:
        m.add_handle(c)
    yield m.close
    if not m.closed:
        m.close()
    # a member whose close() failed was detached first, and stays open
    for c in members:
        if c.multi() is not None:
            problem("CurlMulti.close: a member is still on the closed stack")
        elif not c.closed:
            env.download(c, "CurlMulti.close")


# ---------------------------------------------------------------------------
# shares


@case("share")
def share_new(env):
    made = []
    yield lambda: made.append(tovrel.CurlShare())
    for s in made:
        env.keep(s)
        c = env.curl()
        c.setopt(tovrel.SHARE, s)
        env.download(c, "CurlShare()")


@case("share")
def share_kinds(env):
    s = env.keep(tovrel.CurlShare())
    yield lambda: (s.share(tovrel.LOCK_DATA_DNS, tovrel.LOCK_DATA_COOKIE), s.unshare(tovrel.LOCK_DATA_DNS),
                   s.setopt(tovrel.SH_SHARE, tovrel.LOCK_DATA_CONNECT), s.closed)
    c = env.curl()
    c.setopt(tovrel.SHARE, s)
    env.download(c, "share and unshare")


@case("share")
def share_attach_and_detach(env):
    s = env.share()
    c = env.curl()
    yield lambda: (c.setopt(tovrel.SHARE, s), c.share(), c.unsetopt(tovrel.SHARE), c.setopt(tovrel.SHARE, s))
    env.download(c, "attaching")


@case("share")
def share_close(env):
    s = env.share()
    handles = [env.performed() for _ in range(3)]
    for c in handles:
        c.setopt(tovrel.SHARE, s)
    yield s.close
    if not s.closed:
        s.close()
    for c in handles:
        if c.share() is not None:
            problem("CurlShare.close: a handle is still attached")
        env.download(c, "CurlShare.close")


# ---------------------------------------------------------------------------
# MIME bodies


def post_works(env, c, mime, what):
    c.setopt(tovrel.URL, env.url("/form"))
    c.setopt(tovrel.MIMEPOST, mime)
    c.setopt(tovrel.WRITEDATA, io.BytesIO())
    c.perform()
    if c.getinfo(tovrel.RESPONSE_CODE) != 200:
        problem(f"{what}: the form post failed")


@case("mime")
def mime_parts(env):
    c = env.curl()
    mime = env.keep(tovrel.CurlMime(c))
    inner = tovrel.CurlMime(c)

    def act():
        part = mime.addpart()
        part.name("field")
        part.data(b"data")
        part.filename("name.txt")
        part.type("text/plain")
        part.encoder("base64")
        part.headers(["X-Part: 1"])
        mime.addpart().filedata(env.text_file)
        inner.add_field("inner", "value")
        mime.addpart().subparts(inner)

    yield act
    post_works(env, c, mime, "parts")


@case("mime")
def mime_builder(env):
    c = env.curl()
    mime = env.keep(tovrel.CurlMime(c))
    yield lambda: (mime.add(name="a", data=b"1", content_type="text/plain", headers=["X-A: 1"]),
                   mime.add_field("b", "2"), mime.add_file("c", env.text_file, filename="c.txt"),
                   mime.add_multipart("d").add_field("e", "3"))
    post_works(env, c, mime, "the builder")


@case("mime", callback_codes=[tovrel.E_ABORTED_BY_CALLBACK, tovrel.E_READ_ERROR, tovrel.E_WRITE_ERROR])
def mime_streamed(env):
    c = env.curl("/form")
    mime = env.keep(tovrel.CurlMime(c))
    data = io.BytesIO(b"streamed data")

    def seek(userdata, offset, origin):
        data.seek(offset, origin)
        return 0

    mime.addpart().data_cb(13, lambda userdata, size: data.read(size), seek=seek, free=lambda userdata: None,
                           userdata=1)
    mime.add_field("plain", "field value")
    yield lambda: (c.setopt(tovrel.MIMEPOST, mime), c.perform(), c.duphandle().close())
    data.seek(0)
    post_works(env, c, mime, "a streamed part")


@case("mime")
def mime_close(env):
    c = env.curl()
    mime = env.mime(c)
    c.setopt(tovrel.MIMEPOST, mime)
    yield mime.close
    if not mime.closed:
        mime.close()
    c.unsetopt(tovrel.MIMEPOST)
    env.download(c, "CurlMime.close")


def main(group, *urls):
    env = Env(*urls)
    for name, (case_group, function, callback_codes) in CASES.items():
        if case_group == group:
            run(name, function, callback_codes, env)
    for text in problems:
        print(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
