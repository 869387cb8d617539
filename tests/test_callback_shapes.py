"""Every callback shape of tovrel.typing against the module: a sample callable
written against each alias (support/callback_samples.py) goes through a real
transfer, gets arguments of the types its alias names, and has each kind of
result its alias allows taken without complaint."""

import datetime
import io
import json
import typing
import warnings

import pytest

import tovrel
import tovrel.typing as shapes
from conftest import perform
from support import callback_samples as samples
from support.callback_samples import Calls
from support.servers import pattern_bytes


def assert_arguments(alias, calls):
    """Every call got as many arguments as the alias says, of its types."""
    assert len(calls) > 0
    parameters, _ = typing.get_args(alias)
    for args in calls.args:
        assert len(args) == len(parameters)
        for value, expected in zip(args, parameters):
            if expected is not typing.Any:
                assert isinstance(value, expected), f"{value!r} is not a {expected}"


def upload(curl, http_server, **options):
    """A chunked POST to /echo; what the server saw."""
    curl.setopt(tovrel.POST, 1)
    curl.setopt(tovrel.HTTPHEADER, ["Transfer-Encoding: chunked"])
    return json.loads(perform(curl, http_server.url("/echo"), **options))


@pytest.fixture
def quiet(capfd):
    """Whatever a test's callables answer, nothing is printed."""
    yield
    assert capfd.readouterr().err == ""


@pytest.mark.usefixtures("quiet")
class TestDataPath:
    @pytest.mark.parametrize("alias, sample, view", [
        (shapes.WriteCallback, samples.write, False),
        (shapes.WriteViewCallback, samples.write_view, True),
    ])
    def test_write(self, curl, http_server, alias, sample, view):
        calls = Calls()
        curl.setopt(tovrel.URL, http_server.url("/chunked/20000?size=1000"))
        curl.setopt(tovrel.WRITEFUNCTION, sample(calls), use_memoryview=view)
        curl.perform()
        assert b"".join(calls.data) == pattern_bytes(20000)
        assert len(calls) > 2
        assert_arguments(alias, calls)

    @pytest.mark.parametrize("alias, sample, view", [
        (shapes.HeaderCallback, samples.header, False),
        (shapes.HeaderViewCallback, samples.header_view, True),
    ])
    def test_header(self, curl, http_server, alias, sample, view):
        calls = Calls()
        curl.setopt(tovrel.HEADERFUNCTION, sample(calls), use_memoryview=view)
        perform(curl, http_server.url("/bytes/10"))
        assert calls.data[0].startswith(b"HTTP/1.1 200") and calls.data[-1] == b"\r\n"
        assert_arguments(alias, calls)

    def test_read(self, curl, http_server):
        calls, pieces = Calls(), samples.upload_pieces()
        seen = upload(curl, http_server, READFUNCTION=samples.read(calls, pieces))
        assert seen["length"] == len(pieces.content) and seen["sha256"] == sha256(pieces.content)
        assert len(calls) == len(pieces.pieces) + 1  # the last call got b""
        assert_arguments(shapes.ReadCallback, calls)

    @pytest.mark.parametrize("alias, option, sample", [
        (shapes.SeekCallback, "SEEKFUNCTION", samples.seek),
        (shapes.IoctlCallback, "IOCTLFUNCTION", samples.ioctl),
    ])
    def test_rewind(self, curl, http_server, alias, option, sample):
        # a 307 answer makes libcurl send the upload again
        calls, pieces = Calls(), samples.upload_pieces()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # IOCTLFUNCTION
            curl.setopt(getattr(tovrel, option), sample(calls, pieces))
        body = perform(curl, http_server.url("/redirect?to=/echo&code=307"), FOLLOWLOCATION=1, POST=1,
                       POSTFIELDSIZE=len(pieces.content), READFUNCTION=samples.read(Calls(), pieces))
        assert json.loads(body)["sha256"] == sha256(pieces.content)
        assert_arguments(alias, calls)

    @pytest.mark.parametrize("alias, option, sample", [
        (shapes.ProgressCallback, "PROGRESSFUNCTION", samples.progress),
        (shapes.XferInfoCallback, "XFERINFOFUNCTION", samples.xferinfo),
    ])
    def test_progress(self, curl, http_server, alias, option, sample):
        calls = Calls()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # PROGRESSFUNCTION
            curl.setopt(getattr(tovrel, option), sample(calls))
        assert perform(curl, http_server.url("/slow?chunks=4&size=1000&delay=0.05"), NOPROGRESS=0) == \
            pattern_bytes(4000)
        assert len(calls) >= 4  # every answer taken as "go on"
        assert_arguments(alias, calls)

    def test_debug(self, curl, http_server):
        calls = Calls()
        perform(curl, http_server.url("/bytes/10"), VERBOSE=1, DEBUGFUNCTION=samples.debug(calls))
        assert tovrel.INFOTYPE_HEADER_OUT in {args[0] for args in calls.args}
        assert_arguments(shapes.DebugCallback, calls)


