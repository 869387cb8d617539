"""The client's connections: TLS verification, HTTP/2 and HTTP/3, proxies,
timeouts and retries, and one client shared by many threads."""

import hashlib
import socket
import threading
import time

import pytest

import tovrel
from conftest import run_in_threads
from support.client_servers import HANG_UPS, echo_of, gate_waiting
from support.nginxserver import nginx_binary, nginx_lacks_quic, nginx_serving
from support.servers import GATES, free_port, pattern_bytes

pytestmark = pytest.mark.timeout(120)


class TestVerify:
    def test_the_system_store_does_not_trust_a_private_ca(self, client_tls_server):
        with pytest.raises(tovrel.TLSError) as info:
            tovrel.get(client_tls_server.url("/bytes/1"))
        assert info.value.code == tovrel.E_PEER_FAILED_VERIFICATION

    @pytest.mark.parametrize("form", ["pem", "path", "off"])
    def test_each_form(self, client_tls_server, authority, tmp_path, form):
        path = tmp_path / "ca.pem"
        path.write_bytes(authority.pem)
        verify = {"pem": authority.pem, "path": str(path), "off": False}[form]
        with tovrel.Client(verify=verify) as c:
            assert c.get(client_tls_server.url("/bytes/9")).content == pattern_bytes(9)

    def test_timings_include_the_handshake(self, client_tls_server, authority):
        with tovrel.Client(verify=authority.pem) as c:
            t = c.get(client_tls_server.url("/bytes/1")).timings
        assert 0 < t["connect"] <= t["tls"] <= t["first_byte"] <= t["total"]


@pytest.fixture(scope="module")
def nginx(tmp_path_factory, authority):
    if nginx_binary() is None:
        pytest.skip("nginx is not installed")
    server = nginx_serving(tmp_path_factory.mktemp("nginx-docroot"), {"body.bin": pattern_bytes(70000)}, authority)
    yield server
    server.close()


class TestHttpVersions:
    @pytest.mark.parametrize("asked, got", [(None, "HTTP/2"), ("2", "HTTP/2"), ("1.1", "HTTP/1.1")])
    def test_over_tls(self, nginx, authority, asked, got):
        with tovrel.Client(verify=authority.pem, http_version=asked) as c:
            r = c.get(nginx.url("body.bin", "https"))
        assert (r.http_version, r.content, r.reason_phrase) == (got, pattern_bytes(70000), "OK")

    def test_cleartext_is_http_1_1(self, nginx):
        assert tovrel.get(nginx.url("body.bin")).http_version == "HTTP/1.1"

    def test_http3(self, nginx, authority):
        if not tovrel.version_info()[4] & tovrel.VERSION_HTTP3 or nginx_lacks_quic():
            pytest.skip("no HTTP/3 here")
        with tovrel.Client(verify=authority.pem, http_version="3") as c:
            r = c.get(nginx.url("body.bin", "https"))
        assert (r.http_version, r.content) == ("HTTP/3", pattern_bytes(70000))

    def test_many_streams_on_one_client(self, nginx, authority):
        with tovrel.Client(verify=authority.pem) as c:
            bodies = [c.get(nginx.url("body.bin", "https")).content for _ in range(20)]
        assert bodies == [pattern_bytes(70000)] * 20


class TestProxy:
    def test_plain_http_through_the_proxy(self, client_server, proxy_server):
        proxy_server.seen.clear()
        url = client_server.url("/echo?via=proxy")
        with tovrel.Client(proxy=proxy_server.url) as c:
            assert echo_of(c.get(url))["path"] == "/echo?via=proxy"
        assert ("GET", url) in proxy_server.seen

    def test_tls_through_a_tunnel(self, client_tls_server, proxy_server, authority):
        proxy_server.seen.clear()
        with tovrel.Client(proxy=proxy_server.url, verify=authority.pem) as c:
            r = c.get(client_tls_server.url("/bytes/20"))
        assert (r.status_code, r.content) == (200, pattern_bytes(20))
        # the tunnel's own "200 Connection established" is not the response
        assert "connection established" not in r.reason_phrase.lower()
        assert ("CONNECT", f"127.0.0.1:{client_tls_server.port}") in proxy_server.seen

    def test_the_environment_is_honoured(self, client_server, proxy_server, monkeypatch):
        proxy_server.seen.clear()
        for name in ("no_proxy", "NO_PROXY"):
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("http_proxy", proxy_server.url)
        url = client_server.url("/echo?through=environment")
        assert tovrel.get(url).status_code == 200
        assert ("GET", url) in proxy_server.seen


