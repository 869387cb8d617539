"""Fixtures shared by the whole suite, and the helpers they are built on
that test modules use too (``from conftest import perform``)."""

import base64
import gc
import io
import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import tovrel
from support.badservers import BadServer
from support.certs import Authority
from support.client_servers import ClientHttpServer, ClientHttpsServer, Gates, ProxyServer
from support.protocol_servers import FtpServer, SshServer
from support.servers import HttpServer, HttpsServer, UnixHttpServer, free_port
from support.wsserver import WebSocketServer

# --refleak=WARMUPS:RUNS under the debug interpreter
pytest_plugins = ["support.refleak"]


# ---------------------------------------------------------------------------
# transfers

def setopts(handle, **options):
    """Set the options given by name, in order: ``FOLLOWLOCATION=1`` sets
    tovrel.FOLLOWLOCATION."""
    for name, value in options.items():
        handle.setopt(getattr(tovrel, name), value)


def perform(curl, url, **options):
    """Transfer ``url`` on ``curl`` with those options; the body, written to
    a file object (WRITEDATA, which a WRITEFUNCTION among them replaces)."""
    body = io.BytesIO()
    curl.setopt(tovrel.WRITEDATA, body)
    setopts(curl, URL=url, **options)
    curl.perform()
    return body.getvalue()


def perform_error(curl, url, **options):
    """The arguments, (code, message), of the tovrel.error that transferring
    ``url`` on ``curl`` with those options ends with."""
    with pytest.raises(tovrel.error) as info:
        perform(curl, url, **options)
    return info.value.args


def decode_parts(parts):
    """The /form route's part list with each part's data as bytes."""
    for part in parts:
        if "parts" in part:
            decode_parts(part["parts"])
        else:
            part["data"] = base64.b64decode(part["data"])
    return parts


@pytest.fixture
def post_mime(http_server):
    """Post a CurlMime (None: the one already set) with its Curl to /form;
    return the parts the server parsed."""

    def post(curl, mime, path="/form", **options):
        if mime is not None:
            options = {"MIMEPOST": mime, **options}
        reply = json.loads(perform(curl, http_server.url(path), **options))
        return decode_parts(reply["parts"])

    return post


def run_in_threads(target, args, timeout):
    """Call ``target(arg)`` for each of ``args``, each in a thread of its own,
    all at once; wait for each in turn, up to ``timeout`` seconds, and fail
    if one still runs."""
    threads = [threading.Thread(target=target, args=(arg,)) for arg in args]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "a thread hung"


# ---------------------------------------------------------------------------
# objects and what Python reports of them

@pytest.fixture
def curl():
    """A fresh Curl object, closed after the test."""
    handle = tovrel.Curl()
    yield handle
    handle.close()


@pytest.fixture
def mime(curl):
    """A CurlMime of ``curl``, closed after the test."""
    m = tovrel.CurlMime(curl)
    yield m
    m.close()


@pytest.fixture
def client():
    """A high-level Client, closed after the test."""
    with tovrel.Client() as c:
        yield c


@pytest.fixture
def unraisable(monkeypatch):
    """What reaches sys.unraisablehook during the test: (type, message, object)."""
    seen = []
    monkeypatch.setattr(sys, "unraisablehook",
                        lambda u: seen.append((u.exc_type, str(u.exc_value), u.object)))
    return seen


def tovrel_objects():
    """The live handles, MIME objects and data_cb owners, found by the collector."""
    names = {"Curl", "CurlMime", "CurlMimePart", "_MimeDataCbOwner"}
    return [obj for obj in gc.get_objects() if type(obj).__module__ == "tovrel" and type(obj).__name__ in names]


def new_objects(before):
    """The names of the types of tovrel_objects() not among ``before``, which
    the caller still holds so that no address of theirs is reused."""
    known = {id(obj) for obj in before}
    return [type(obj).__name__ for obj in tovrel_objects() if id(obj) not in known]


# ---------------------------------------------------------------------------
# child interpreters

def run_python(code, *, env=None, timeout=60):
    """Run ``code`` in a fresh interpreter; return the CompletedProcess."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=timeout,
    )


@pytest.fixture
def python_subprocess():
    """Run a snippet in a child interpreter, which must exit cleanly."""

    def run(code, **kwargs):
        proc = run_python(code, **kwargs)
        assert proc.returncode == 0, proc.stderr
        return proc

    return run


# ---------------------------------------------------------------------------
# servers on 127.0.0.1

@pytest.fixture(scope="session")
def http_server():
    """A real HTTP/1.1 server on 127.0.0.1 (routes in support.servers.Handler)."""
    server = HttpServer()
    yield server
    server.close()


# One server per scheme: every WebSocket test runs over ws:// and wss://.
@pytest.fixture(scope="session", params=["ws", "wss"])
def ws_server(request, authority):
    """A real WebSocket server on 127.0.0.1 (routes in support.wsserver.Routes)."""
    if request.param == "wss":
        server = WebSocketServer(certificate=authority.issue("127.0.0.1"),
                                 client_options=[("CAINFO_BLOB", authority.pem)])
    else:
        server = WebSocketServer()
    yield server
    server.close()


@pytest.fixture(scope="session")
def authority():
    """A throwaway CA (its PEM in ``authority.pem``)."""
    return Authority()


@pytest.fixture(scope="session")
def https_server(authority):
    """The HTTP server behind TLS, trusted only through ``authority``."""
    server = HttpsServer(authority)
    yield server
    server.close()


@pytest.fixture(scope="session")
def client_server():
    """The HTTP server with the high-level client's routes (support.client_servers)."""
    server = ClientHttpServer()
    yield server
    server.close()


@pytest.fixture(scope="session")
def client_tls_server(authority):
    """client_server behind TLS, trusted only through ``authority``."""
    server = ClientHttpsServer(authority)
    yield server
    server.close()


@pytest.fixture(scope="session")
def proxy_server():
    """A forward proxy on 127.0.0.1 for loopback targets."""
    server = ProxyServer()
    yield server
    server.close()


@pytest.fixture
def gates(request):
    """Names of /gate/NAME routes for this test, stable across repetitions;
    the ones a request still waits at are opened when the test ends."""
    names = Gates(request.node.nodeid)
    yield names
    names.open_waiting()


@pytest.fixture(scope="session")
def refused_url():
    """A loopback URL whose port nothing listens on."""
    return f"http://127.0.0.1:{free_port()}/"


@pytest.fixture(scope="module")
def bad_server():
    """The misbehaving server (support.badservers), in a child process."""
    server = BadServer()
    yield server
    server.close()


@pytest.fixture(scope="session")
def ftp_server(tmp_path_factory):
    """Anonymous FTP on 127.0.0.1 serving a folder with a few files."""
    root = tmp_path_factory.mktemp("ftp")
    for name, content in [("a.txt", b"alpha\n"), ("b.txt", b"bravo\n"), ("c.log", b"charlie\n")]:
        (root / name).write_bytes(content)
    server = FtpServer(root)
    yield server
    server.close()


@pytest.fixture(scope="session")
def ssh_server(tmp_path_factory):
    """sshd on 127.0.0.1; the tests that need it skip where it cannot run."""
    server = SshServer(str(tmp_path_factory.mktemp("sshd")))
    if not server.available:
        pytest.skip(server.reason)
    yield server
    server.close()


@pytest.fixture
def unix_http_server(tmp_path):
    """The HTTP server on a UNIX domain socket."""
    server = UnixHttpServer(str(tmp_path / "http.sock"))
    yield server
    server.close()
