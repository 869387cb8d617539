"""A recording HTTP/1.1 server on 127.0.0.1 for comparing clients.

Every request is kept as it arrived: the request line, the header lines in
their order and the body bytes as they came over the wire (chunk framing
included).  The answers come from a handful of routes chosen by the path,
so that two clients given the same arguments can be compared request for
request.  The same routes answer over TLS on a second port, and the server
is also an HTTP proxy: a request for an absolute URL is answered by the
route of its path, and CONNECT opens a tunnel to the TLS port.
"""

import gzip
import select
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

from support.servers import pattern_bytes as pattern

# The Digest challenge carries no qop, so a client's answer has no random
# client nonce in it and two clients answer alike.
DIGEST_CHALLENGE = 'Digest realm="tovrel", nonce="0123456789abcdef", algorithm=MD5'


@dataclass
class Request:
    line: bytes
    headers: list  # [(name, value)] as bytes, in the order sent
    body: bytes
    tls: bool = False
    client_certificate: str | None = None  # the subject of a TLS client certificate

    def header(self, name):
        name = name.lower().encode()
        return next((v.decode("latin-1") for k, v in self.headers if k.lower() == name), None)


@dataclass
class Answer:
    status: int
    body: bytes = b""
    headers: list = field(default_factory=list)
    # Seconds to wait before the status line, and between body pieces.
    stall: float = 0.0
    pieces: int = 1
    gap: float = 0.0
    # Bytes promised in Content-Length beyond the body, then the connection closes.
    short: int = 0
    chunked: bool = False
    raw: bytes | None = None  # bytes sent instead of a proper answer


REASONS = {200: "OK", 201: "Created", 204: "No Content", 206: "Partial Content", 301: "Moved Permanently",
           302: "Found", 303: "See Other", 307: "Temporary Redirect", 308: "Permanent Redirect",
           401: "Unauthorized", 404: "Not Found", 408: "Request Timeout", 416: "Range Not Satisfiable",
           429: "Too Many Requests", 500: "Internal Server Error", 502: "Bad Gateway",
           503: "Service Unavailable", 504: "Gateway Timeout"}