@pytest.fixture(scope="module")
def stalled_port():
    """A port whose connections never complete: its listener never accepts
    and its queue is full, so further handshakes go unanswered."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        fillers.append(s)
    probe = socket.socket()
    probe.settimeout(0.5)
    try:
        probe.connect(("127.0.0.1", port))
        stalls = False
    except TimeoutError:
        stalls = True
    finally:
        probe.close()
    if not stalls:
        pytest.skip("this kernel completes connections past a full queue")
    yield port
    for s in fillers:
        s.close()
    listener.close()


class TestTimeouts:
    def test_total(self, client_server, gates):
        with tovrel.Client(timeout=tovrel.Timeout(total=0.4)) as c:
            started = time.monotonic()
            with pytest.raises(tovrel.TimeoutError) as info:
                c.get(client_server.url(f"/gate/{gates.name()}"))
            assert time.monotonic() - started < 30
        assert info.value.args[1].startswith("Operation timed out after")

    def test_per_request_overrides(self, client_server):
        with tovrel.Client(timeout=0.2) as c:
            r = c.get(client_server.url("/slow?chunks=3&size=10&delay=0.3"), timeout=None)
            assert r.content == pattern_bytes(30)
            assert c.timeout == tovrel.Timeout(total=0.2)

    def test_connect(self, stalled_port):
        with tovrel.Client(timeout=tovrel.Timeout(connect=0.3)) as c:
            with pytest.raises(tovrel.TimeoutError) as info:
                c.get(f"http://127.0.0.1:{stalled_port}/")
        assert info.value.args[1].startswith("Connection timed out after")

    def test_connect_timeouts_are_retried(self, stalled_port):
        with tovrel.Client(timeout=tovrel.Timeout(connect=0.2), retries=1) as c:
            started = time.monotonic()
            with pytest.raises(tovrel.TimeoutError):
                c.get(f"http://127.0.0.1:{stalled_port}/")
            # two attempts of at least 0.2 s each
            assert time.monotonic() - started >= 0.4


class TestRetries:
    @pytest.mark.parametrize("retries", [0, 1, 3])
    def test_refused(self, refused_url, retries):
        with tovrel.Client(retries=retries) as c:
            with pytest.raises(tovrel.ConnectError) as info:
                c.get(refused_url)
        assert info.value.code == tovrel.E_COULDNT_CONNECT

    # a port of its own each time
    @pytest.mark.refleak_once
    @pytest.mark.parametrize("streamed", [False, True])
    def test_until_the_server_listens(self, streamed):
        port = free_port()
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)

        def listen_later():
            time.sleep(0.2)
            server.bind(("127.0.0.1", port))
            server.listen()
            conn, _ = server.accept()
            with conn:
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")

        thread = threading.Thread(target=listen_later)
        thread.start()
        try:
            # attempts at once, after 0.5 s and after 1.5 s: the server is up by then
            with tovrel.Client(retries=3) as c:
                if streamed:
                    with c.stream("GET", f"http://127.0.0.1:{port}/") as r:
                        assert r.read() == b"ok"
                else:
                    assert c.get(f"http://127.0.0.1:{port}/").text == "ok"
        finally:
            thread.join(30)
            server.close()

    def test_a_response_failure_is_not_retried(self, client_server, gates):
        key = gates.name()
        HANG_UPS.pop(key, None)
        with tovrel.Client(retries=3) as c:
            with pytest.raises(tovrel.RequestError) as info:
                c.get(client_server.url(f"/hang-up?key={key}"))
        assert info.value.code == tovrel.E_GOT_NOTHING
        assert HANG_UPS[key] == 1


class TestThreads:
    @pytest.mark.refleak_once
    def test_eight_threads_on_one_client(self, client_server):
        problems = []

        def worker(n):
            for i in range(150):
                size = (n * 150 + i) * 7 % 5000
                try:
                    r = client.get(client_server.url(f"/bytes/{size}"))
                except tovrel.RequestError as exc:
                    problems.append((n, i, exc.args))
                    continue
                if r.content != pattern_bytes(size):
                    problems.append((n, i, "body"))
                if i % 50 == 0:
                    reply = echo_of(client.post(client_server.url("/echo"), content=pattern_bytes(size)))
                    if reply["sha256"] != hashlib.sha256(pattern_bytes(size)).hexdigest():
                        problems.append((n, i, "upload"))

        with tovrel.Client() as client:
            run_in_threads(worker, range(8), 100)
        assert problems == []

    def test_transfers_run_in_parallel(self, client_server, gates):
        names = [gates.name(i) for i in range(8)]
        results = {}

        def worker(name):
            results[name] = client.get(client_server.url(f"/gate/{name}")).text

        with tovrel.Client() as client:
            threads = [threading.Thread(target=worker, args=(name,)) for name in names]
            for t in threads:
                t.start()
            try:
                # all eight wait at the server at once: none holds up the others
                deadline = time.monotonic() + 60
                while not all(gate_waiting(name) for name in names):
                    assert time.monotonic() < deadline, "the requests did not all arrive"
                    time.sleep(0.01)
            finally:
                for name in names:
                    GATES.open(name)
                for t in threads:
                    t.join(60)
        assert results == dict.fromkeys(names, "opened")

    def test_cookies_are_shared_between_threads(self, client_server):
        with tovrel.Client() as client:
            t = threading.Thread(target=client.get, args=(client_server.url("/cookies?from=thread"),))
            t.start()
            t.join(30)
            assert echo_of(client.get(client_server.url("/echo")))["headers"]["cookie"] == "from=thread"

    def test_closing_while_another_thread_transfers(self, client_server, gates):
        name = gates.name()
        result = []
        client = tovrel.Client()
        t = threading.Thread(target=lambda: result.append(client.get(client_server.url(f"/gate/{name}")).text))
        t.start()
        deadline = time.monotonic() + 60
        while not gate_waiting(name):
            assert time.monotonic() < deadline
            time.sleep(0.01)
        client.close()
        GATES.open(name)
        t.join(60)
        assert result == ["opened"]
        with pytest.raises(RuntimeError):
            client.get(client_server.url("/bytes/1"))

