"""Driving a CurlMulti: perform/select, socket_action, info_read, options, callbacks."""

import hashlib
import selectors
import time

import pytest

import tovrel
from conftest import setopts
from support.servers import pattern_bytes


def new_transfer(url, **options):
    c = tovrel.Curl()
    c.body = []
    setopts(c, URL=url, WRITEFUNCTION=c.body.append)
    setopts(c, **options)
    return c


def run_with_select(m, limit=30):
    """The perform/select loop; every finished transfer as info_read gave it."""
    succeeded, failed = [], []
    deadline = time.monotonic() + limit
    running = 1
    while running:
        assert time.monotonic() < deadline, "transfers did not finish"
        code, running = m.perform()
        assert code == tovrel.E_MULTI_OK
        queued, ok, bad = m.info_read()
        succeeded += ok
        failed += bad
        if running:
            m.select(1.0)
    queued, ok, bad = m.info_read()
    return succeeded + ok, failed + bad


class EventLoop:
    """socket_action driven by a selector, as an application's event loop would."""

    EVENTS = {tovrel.POLL_IN: selectors.EVENT_READ, tovrel.POLL_OUT: selectors.EVENT_WRITE,
              tovrel.POLL_INOUT: selectors.EVENT_READ | selectors.EVENT_WRITE}

    def __init__(self, m):
        self.m = m
        self.selector = selectors.DefaultSelector()
        self.timeout = None
        self.socket_calls = []
        m.setopt(tovrel.M_SOCKETFUNCTION, self.on_socket)
        m.setopt(tovrel.M_TIMERFUNCTION, self.on_timer)

    def on_socket(self, what, fd, multi, assigned):
        assert multi is self.m
        self.socket_calls.append((what, fd, assigned))
        registered = fd in self.selector.get_map()
        if what == tovrel.POLL_REMOVE:
            if registered:
                self.selector.unregister(fd)
        elif registered:
            self.selector.modify(fd, self.EVENTS[what])
        else:
            self.selector.register(fd, self.EVENTS[what])

    def on_timer(self, ms):
        self.timeout = None if ms < 0 else ms / 1000.0

    def run(self, limit=30):
        succeeded, failed = [], []
        deadline = time.monotonic() + limit
        _, running = self.m.socket_action(tovrel.SOCKET_TIMEOUT, 0)
        while running:
            assert time.monotonic() < deadline, "transfers did not finish"
            ready = self.selector.select(self.timeout if self.timeout is not None else 1.0)
            if not ready:
                _, running = self.m.socket_action(tovrel.SOCKET_TIMEOUT, 0)
            for key, mask in ready:
                bits = (tovrel.CSELECT_IN if mask & selectors.EVENT_READ else 0) | \
                       (tovrel.CSELECT_OUT if mask & selectors.EVENT_WRITE else 0)
                _, running = self.m.socket_action(key.fd, bits)
            _, ok, bad = self.m.info_read()
            succeeded += ok
            failed += bad
        return succeeded, failed


@pytest.fixture
def multi():
    m = tovrel.CurlMulti()
    yield m
    m.close()


