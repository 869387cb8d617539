"""Servers for the high-level client's tests: the test HTTP server with the
routes an HTTP client needs beyond the core's (content encodings, digest
authentication, interim responses...), and a forward proxy."""

import functools
import hashlib
import json
import os
import re
import secrets
import select
import socket
import socketserver
import threading
import time
import urllib.parse

from support.servers import (
    ENCODERS,
    GATES,
    Handler,
    HttpServer,
    HttpsServer,
    ThreadingServer,
    TlsThreadingServer,
    pattern_bytes,
    server_context,
)

DIGEST_REALM = "tovrel"
HANG_UPS: dict[str | None, int] = {}
HANG_UPS_LOCK = threading.Lock()


@functools.cache
def encoded_pattern(scheme, size):
    """``size`` pattern bytes in the content coding ``scheme``; brotli's
    from its real encoder, where the core's tests make do with a stored
    stream."""
    if scheme == "br":
        import brotli  # type: ignore[import-untyped]

        # made once: the brotli module keeps a reference for each compress()
        return brotli.compress(pattern_bytes(size))
    return ENCODERS[scheme](pattern_bytes(size))


class ClientHandler(Handler):
    do_OPTIONS = do_PURGE = Handler.route

    def route_encoded(self, args, query):
        """GET /encoded/SCHEME?size=N: N pattern bytes in that content coding."""
        body = encoded_pattern(args[0], int(query.get("size", 1000)))
        self.reply(body, headers=[("Content-Encoding", args[0])])

    def route_stream(self, args, query):
        """GET /stream/N: N pattern bytes written piece by piece, never held whole."""
        total = int(args[0])
        self.send_response(200)
        self.send_header("Content-Length", str(total))
        self.end_headers()
        piece = 1 << 20
        for start in range(0, total, piece):
            self.wfile.write(pattern_bytes(min(piece, total - start), start))

    def route_charset(self, args, query):
        """GET /charset/NAME?value=...: the value encoded in that charset, declared."""
        self.reply(query.get("value", "").encode(args[0]), content_type=f"text/plain; charset={args[0]}")

    def route_repeated(self, args, query):
        """GET /repeated: X-Multi twice and two cookies."""
        self.reply(b"ok", content_type="text/plain",
                   headers=[("X-Multi", "one"), ("X-Multi", "two"), ("Set-Cookie", "a=1; Path=/"),
                            ("Set-Cookie", "b=2; Path=/; HttpOnly")])

    def route_redirect_body(self, args, query):
        """GET /redirect-body?to=PATH: a 302 that carries a body of its own."""
        self.reply(b"redirect body", 302, "text/plain", headers=[("Location", query.get("to", "/bytes/3"))])

    def route_loop(self, args, query):
        """GET /loop: a redirect to itself, for ever."""
        self.reply(b"", 302, "text/plain", headers=[("Location", "/loop")])

    def route_interim(self, args, query):
        """GET /interim: a 103 Early Hints, then the response."""
        self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n")
        self.reply(b"after hints", content_type="text/plain")

    def route_hang_up(self, args, query):
        """GET /hang-up?key=K: the connection closes with no response at all
        (HANG_UPS counts the requests by key)."""
        with HANG_UPS_LOCK:
            HANG_UPS[query.get("key")] = HANG_UPS.get(query.get("key"), 0) + 1
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def route_json(self, args, query):
        """GET /json: a JSON document."""
        self.reply_json({"name": "tovrel", "list": [1, 2, 3], "text": "sm\u00f8rrebr\u00f8d"})

    def route_digest(self, args, query):
        """GET /digest/USER/PASSWORD: digest authentication (MD5, qop=auth)."""
        user, password = args[0], args[1]
        answer = self.headers.get("Authorization", "")
        if answer.startswith("Digest ") and self._digest_ok(answer[7:], user, password):
            self.reply_json({"authenticated": user})
            return
        nonce = secrets.token_hex(16)
        self.reply(b"unauthorized", 401, "text/plain", headers=[
            ("WWW-Authenticate", f'Digest realm="{DIGEST_REALM}", nonce="{nonce}", qop="auth", algorithm=MD5')])

    def _digest_ok(self, answer, user, password):
        fields = {name: quoted or bare for name, quoted, bare in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', answer)}

        def md5(text):
            return hashlib.md5(text.encode()).hexdigest()

        ha1 = md5(f"{user}:{DIGEST_REALM}:{password}")
        ha2 = md5(f"{self.command}:{fields.get('uri', '')}")
        expected = md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:auth:{ha2}")
        return fields.get("username") == user and fields.get("response") == expected


class ClientHttpServer(HttpServer):
    def make_server(self):
        return ThreadingServer(("127.0.0.1", 0), ClientHandler)


class ClientHttpsServer(HttpsServer):
    def make_server(self):
        return TlsThreadingServer(("127.0.0.1", 0), ClientHandler, server_context(self.authority))


class ProxyHandler(socketserver.StreamRequestHandler):
    """A forward proxy for loopback targets: absolute-form requests are
    passed on (one per connection), CONNECT opens a tunnel."""

    def handle(self):
        request_line = self.rfile.readline(65537).decode("latin-1")
        method, target, version = request_line.split()
        header_lines = []
        while (line := self.rfile.readline(65537)) not in (b"\r\n", b"\n", b""):
            header_lines.append(line)
        self.server.seen.append((method, target))
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            upstream = self._connect(host, int(port))
            if upstream is None:
                return
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            self._relay(upstream)
            return
        url = urllib.parse.urlsplit(target)
        upstream = self._connect(url.hostname, url.port or 80)
        if upstream is None:
            return
        path = (url.path or "/") + (f"?{url.query}" if url.query else "")
        kept = [line for line in header_lines if not line.lower().startswith((b"proxy-", b"connection:"))]
        length = next((int(line.split(b":")[1]) for line in kept if line.lower().startswith(b"content-length:")), 0)
        upstream.sendall(f"{method} {path} {version}\r\n".encode() + b"".join(kept)
                         + b"Connection: close\r\n\r\n" + self.rfile.read(length))
        self._relay(upstream)

    def _connect(self, host, port):
        if host not in ("127.0.0.1", "localhost"):
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return None
        return socket.create_connection(("127.0.0.1", port))

    def _relay(self, upstream):
        client = self.connection
        with upstream:
            while True:
                readable, _, _ = select.select([client, upstream], [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)


class ProxyServer:
    """The forward proxy on 127.0.0.1; ``seen`` lists (method, target) of
    each request it handled."""

    def __init__(self):
        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass

        self.server = Server(("127.0.0.1", 0), ProxyHandler)
        self.server.seen = self.seen = []
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def gate_waiting(name):
    """Whether a request waits at /gate/NAME."""
    with GATES._lock:
        return name in GATES._events


class Gates:
    """Names of gates for one test, the same in every repetition of it (so
    that hunting reference leaks sees no new URL), each opened when the test
    ends if a request still waits there."""

    def __init__(self, nodeid):
        self._nodeid = nodeid
        self._given = []

    def name(self, index=0):
        name = hashlib.sha256(f"{self._nodeid}#{index}".encode()).hexdigest()[:20]
        self._given.append(name)
        return name

    def open_waiting(self):
        opened = [name for name in self._given if gate_waiting(name)]
        for name in opened:
            GATES.open(name)
        # a waiter passes and takes its gate away: until then a request of
        # the test's next repetition would find the gate open
        deadline = time.monotonic() + 30
        while any(gate_waiting(name) for name in opened) and time.monotonic() < deadline:
            time.sleep(0.01)


# Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB
# before it is reused, so the resident set grows whatever a test frees.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def rss_bytes():
    """The resident set size of this process now."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE")


def pattern_digest(total):
    """The SHA-256 of ``total`` pattern bytes, made piece by piece."""
    digest = hashlib.sha256()
    piece = 1 << 20
    for start in range(0, total, piece):
        digest.update(pattern_bytes(min(piece, total - start), start))
    return digest.hexdigest()


def echo_of(response):
    """The /echo route's report as a dict, its headers as a case-folded dict."""
    reply = json.loads(response.content)
    reply["headers"] = {name.lower(): value for name, value in reply["headers"]}
    return reply