class Routes:
    """The answers, by the first segment of the path; ``counters`` count
    requests per key for the routes that change their answer (reset by
    Recorder.reset)."""

    def __init__(self):
        self.counters = {}
        self.lock = threading.Lock()

    def answer(self, request, path, query):
        parts = path.strip("/").split("/")
        route = getattr(self, "route_" + parts[0].replace("-", "_"), None)
        if route is None:
            return Answer(404, b"no such route\n", [("Content-Type", "text/plain")])
        return route(request, parts[1:], query)

    def count(self, key):
        with self.lock:
            self.counters[key] = self.counters.get(key, 0) + 1
            return self.counters[key]

    @staticmethod
    def text(body, status=200, headers=()):
        return Answer(status, body, [("Content-Type", "text/plain"), *headers])

    def route_hello(self, request, args, query):
        """/hello: a short text."""
        return self.text(b"hello\n")

    def route_bytes(self, request, args, query):
        """/bytes/N: N pattern bytes."""
        return Answer(200, pattern(int(args[0])), [("Content-Type", "application/octet-stream")])

    def route_chunked(self, request, args, query):
        """/chunked/N: N pattern bytes in chunks of 1000."""
        return Answer(200, pattern(int(args[0])), [("Content-Type", "application/octet-stream")],
                      chunked=True)

    def route_empty(self, request, args, query):
        """/empty: 200 with an empty body."""
        return Answer(200)

    def route_status(self, request, args, query):
        """/status/CODE: that status with a short text."""
        code = int(args[0])
        return self.text(b"status %d\n" % code, code)

    def route_redirect(self, request, args, query):
        """/redirect/N?code=C: N redirects (status C, 302 by default) to
        /redirect/N-1, then a text; ?to=URL sends the first one there."""
        hops = int(args[0])
        if hops == 0:
            return self.text(b"redirected\n")
        target = query.get("to") or f"/redirect/{hops - 1}" + (f"?code={query['code']}" if "code" in query else "")
        return Answer(int(query.get("code", 302)), b"", [("Location", target)])

    def route_range(self, request, args, query):
        """/range/N: N pattern bytes, honouring a single Range."""
        size = int(args[0])
        body = pattern(size)
        wanted = request.header("Range")
        if wanted is None or not wanted.startswith("bytes=") or "," in wanted:
            return Answer(200, body, [("Accept-Ranges", "bytes")])
        first, _, last = wanted[len("bytes="):].partition("-")
        if first == "":
            start, end = max(size - int(last), 0), size - 1
        else:
            start, end = int(first), min(int(last), size - 1) if last else size - 1
        if start >= size or start > end:
            return Answer(416, b"", [("Content-Range", f"bytes */{size}")])
        return Answer(206, body[start:end + 1], [("Content-Range", f"bytes {start}-{end}/{size}")])

    def route_gzip(self, request, args, query):
        """/gzip/N: N pattern bytes, gzip-encoded when the client accepts it."""
        body = pattern(int(args[0]))
        if "gzip" in (request.header("Accept-Encoding") or ""):
            return Answer(200, gzip.compress(body, mtime=0), [("Content-Encoding", "gzip")])
        return Answer(200, body)

    def route_slow(self, request, args, query):
        """/slow/N?pieces=K&gap=S&stall=T: N pattern bytes in K pieces S
        seconds apart, after T seconds of silence."""
        return Answer(200, pattern(int(args[0])), [("Content-Type", "application/octet-stream")],
                      pieces=int(query.get("pieces", 1)), gap=float(query.get("gap", 0)),
                      stall=float(query.get("stall", 0)))

    def route_short(self, request, args, query):
        """/short/N: promises N+100 bytes, sends N and closes the connection."""
        return Answer(200, pattern(int(args[0])), short=100)

    def route_flaky(self, request, args, query):
        """/flaky/KEY?fail=N&code=C&after=S: status C (503 by default, with
        Retry-After S when given) for the first N requests, then a text."""
        if self.count(args[0]) > int(query.get("fail", 1)):
            return self.text(b"recovered\n")
        headers = [("Retry-After", query["after"])] if "after" in query else []
        return self.text(b"try again\n", int(query.get("code", 503)), headers)

    def route_cookies(self, request, args, query):
        """/cookies?name=value...: sets those cookies."""
        return self.text(b"cookies\n", headers=[("Set-Cookie", f"{k}={v}; Path=/") for k, v in query.items()])

    def route_headers(self, request, args, query):
        """/headers?Name=value...: an answer carrying those headers."""
        return Answer(200, b"headers\n", list(query.items()))

    def route_json(self, request, args, query):
        """/json: a JSON document."""
        return Answer(200, b'{"answer": 42}\n', [("Content-Type", "application/json")])

    def route_basic(self, request, args, query):
        """/basic: asks for Basic credentials, then accepts any."""
        if request.header("Authorization") is None:
            return self.text(b"who are you?\n", 401, [("WWW-Authenticate", 'Basic realm="tovrel"')])
        return self.text(b"welcome\n")

    def route_digest(self, request, args, query):
        """/digest: asks for Digest credentials, then accepts any."""
        if request.header("Authorization") is None:
            return self.text(b"who are you?\n", 401, [("WWW-Authenticate", DIGEST_CHALLENGE)])
        return self.text(b"welcome\n")

    def route_garbage(self, request, args, query):
        """/garbage: no HTTP at all."""
        return Answer(0, raw=b"this is not HTTP\r\n\r\n")

    def route_files(self, request, args, query):
        """/files/NAME...: a text naming the path."""
        return self.text(f"the file at {request.line.split()[1].decode()}\n".encode())


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.tls = isinstance(self.request, ssl.SSLSocket)
        self.client_certificate = None
        if self.tls:
            self.request.do_handshake()
            peer = self.request.getpeercert()
            if peer:
                self.client_certificate = ", ".join(f"{k}={v}" for rdn in peer["subject"] for k, v in rdn)

    def handle(self):
        try:
            while self.serve_one():
                pass
        except (OSError, ValueError):
            pass  # a client gone, or a request this server cannot read

    def serve_one(self):
        if self.rfile.peek(1)[:1] == b"\x16":
            return False  # a TLS handshake on the plain port: hang up
        line = self.rfile.readline(65537)
        if not line.strip():
            return False
        headers = []
        while (raw := self.rfile.readline(65537)) not in (b"\r\n", b"\n", b""):
            name, _, value = raw.rstrip(b"\r\n").partition(b":")
            headers.append((name, value.strip()))
        request = Request(line.rstrip(b"\r\n"), headers, b"", self.tls, self.client_certificate)
        method, target = line.split()[:2]
        if method == b"CONNECT":
            self.server.recorder.record(request)
            self.tunnel()
            return False
        if (request.header("Expect") or "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        request.body = self.read_body(request)
        self.server.recorder.record(request)
        url = urllib.parse.urlsplit(target.decode("latin-1"))
        query = dict(urllib.parse.parse_qsl(url.query))
        answer = self.server.recorder.routes.answer(request, url.path, query)
        self.send(answer, method == b"HEAD")
        return not answer.short and answer.raw is None

    def read_body(self, request):
        if (request.header("Transfer-Encoding") or "").lower() == "chunked":
            body = bytearray()
            while True:
                size_line = self.rfile.readline(65537)
                body += size_line
                size = int(size_line.split(b";")[0].strip(), 16)
                if size == 0:
                    while (trailer := self.rfile.readline(65537)) not in (b"\r\n", b"\n", b""):
                        body += trailer
                    body += trailer
                    return bytes(body)
                body += self.rfile.read(size + 2)
        return self.rfile.read(int(request.header("Content-Length") or 0))

    def send(self, answer, head):
        if answer.stall:
            time.sleep(answer.stall)
        if answer.raw is not None:
            self.wfile.write(answer.raw)
            return
        reason = REASONS.get(answer.status, "Whatever")
        head_lines = [f"HTTP/1.1 {answer.status} {reason}"]
        head_lines += [f"{k}: {v}" for k, v in answer.headers]
        if answer.chunked:
            head_lines.append("Transfer-Encoding: chunked")
        elif answer.status != 204:
            head_lines.append(f"Content-Length: {len(answer.body) + answer.short}")
        self.wfile.write(("\r\n".join(head_lines) + "\r\n\r\n").encode("latin-1"))
        if head or answer.status == 204:
            return
        body = answer.body
        if answer.chunked:
            body = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 1000]), body[i:i + 1000])
                            for i in range(0, len(body), 1000)) + b"0\r\n\r\n"
        step = -(-len(body) // answer.pieces) if body else 1
        for i, start in enumerate(range(0, len(body), step)):
            if i and answer.gap:
                time.sleep(answer.gap)
            self.wfile.write(body[start:start + step])
            self.wfile.flush()

    def tunnel(self):
        """Answer CONNECT and relay the bytes to this server's TLS port,
        whatever host the client asked for: nothing leaves the machine."""
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        with socket.create_connection(("127.0.0.1", self.server.recorder.tls_port)) as upstream:
            ends = [self.connection, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, recorder, context=None):
        self.recorder = recorder
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # clients hang up mid-request on purpose


class Recorder:
    """The recording server on two ports: ``port`` (plain HTTP, also a proxy)
    and ``tls_port`` (TLS with ``context``).  ``requests`` lists what arrived
    since the last ``reset``."""

    def __init__(self, context):
        self.routes = Routes()
        self.requests = []
        self._lock = threading.Lock()
        self.servers = [Server(self), Server(self, context)]
        self.port, self.tls_port = (s.server_address[1] for s in self.servers)
        self.threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in self.servers]
        for thread in self.threads:
            thread.start()

    def record(self, request):
        with self._lock:
            self.requests.append(request)

    def reset(self):
        """Forget the requests and the routes' counters; return the requests."""
        with self._lock:
            requests, self.requests = self.requests, []
        with self.routes.lock:
            self.routes.counters.clear()
        return requests

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()