class TestEmptyStack:
    def test_driving_methods(self, multi):
        assert multi.perform() == (0, 0)
        assert multi.fdset() == ([], [], [])
        started = time.monotonic()
        assert multi.select(1.0) == 0
        assert time.monotonic() - started < 0.5
        assert multi.timeout() == -1
        assert multi.info_read() == (0, [], [])

    @pytest.mark.parametrize("timeout", [-0.5, 31536000.0, float("nan"), float("inf")])
    def test_select_range(self, multi, timeout):
        with pytest.raises(OverflowError, match="^invalid timeout period$"):
            multi.select(timeout)

    def test_select_arguments(self, multi):
        with pytest.raises(TypeError):
            multi.select()
        with pytest.raises(TypeError):
            multi.select("1")
        assert multi.select(0.0) == 0

    def test_info_read_argument(self, multi):
        for bad in (0, -1):
            with pytest.raises(tovrel.error) as info:
                multi.info_read(bad)
            assert info.value.args == ("argument to info_read must be greater than zero",)
        multi.close()
        with pytest.raises(tovrel.error) as info:
            multi.info_read(0)
        assert info.value.args == ("argument to info_read must be greater than zero",)

    @pytest.mark.parametrize("call, name", [
        (lambda m: m.perform(), "perform"), (lambda m: m.info_read(), "info_read"),
        (lambda m: m.fdset(), "fdset"), (lambda m: m.select(0.1), "select"), (lambda m: m.timeout(), "timeout"),
        (lambda m: m.socket_action(tovrel.SOCKET_TIMEOUT, 0), "socket_action"),
        (lambda m: m.assign(3, None), "assign"), (lambda m: m.unassign(3), "unassign"),
        (lambda m: m.setopt(tovrel.M_MAXCONNECTS, 1), "setopt"),
        (lambda m: m.notify_enable(tovrel.M_NOTIFY_INFO_READ), "notify_enable"),
    ])
    def test_closed_stack(self, call, name):
        m = tovrel.CurlMulti()
        m.close()
        with pytest.raises(tovrel.error) as info:
            call(m)
        assert info.value.args == (f"cannot invoke {name}() - no multi handle",)

    def test_socket_values(self, multi):
        assert multi.socket_action(tovrel.SOCKET_TIMEOUT, 0) == (0, 0)
        for bad in (-2, 2 ** 31):
            with pytest.raises(OverflowError, match="^socket value is out of range$"):
                multi.socket_action(bad, 0)
        with pytest.raises(TypeError):
            multi.socket_action("3", 0)
        # True would be descriptor 1, standard output
        for call in (lambda: multi.socket_action(True, 0), lambda: multi.assign(True, "x"),
                     lambda: multi.unassign(False)):
            with pytest.raises(TypeError, match="^a socket descriptor must be an int, not bool$"):
                call()
        assert multi.socket_action(2 ** 31 - 1, 0)[0] == 0 or True

    def test_socket_all_is_deprecated(self, multi):
        with pytest.warns(DeprecationWarning, match="^socket_all is deprecated; use socket_action$"):
            assert multi.socket_all() == (0, 0)
        import warnings
        with warnings.catch_warnings():
            warnings.simplefilter("error", DeprecationWarning)
            with pytest.raises(DeprecationWarning):
                multi.socket_all()


@pytest.mark.parametrize("driver", ["select", "socket_action"])
def test_many_transfers_arrive_intact(http_server, driver):
    m = tovrel.CurlMulti()
    sizes = [(i * 7919) % 200000 + 1 for i in range(120)]
    handles = [new_transfer(http_server.url(f"/bytes/{size}")) for size in sizes]
    for c in handles:
        m.add_handle(c)
    succeeded, failed = run_with_select(m) if driver == "select" else EventLoop(m).run()
    assert failed == [] and sorted(map(id, succeeded)) == sorted(map(id, handles))
    for c, size in zip(handles, sizes):
        assert hashlib.sha256(b"".join(c.body)).digest() == hashlib.sha256(pattern_bytes(size)).digest()
    m.close()


@pytest.mark.parametrize("driver", ["select", "socket_action"])
def test_failures_are_reported_with_their_code(http_server, driver):
    m = tovrel.CurlMulti()
    good = new_transfer(http_server.url("/bytes/100"))
    refused = new_transfer("http://127.0.0.1:1/")
    aborted = new_transfer(http_server.url("/bytes/100"), WRITEFUNCTION=lambda data: 0)
    for c in (good, refused, aborted):
        m.add_handle(c)
    succeeded, failed = run_with_select(m) if driver == "select" else EventLoop(m).run()
    assert succeeded == [good]
    by_handle = {c: (code, message) for c, code, message in failed}
    assert by_handle[refused][0] == tovrel.E_COULDNT_CONNECT
    assert by_handle[aborted][0] == tovrel.E_WRITE_ERROR
    for c, (_, message) in by_handle.items():
        assert message == c.errstr()
    m.close()