@pytest.mark.usefixtures("quiet")
class TestConnections:
    def test_open_socket(self, curl, http_server):
        calls = Calls()
        curl.setopt(tovrel.OPENSOCKETFUNCTION, samples.open_socket(calls))
        for _ in range(2):  # a socket object, then a descriptor
            assert perform(curl, http_server.url("/bytes/10"), FRESH_CONNECT=1) == pattern_bytes(10)
        for sock in calls.sockets:
            sock.close()
        assert len(calls) == 2
        assert_arguments(shapes.OpenSocketCallback, calls)

    def test_sockopt(self, curl, http_server):
        calls = Calls()
        perform(curl, http_server.url("/bytes/10"), SOCKOPTFUNCTION=samples.sockopt(calls))
        assert_arguments(shapes.SockOptCallback, calls)

    def test_close_socket(self, http_server):
        calls = Calls()
        with tovrel.Curl() as c:
            perform(c, http_server.url("/bytes/10"), CLOSESOCKETFUNCTION=samples.close_socket(calls))
        assert len(calls) == 1
        assert_arguments(shapes.CloseSocketCallback, calls)

    def test_ssh_key(self, curl, ssh_server, tmp_path):
        calls = Calls()
        (tmp_path / "known_hosts").write_text(ssh_server.known_hosts_line())
        with pytest.raises(tovrel.error) as info:
            perform(curl, ssh_server.url("/etc/hostname"), SSH_KNOWNHOSTS=str(tmp_path / "known_hosts"),
                    SSH_KEYFUNCTION=samples.ssh_key(calls))
        assert info.value.args[0] == tovrel.E_PEER_FAILED_VERIFICATION  # the sample's KHSTAT_REJECT
        assert_arguments(shapes.SshKeyCallback, calls)

    def test_prereq(self, curl, http_server):
        calls = Calls()
        perform(curl, http_server.url("/bytes/10"), PREREQFUNCTION=samples.prereq(calls))
        assert calls.args[0][0] == "127.0.0.1"
        assert_arguments(shapes.PrereqCallback, calls)

    def test_fnmatch(self, curl, ftp_server):
        calls = Calls()
        body = perform(curl, ftp_server.url("/*.txt"), WILDCARDMATCH=1, FNMATCH_FUNCTION=samples.fnmatch(calls))
        assert body == b"bravo\n"
        assert_arguments(shapes.FnmatchCallback, calls)

    def test_resolver_start(self, curl, http_server):
        calls = Calls()
        curl.setopt(tovrel.RESOLVER_START_FUNCTION, samples.resolver_start(calls))
        # localhost is resolved from the hosts file, without a query
        url = f"http://localhost:{http_server.port}/bytes/10"
        for _ in range(2):
            assert perform(curl, url, FRESH_CONNECT=1, DNS_CACHE_TIMEOUT=0) == pattern_bytes(10)
        assert len(calls) == 2
        assert_arguments(shapes.ResolverStartCallback, calls)

    @pytest.mark.parametrize("lines, expected", [
        (["X-One: 1", "X-Two: 2"], ["X-One: 1", "X-Two: 2"]),
        ((b"X-One: 1", "X-Two: 2"), ["X-One: 1", "X-Two: 2"]),
        ([], []),
    ])
    def test_trailers(self, curl, http_server, lines, expected):
        calls = Calls()
        seen = upload(curl, http_server, READFUNCTION=io.BytesIO(b"chunked body").read,
                      TRAILERFUNCTION=samples.trailers(calls, lines))
        assert seen["trailers"] == expected
        assert_arguments(shapes.TrailerCallback, calls)

    @pytest.mark.parametrize("host, expire", [
        ("localhost", datetime.datetime(2099, 1, 1, tzinfo=datetime.UTC)),
        (b"localhost", None),
    ])
    def test_hsts(self, https_server, authority, host, expire):
        read_calls, write_calls = Calls(), Calls()
        with tovrel.Curl() as c:
            c.setopt(tovrel.HSTS_CTRL, tovrel.CURLHSTS_ENABLE)
            c.set_ca_certs(authority.pem)
            c.setopt(tovrel.RESOLVE, [f"localhost:{https_server.port}:127.0.0.1"])
            c.setopt(tovrel.HSTSREADFUNCTION, samples.hsts_read(read_calls, host, expire))
            c.setopt(tovrel.HSTSWRITEFUNCTION, samples.hsts_write(write_calls))
            # plain http to the TLS port works only through the preloaded entry
            assert perform(c, f"http://localhost:{https_server.port}/bytes/4") == pattern_bytes(4)
        assert len(read_calls) == 3  # two entries, then None
        assert {entry.host for entry, index in write_calls.args} == {b"localhost", b"other.invalid"}
        assert_arguments(shapes.HstsReadCallback, read_calls)
        assert_arguments(shapes.HstsWriteCallback, write_calls)