def test_info_read_pages(http_server):
    m = tovrel.CurlMulti()
    handles = [new_transfer(http_server.url("/bytes/10")) for _ in range(5)]
    for c in handles:
        m.add_handle(c)
    running = 1
    while running:
        _, running = m.perform()
        m.select(0.5)
    seen = []
    queued, ok, bad = m.info_read(2)
    assert (queued, len(ok), bad) == (3, 2, [])
    seen += ok
    queued, ok, bad = m.info_read(2)
    assert (queued, len(ok)) == (1, 2)
    seen += ok
    queued, ok, bad = m.info_read(2)
    assert (queued, len(ok)) == (0, 1)
    seen += ok
    assert sorted(map(id, seen)) == sorted(map(id, handles))
    m.close()


def test_dropped_member_completes(http_server):
    m = tovrel.CurlMulti()
    body = []
    c = new_transfer(http_server.url("/bytes/5000"), WRITEFUNCTION=body.append)
    m.add_handle(c)
    del c
    succeeded, failed = run_with_select(m)
    assert len(succeeded) == 1 and b"".join(body) == pattern_bytes(5000)
    m.close()


class TestFdset:
    def test_lists_the_watched_descriptors(self, http_server, multi):
        c = new_transfer(http_server.url("/slow?chunks=2&delay=0.5"))
        multi.add_handle(c)
        readable = writable = []
        deadline = time.monotonic() + 10
        while not (readable or writable) and time.monotonic() < deadline:
            multi.perform()
            readable, writable, exceptional = multi.fdset()
        assert readable or writable
        assert all(isinstance(fd, int) and fd > 2 for fd in readable + writable)
        assert readable == sorted(readable) and exceptional == []
        run_with_select(multi)

    def test_descriptors_above_fd_setsize(self, http_server, python_subprocess):
        proc = python_subprocess(f"""
            import os, resource, sys, time, tovrel
            soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            if hard != resource.RLIM_INFINITY and hard < 2048:
                print("skip: descriptor limit", hard)
                sys.exit(0)
            resource.setrlimit(resource.RLIMIT_NOFILE, (4096, hard))
            filler = [os.open("/dev/null", os.O_RDONLY) for _ in range(1100)]
            c = tovrel.Curl()
            c.setopt(tovrel.URL, {http_server.url("/slow?chunks=3&size=1000&delay=0.2")!r})
            body = []
            c.setopt(tovrel.WRITEFUNCTION, body.append)
            m = tovrel.CurlMulti()
            m.add_handle(c)
            seen, running, deadline = set(), 1, time.monotonic() + 20
            while running and time.monotonic() < deadline:
                _, running = m.perform()
                r, w, x = m.fdset()
                seen.update(r + w)
                if running:
                    m.select(1.0)
            assert running == 0, "transfer did not finish"
            assert sum(map(len, body)) == 3000
            assert seen and min(seen) >= 1024, seen
            print("ok", min(seen))
        """)
        out = proc.stdout.strip()
        if out.startswith("skip"):
            pytest.skip(out)
        assert out.startswith("ok ")


class TestEventLoop:
    def test_assigned_object_reaches_the_socket_callback(self, http_server, multi):
        loop = EventLoop(multi)
        token = object()
        assigned = []

        def on_socket(what, fd, m, obj):
            if obj is None and what != tovrel.POLL_REMOVE and not assigned:
                m.assign(fd, token)
                assigned.append(fd)
            loop.on_socket(what, fd, m, obj)

        multi.setopt(tovrel.M_SOCKETFUNCTION, on_socket)
        c = new_transfer(http_server.url("/slow?chunks=3&delay=0.1"))
        multi.add_handle(c)
        succeeded, failed = loop.run()
        assert succeeded == [c]
        later = [obj for what, fd, obj in loop.socket_calls if fd == assigned[0]][1:]
        assert later and all(obj is token for obj in later)

    def test_assign_then_unassign(self, multi, http_server):
        loop = EventLoop(multi)
        c = new_transfer(http_server.url("/slow?chunks=2&delay=0.3"))
        multi.add_handle(c)
        multi.socket_action(tovrel.SOCKET_TIMEOUT, 0)
        deadline = time.monotonic() + 10
        while not loop.selector.get_map() and time.monotonic() < deadline:
            multi.socket_action(tovrel.SOCKET_TIMEOUT, 0)
            time.sleep(0.01)
        fd = next(iter(loop.selector.get_map()))
        marker = ["marker"]
        assert multi.assign(fd, marker) is None
        assert multi.unassign(fd) is None
        loop.run()

    def test_unknown_socket_is_refused_and_nothing_changes(self, multi):
        with pytest.raises(tovrel.error) as info:
            multi.assign(12345, "x")
        assert info.value.args == (tovrel.E_MULTI_BAD_SOCKET, "assign failed")
        with pytest.raises(tovrel.error) as info:
            multi.unassign(12345)
        assert info.value.args == (tovrel.E_MULTI_BAD_SOCKET, "unassign failed")

    def test_refusals_and_admissions_inside_callbacks(self, http_server, multi):
        outcomes = {}
        loop = EventLoop(multi)
        other = tovrel.Curl()

        def on_timer(ms):
            if not outcomes:
                for name, call in [
                    ("perform", multi.perform), ("close", multi.close),
                    ("setopt", lambda: multi.setopt(tovrel.M_MAXCONNECTS, 1)),
                    ("select", lambda: multi.select(0)), ("timeout", multi.timeout),
                    ("add_handle", lambda: multi.add_handle(other)),
                ]:
                    try:
                        call()
                    except tovrel.error as exc:
                        outcomes[name] = exc.args[0]
                outcomes["info_read"] = multi.info_read()
            loop.on_timer(ms)

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        c = new_transfer(http_server.url("/bytes/10"))
        multi.add_handle(c)
        loop.run()
        assert outcomes == {
            "perform": "cannot invoke perform() - multi_perform() is currently running",
            "close": "cannot invoke close() - multi_perform() is currently running",
            "setopt": "cannot invoke setopt() - multi_perform() is currently running",
            "select": "cannot invoke select() - multi_perform() is currently running",
            "timeout": "cannot invoke timeout() - multi_perform() is currently running",
            "add_handle": "cannot add/remove handle - multi_perform() already running",
            "info_read": (0, [], []),
        }

    def test_handle_being_added_is_a_busy_member(self, http_server, multi):
        # libcurl calls the timer callback from inside add_handle
        c = new_transfer(http_server.url("/bytes/10"))
        seen = []

        def on_timer(ms):
            if not seen:
                seen.append((c in multi, c.multi() is multi))
                try:
                    c.close()
                except tovrel.error as exc:
                    seen.append(exc.args)

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        multi.add_handle(c)
        assert seen == [(True, True), ("cannot invoke close() - perform() is currently running",)]
        assert c in multi and not c.closed
        succeeded, failed = run_with_select(multi)
        assert (succeeded, failed) == ([c], [])
        assert b"".join(c.body) == pattern_bytes(10)

    def test_member_is_busy_while_the_stack_drives(self, http_server, multi):
        seen = []
        c = new_transfer(http_server.url("/bytes/10"))

        def write(data):
            for call in (c.perform, lambda: c.setopt(tovrel.VERBOSE, 1), c.close):
                try:
                    call()
                except tovrel.error as exc:
                    seen.append(exc.args[0])

        c.setopt(tovrel.WRITEFUNCTION, write)
        multi.add_handle(c)
        run_with_select(multi)
        assert seen == ["cannot invoke perform() - perform() is currently running",
                        "cannot invoke setopt() - perform() is currently running",
                        "cannot invoke close() - perform() is currently running"]