@pytest.mark.usefixtures("quiet")
class TestStacksAndParts:
    def test_multi(self, http_server):
        sockets, timers, notes = Calls(), Calls(), Calls()
        with tovrel.CurlMulti() as m, tovrel.Curl() as c:
            m.setopt(tovrel.M_SOCKETFUNCTION, samples.multi_socket(sockets))
            m.setopt(tovrel.M_TIMERFUNCTION, samples.multi_timer(timers))
            m.setopt(tovrel.M_NOTIFYFUNCTION, samples.multi_notify(notes))
            m.notify_enable(tovrel.M_NOTIFY_EASY_DONE)
            body = io.BytesIO()
            c.setopt(tovrel.URL, http_server.url("/bytes/3000"))
            c.setopt(tovrel.WRITEDATA, body)
            m.add_handle(c)
            running = 1
            while running:
                _, running = m.perform()
                if running:
                    m.select(1.0)
            _, done, failed = m.info_read()
            assert (done, failed) == ([c], [])
            m.remove_handle(c)
        assert body.getvalue() == pattern_bytes(3000)
        assert notes.args == [(tovrel.M_NOTIFY_EASY_DONE, c)]
        for alias, calls in ((shapes.MultiSocketCallback, sockets), (shapes.MultiTimerCallback, timers),
                             (shapes.MultiNotifyCallback, notes)):
            assert_arguments(alias, calls)

    def test_mime_data(self, post_mime):
        reads, seeks, frees = Calls(), Calls(), Calls()
        pieces = samples.upload_pieces()
        with tovrel.Curl() as c:
            mime = tovrel.CurlMime(c)
            part = mime.addpart()
            part.name("field")
            part.data_cb(len(pieces.content), samples.mime_read(reads), samples.mime_seek(seeks),
                         samples.mime_free(frees), pieces)
            # the 307 makes libcurl send the body again, from the start
            (sent,) = post_mime(c, mime, "/redirect?to=/form&code=307", FOLLOWLOCATION=1)
            assert sent["data"] == pieces.content
            mime.close()
        assert frees.args == [(pieces,)]
        for alias, calls in ((shapes.MimeReadCallback, reads), (shapes.MimeSeekCallback, seeks),
                             (shapes.MimeFreeCallback, frees)):
            assert_arguments(alias, calls)


def test_every_shape_has_a_sample():
    aliases = {name for name in shapes.__all__ if name.endswith("Callback")}
    tested = {"WriteCallback", "WriteViewCallback", "HeaderCallback", "HeaderViewCallback", "ReadCallback",
              "SeekCallback", "IoctlCallback", "ProgressCallback", "XferInfoCallback", "DebugCallback",
              "OpenSocketCallback", "SockOptCallback", "CloseSocketCallback", "SshKeyCallback", "PrereqCallback",
              "FnmatchCallback", "ResolverStartCallback", "TrailerCallback", "HstsReadCallback",
              "HstsWriteCallback", "MultiSocketCallback", "MultiTimerCallback", "MultiNotifyCallback",
              "MimeReadCallback", "MimeSeekCallback", "MimeFreeCallback"}
    assert aliases == tested


def sha256(data):
    import hashlib

    return hashlib.sha256(data).hexdigest()