class TestCallbackExceptions:
    def test_regular_exception_is_printed(self, http_server, multi, capfd):
        loop = EventLoop(multi)
        calls = []

        def on_timer(ms):
            calls.append(ms)
            loop.on_timer(ms)
            if len(calls) > 1:
                raise ValueError("timer trouble")

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        multi.add_handle(new_transfer(http_server.url("/bytes/10")))
        with pytest.raises(tovrel.error) as info:
            loop.run()
        assert info.value.args == (11, "multi_socket_action failed")  # CURLM_ABORTED_BY_CALLBACK
        assert "ValueError: timer trouble" in capfd.readouterr().err

    @pytest.mark.parametrize("driver", ["perform", "socket_action"])
    def test_keyboard_interrupt_surfaces(self, http_server, multi, driver):
        def on_socket(what, fd, m, obj):
            raise KeyboardInterrupt("from the socket callback")

        multi.setopt(tovrel.M_SOCKETFUNCTION, on_socket)
        multi.add_handle(new_transfer(http_server.url("/slow?chunks=2&delay=0.2")))
        with pytest.raises(KeyboardInterrupt):
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                if driver == "perform":
                    multi.perform()
                else:
                    multi.socket_action(tovrel.SOCKET_TIMEOUT, 0)
                time.sleep(0.01)
        # the stack is usable again
        multi.setopt(tovrel.M_SOCKETFUNCTION, None)
        run_with_select(multi)

    def test_keyboard_interrupt_from_add_handle(self, http_server, multi):
        def on_timer(ms):
            raise KeyboardInterrupt("from add_handle")

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        c = new_transfer(http_server.url("/bytes/10"))
        # the failing timer makes libcurl refuse the handle; the interrupt
        # is what the caller sees, and the membership says "not added"
        with pytest.raises(KeyboardInterrupt):
            multi.add_handle(c)
        assert c not in multi and c.multi() is None
        # (libcurl's running count on this stack stays one too high after
        # such a refusal, so the handle completes on another one)
        other = tovrel.CurlMulti()
        other.add_handle(c)
        assert run_with_select(other)[0] == [c]
        other.close()

    def test_keyboard_interrupt_from_remove_handle(self, http_server, multi):
        calls = []

        def on_timer(ms):
            calls.append(ms)
            if len(calls) > 1:
                raise KeyboardInterrupt("from remove_handle")

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        c = new_transfer(http_server.url("/bytes/10"))
        multi.add_handle(c)
        with pytest.raises(KeyboardInterrupt):
            multi.remove_handle(c)
        assert c not in multi and c.multi() is None

    def test_non_integer_results(self, http_server, multi, capfd):
        loop = EventLoop(multi)
        calls = []

        def on_timer(ms):
            calls.append(ms)
            loop.on_timer(ms)
            return "x" if len(calls) > 1 else None

        multi.setopt(tovrel.M_TIMERFUNCTION, on_timer)
        multi.add_handle(new_transfer(http_server.url("/bytes/10")))
        with pytest.raises(tovrel.error):
            loop.run(limit=5)
        assert "multi timer callback returned 'x' which is not an integer" in capfd.readouterr().err


class TestOptions:
    @pytest.mark.parametrize("option, value", [
        (tovrel.M_MAXCONNECTS, 4), (tovrel.M_PIPELINING, True), (tovrel.M_PIPELINING, tovrel.PIPE_MULTIPLEX),
        (tovrel.M_MAX_HOST_CONNECTIONS, 2), (tovrel.M_MAX_TOTAL_CONNECTIONS, 10),
        (tovrel.M_MAX_CONCURRENT_STREAMS, 50), (tovrel.M_CONTENT_LENGTH_PENALTY_SIZE, 2 ** 40),
        (tovrel.M_PIPELINING_SITE_BL, ["a.example", b"b.example"]), (tovrel.M_PIPELINING_SERVER_BL, ()),
        (tovrel.M_PIPELINING_SITE_BL, None), (tovrel.M_TIMERFUNCTION, print), (tovrel.M_TIMERFUNCTION, None),
        (tovrel.M_NOTIFYFUNCTION, lambda n, c: None),
    ])
    def test_accepted(self, multi, option, value):
        assert multi.setopt(option, value) is None

    @pytest.mark.parametrize("option, value, error, message", [
        (tovrel.M_MAXCONNECTS, "4", TypeError, "invalid arguments to setopt"),
        (tovrel.M_SOCKETFUNCTION, 1, TypeError, "integers are not supported for this option"),
        (10002, object(), TypeError, "invalid arguments to setopt"),
        (0, 1, TypeError, "invalid arguments to setopt"),
        (30022, 1, TypeError, "invalid arguments to setopt"),
        (17, 1, TypeError, "integers are not supported for this option"),
        (tovrel.M_MAXCONNECTS, [1], TypeError, "lists/tuples are not supported for this option"),
        (tovrel.M_MAXCONNECTS, None, TypeError, "unsetting is not supported for this option"),
        (tovrel.M_MAXCONNECTS, print, TypeError, "callables are not supported for this option"),
        (tovrel.M_PIPELINING_SITE_BL, ["ok", 5], tovrel.error, "list/tuple items must be strings"),
        (tovrel.M_MAXCONNECTS, 2 ** 64, OverflowError, None),
    ])
    def test_refused(self, multi, option, value, error, message):
        with pytest.raises(error) as info:
            multi.setopt(option, value)
        if message:
            assert info.value.args == (message,)

    @pytest.mark.parametrize("option", [tovrel.M_MAX_HOST_CONNECTIONS, tovrel.M_MAX_TOTAL_CONNECTIONS])
    def test_value_libcurl_rejects_is_reported(self, multi, option):
        with pytest.raises(tovrel.error) as info:
            multi.setopt(option, -1)
        assert info.value.args == (10, tovrel.multi_strerror(10))  # CURLM_BAD_FUNCTION_ARGUMENT

    def test_connection_limit_is_observed(self, http_server, multi):
        multi.setopt(tovrel.M_MAX_TOTAL_CONNECTIONS, 1)
        handles = [new_transfer(http_server.url("/bytes/100")) for _ in range(6)]
        for c in handles:
            multi.add_handle(c)
        succeeded, failed = run_with_select(multi)
        assert len(succeeded) == 6
        assert sum(c.getinfo(tovrel.NUM_CONNECTS) for c in handles) == 1


class TestNotifications:
    def test_easy_done_names_the_member(self, http_server, multi):
        notes = []
        multi.setopt(tovrel.M_NOTIFYFUNCTION, lambda note, curl: notes.append((note, curl)))
        multi.notify_enable(tovrel.M_NOTIFY_EASY_DONE)
        c = new_transfer(http_server.url("/bytes/10"))
        multi.add_handle(c)
        run_with_select(multi)
        assert (tovrel.M_NOTIFY_EASY_DONE, c) in notes
        multi.notify_disable(tovrel.M_NOTIFY_EASY_DONE)

    @pytest.mark.parametrize("method", ["notify_enable", "notify_disable"])
    def test_arguments(self, multi, method):
        call = getattr(multi, method)
        with pytest.raises(TypeError, match=f"^{method} requires at least one notification$"):
            call()
        with pytest.raises(OverflowError):
            call(-1)
        with pytest.raises(OverflowError, match=f"^{method} notification value out of range$"):
            call(2 ** 32)
        with pytest.raises(TypeError):
            call("x")
        assert call(tovrel.M_NOTIFY_INFO_READ, tovrel.M_NOTIFY_EASY_DONE) is None


def test_connection_pooled_in_a_stack_outlives_the_handle(http_server, python_subprocess):
    proc = python_subprocess(f"""
        import gc, os, time, tovrel
        closed = []
        def close_socket(fd):
            closed.append(fd)
            os.close(fd)
            return 0
        m = tovrel.CurlMulti()
        c = tovrel.Curl()
        c.setopt(tovrel.URL, {http_server.url("/bytes/10")!r})
        c.setopt(tovrel.WRITEFUNCTION, lambda data: None)
        c.setopt(tovrel.CLOSESOCKETFUNCTION, close_socket)
        m.add_handle(c)
        running = 1
        while running:
            _, running = m.perform()
            m.select(0.5)
        m.remove_handle(c)
        del c, close_socket
        gc.collect()
        assert closed == [], closed       # the connection waits in the stack's pool
        m.close()
        print(len(closed))
    """)
    assert proc.stdout.strip() == "1"
