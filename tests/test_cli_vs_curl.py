"""``python -m tovrel`` beside the curl tool: for each argument list both
run against the same recording server, and what the server received, what
was printed, the files written and the exit status must be the same.

Only what differs by nature is evened out: the User-Agent value (and the
request sizes it changes), multipart boundaries, timing figures and local
port numbers.  Error messages are compared line for line with curl's
"curl: " prefix read as "tovrel: "; warnings likewise.
"""

import os
import re
import shutil
import ssl
import subprocess
import sys
from dataclasses import dataclass, field

import pytest

from support.certs import Authority
from support.nginxserver import nginx_binary, nginx_serving
from support.recorder import Recorder
from support.servers import pattern_bytes as pattern, server_context

pytestmark = [
    pytest.mark.refleak_once,  # only child processes run here
    pytest.mark.skipif(shutil.which("curl") is None, reason="the curl tool is not installed"),
]

CURL = shutil.which("curl")
TOVREL = [sys.executable, "-m", "tovrel"]

# A host name whose lookup fails without a query leaving the machine: the
# resolver refuses a label longer than 63 bytes before sending anything.
UNRESOLVABLE = "a" * 64 + ".test"


@dataclass
class Case:
    id: str
    args: list
    files: dict = field(default_factory=dict)  # name -> bytes, made in the working folder first
    stdin: bytes = b""
    # compare the error and warning lines (off where curl adds advice of its own)
    messages: bool = True
    # transfers at once reach the server in any order
    unordered: bool = False
    # what curl's own run must show, so that agreeing proves something
    check: object = None


def case(id, *args, **kwargs):
    return pytest.param(Case(id, list(args), **kwargs), id=id)


DATA = b"a b\r\nc&d=\xc3\xa9\n"
BINARY = bytes(range(256))
HEADERS_FILE = b"X-One: 1\r\n\nX-Two: two words\n# not a header\n"
COOKIES_FILE = b"127.0.0.1\tFALSE\t/\tFALSE\t0\tfromfile\tyes\n"

CASES = [
    # method, body and headers
    case("get", "{url}/hello"),
    case("several urls", "{url}/hello", "{url}/bytes/10", "{url}/json"),
    case("url option", "--url", "{url}/hello", "{url}/json"),
    case("head", "-I", "{url}/hello"),
    case("head with get data", "-I", "-G", "-d", "a=1", "{url}/hello"),
    case("include", "-i", "{url}/hello"),
    case("include several", "--include", "{url}/hello", "--url", "{url}/status/404"),
    case("custom method", "-X", "DELETE", "{url}/hello"),
    case("put with data", "-X", "PUT", "-d", "x=1", "{url}/hello"),
    case("data", "-d", "a=1", "-d", "b=2", "{url}/hello"),
    case("data clustered", "-sd", "a=1", "{url}/hello"),
    case("data attached", "-da=1", "--data=b=2", "{url}/hello"),
    case("data from a file", "-d", "@data.txt", "{url}/hello", files={"data.txt": DATA}),
    case("data from stdin", "-d", "@-", "{url}/hello", stdin=DATA),
    case("data binary", "--data-binary", "@data.bin", "--data-binary", "x", "{url}/hello",
         files={"data.bin": BINARY}),
    case("data raw", "--data-raw", "@not-a-file", "-d", "a=1", "{url}/hello"),
    case("data urlencode", "--data-urlencode", "a b", "--data-urlencode", "=x y&z",
         "--data-urlencode", "n=v w/~._-+", "--data-urlencode", "m@data.txt", "--data-urlencode", "@data.txt",
         "--data-urlencode", "a@b=c", "{url}/hello", files={"data.txt": DATA}),
    case("missing data file", "-d", "@missing", "{url}/hello", messages=False),
    case("json", "--json", '{"a":', "--json", " 1}", "{url}/hello"),
    case("json from a file after data", "-d", "a=1", "--json", "@body.json", "{url}/hello",
         files={"body.json": b'{"b": 2}\n'}),
    case("json with own accept", "--json", "[]", "-H", "Accept: text/x", "{url}/hello"),
    case("get data", "-G", "-d", "a=1", "--data-urlencode", "b=c d", "{url}/hello?x=1#part"),
    case("get data no path", "--get", "-d", "a=1", "{url}"),
    case("headers", "-H", "X-One: 1", "-H", "X-Empty;", "-H", "Accept:", "-H", "X-Two:  two words", "{url}/hello"),
    case("headers from a file", "-H", "@headers.txt", "{url}/hello", files={"headers.txt": HEADERS_FILE}),
    case("user agent and referer", "-A", "agent 007", "-e", "http://from.test/", "{url}/hello"),
    case("no user agent", "-A", "", "{url}/hello"),
    case("auto referer", "-L", "-e", ";auto", "{url}/redirect/2"),
    case("form", "-F", "a=1", "-F", "f=@data.txt;type=text/x;filename=z", "-F", "g=<data.txt",
         "-F", 'h="quoted; value";type=text/y', "{url}/hello", files={"data.txt": DATA}),
    case("form file", "--form", "file=@data.bin", "--form-string", "s=@literal;x", "{url}/hello",
         files={"data.bin": BINARY}),
    case("form headers and encoder", "-F", "a=x;headers=\"X-Part: 1\";encoder=base64", "{url}/hello"),
    case("form unknown field", "-F", "a=1;foo=bar", "{url}/hello"),
    case("form missing file", "-F", "a=@missing", "{url}/hello"),
    case("form parts from stdin", "-F", "a=@-", "{url}/hello", stdin=DATA),
    case("form content from stdin", "-F", "a=<-;type=text/x", "{url}/hello", stdin=DATA),
    case("form missing content file", "-F", "a=<missing", "{url}/hello", messages=False),
    case("data and form", "-d", "a", "-F", "b=c", "{url}/hello"),
    case("data and head", "-d", "a", "-I", "{url}/hello"),
    case("compressed", "--compressed", "{url}/gzip/3000"),
    case("not compressed", "{url}/gzip/300", "-o", "raw.bin"),
    # output
    case("output file", "-o", "out.bin", "{url}/bytes/70000"),
    case("outputs by order", "{url}/bytes/10", "{url}/bytes/20", "-o", "a.bin", "-o", "b.bin"),
    case("output dash is stdout", "-o", "-", "{url}/hello"),
    case("remote names", "-O", "{url}/files/dir/name.txt?q=1", "-O", "{url}/files/dir/", "-O", "{url}/"),
    case("output dir", "--output-dir", "sub", "-O", "{url}/files/x.txt", "-o", "y.txt", "{url}/hello",
         files={"sub/.keep": b""}),
    case("output dir missing", "--output-dir", "nowhere", "-o", "y.txt", "{url}/hello", messages=False),
    case("create dirs", "--create-dirs", "-o", "deep/er/y.txt", "{url}/hello"),
    case("empty body makes a file", "-o", "empty.txt", "{url}/empty"),
    case("dump header", "-D", "headers.txt", "-o", "body.txt", "{url}/hello", "-D", "h2.txt"),
    case("dump header stdout", "-D", "-", "-L", "{url}/redirect/1"),
    case("write out", "-w", "%{http_code} %{response_code} %{size_download} %{url_effective} %{content_type} "
         "%{num_redirects} %{http_version} %{exitcode} [%{errormsg}] %{url} %{method} %% %z \\n\\t\\x",
         "-o", "/dev/null", "{url}/hello"),
    case("write out times", "-w", "%{time_total} %{time_connect} %{time_starttransfer}\\n", "{url}/hello"),
    case("write out json", "-s", "-w", "%{json}", "-o", "/dev/null", "-L", "{url}/redirect/1"),
    case("write out json error", "-s", "-w", "%{json}\\n", "{refused}"),
    case("write out header and streams", "-w", "%header{x-a}|%{stderr}%{http_code}%{stdout}|%{onerror}nope",
         "{url}/headers?X-A=b"),
    case("write out on error", "-w", "%{http_code}%{onerror} failed: %{exitcode} %{errormsg}\\n", "{refused}"),
    case("write out from a file", "-w", "@format.txt", "{url}/json",
         files={"format.txt": b"%{content_type}\n|\r\n%{http_code}\n"}),
    case("write out unknown variable", "-s", "-w", "%{nosuch}", "{url}/hello"),
    # failures and exit codes
    case("http error", "{url}/status/404"),
    case("fail", "-f", "{url}/status/404"),
    case("fail with output file", "-f", "-o", "never.txt", "{url}/status/500"),
    case("fail keeps an existing file", "-f", "-o", "old.txt", "{url}/status/500", files={"old.txt": b"old"}),
    case("fail with body", "--fail-with-body", "-o", "body.txt", "{url}/status/404"),
    case("fail silently", "-sf", "{url}/status/404"),
    case("fail silently show error", "-sSf", "{url}/status/404"),
    case("fail then success", "-f", "{url}/status/404", "{url}/hello"),
    case("success then failure", "{url}/hello", "{refused}"),
    case("refused", "{refused}"),
    case("unresolvable", "http://" + UNRESOLVABLE + "/"),
    case("unsupported scheme", "nope://x/"),
    case("malformed url", "http://example.test:99999/"),
    case("not http", "{url}/garbage"),
    case("partial file", "{url}/short/100", "-o", "short.bin"),
    case("too many redirects", "-L", "--max-redirs", "2", "{url}/redirect/5"),
    case("redirects followed", "--location", "{url}/redirect/3"),
    case("redirect not followed", "-w", "%{redirect_url}\\n", "{url}/redirect/1"),
    case("post redirected", "-L", "-d", "a=1", "{url}/redirect/1?code=301", "{url}/redirect/1?code=307"),
    case("timeout", "-m", "0.5", "{url}/slow/10?stall=3"),
    case("continue without range", "-C", "5", "-r", "1-2", "{url}/hello", messages=False),
    case("bad number", "-m", "soon", "{url}/hello", messages=False),
    case("unknown option", "--bogus", "{url}/hello", messages=False),
    case("no url", "-s", messages=False),
    # retries
    case("retry http errors", "--retry", "2", "--retry-delay", "0.2", "{url}/flaky/a?fail=5"),
    case("retry until it works", "--retry", "3", "--retry-delay", "0.1", "-o", "out.txt", "{url}/flaky/b?fail=2"),
    case("retry timeouts", "--retry", "1", "--retry-delay", "0.1", "-m", "0.3", "{url}/slow/10?stall=2"),
    case("retry refused only when asked", "--retry", "2", "--retry-delay", "0.1", "{refused}"),
    case("retry refused", "--retry", "1", "--retry-delay", "0.1", "--retry-connrefused", "{refused}"),
    case("retry all errors", "--retry", "1", "--retry-delay", "0.1", "--retry-all-errors", "-f",
         "{url}/status/404"),
    case("retry max time", "--retry", "5", "--retry-delay", "0.3", "--retry-max-time", "0.5",
         "{url}/flaky/c?fail=9"),
    case("retry after", "--retry", "1", "-w", "%{num_retries}\\n", "{url}/flaky/d?fail=1&after=1"),
    # ranges and resuming
    case("range", "-r", "10-19", "{url}/range/1000"),
    case("range suffix", "--range", "-5", "{url}/range/1000"),
    case("continue at", "-C", "990", "{url}/range/1000"),
    case("resume", "-C", "-", "-o", "part.bin", "{url}/range/1000", files={"part.bin": pattern(300)}),
    case("resume complete", "-C", "-", "-o", "part.bin", "{url}/range/1000", files={"part.bin": pattern(1000)}),
    case("resume fresh", "-C", "-", "-o", "part.bin", "{url}/range/1000"),
    # authentication, cookies
    case("basic", "-u", "user:secret", "{url}/basic"),
    case("basic asked", "-u", "user:secret", "--basic", "{url}/basic"),
    case("digest", "-u", "user:secret", "--digest", "{url}/digest"),
    case("basic or digest", "-u", "user:secret", "--basic", "--digest", "{url}/digest"),
    case("cookie string", "-b", "a=1", "-b", "b=2", "{url}/hello"),
    case("cookie jar", "-c", "jar.txt", "{url}/cookies?x=1&y=2", "{url}/hello"),
    case("cookie file", "-b", "cookies.txt", "-c", "-", "{url}/cookies?z=3", "{url}/hello",
         files={"cookies.txt": COOKIES_FILE}),
    case("cookie engine", "-b", "", "{url}/cookies?x=1", "{url}/hello"),
    # connections, proxies, TLS
    case("proxy", "-x", "{proxy}", "-H", "X-A: 1", "http://example.test/hello"),
    case("no proxy", "-x", "http://127.0.0.1:9", "--noproxy", "127.0.0.1", "{url}/hello"),
    case("proxy tunnel", "-x", "{proxy}", "--cacert", "{ca}", "https://localhost/hello",
         check=lambda run: run.requests[0].line == b"CONNECT localhost:443 HTTP/1.1" and run.requests[1].tls),
    case("resolve", "--resolve", "fake.test:{port}:127.0.0.1", "http://fake.test:{port}/hello"),
    case("connect to", "--connect-to", "fake.test:80:127.0.0.1:{port}", "http://fake.test/hello"),
    case("tls verified", "--cacert", "{ca}", "{tls}/hello"),
    case("tls capath", "--capath", "{capath}", "{tls}/hello"),
    case("tls unknown issuer", "{tls}/hello"),
    case("tls insecure", "-k", "-w", "%{ssl_verify_result}\\n", "{tls}/hello"),
    case("tls to a plain port", "--cacert", "{ca}", "https://127.0.0.1:{port}/hello"),
    case("tls client certificate", "--cacert", "{ca}", "-E", "{client_cert}", "--key", "{client_key}",
         "{tls}/hello", check=lambda run: run.requests[0].client_certificate == "commonName=tovrel client"),
    case("tls certificate and key in one", "--cacert", "{ca}", "--cert", "{client_both}", "{tls}/hello",
         check=lambda run: run.requests[0].client_certificate == "commonName=tovrel client"),
    case("http 1.0", "--http1.0", "{url}/hello"),
    case("http 1.1", "--http1.1", "-w", "%{http_version}\\n", "{url}/hello"),
    case("http 2 upgrade", "--http2", "{url}/hello"),
    case("http 2 prior knowledge", "--http2-prior-knowledge", "{url}/hello",
         check=lambda run: run.requests[0].line == b"PRI * HTTP/2.0"),
    case("limit rate", "--limit-rate", "100K", "-o", "out.bin", "{url}/bytes/20000"),
    case("connect timeout", "--connect-timeout", "5", "{url}/hello"),
    case("verbose", "-v", "-o", "out.txt", "{url}/hello", messages=False),
    # parallel
    case("parallel", "-Z", "-o", "a.bin", "{url}/bytes/3000", "-o", "b.bin", "{url}/slow/2000?pieces=4&gap=0.05",
         "-o", "c.bin", "{url}/bytes/5", unordered=True),
    case("parallel one at a time", "--parallel", "--parallel-max", "1", "{url}/bytes/5", "{url}/json"),
    case("parallel failure", "-Z", "-o", "a.txt", "{url}/hello", "-f", "{url}/status/404", "-o", "c.txt",
         unordered=True),
    case("parallel retry", "-Z", "--retry", "1", "--retry-delay", "0.1", "-o", "a.txt", "{url}/flaky/p?fail=1"),
]


# -- running both tools -------------------------------------------------------

@pytest.fixture(scope="module")
def recorder():
    authority = Authority()
    context = server_context(authority)
    # a client certificate from the same authority is asked for, not required
    context.load_verify_locations(cadata=authority.pem.decode())
    context.verify_mode = ssl.CERT_OPTIONAL
    server = Recorder(context)
    server.authority = authority
    yield server
    server.close()


@pytest.fixture(scope="module")
def places(recorder, refused_url, tmp_path_factory):
    """What the {placeholders} of the cases stand for."""
    folder = tmp_path_factory.mktemp("material")
    authority = recorder.authority
    (folder / "ca.pem").write_bytes(authority.pem)
    capath = folder / "capath"
    capath.mkdir()
    (capath / "ca.pem").write_bytes(authority.pem)
    subprocess.run(["openssl", "rehash", str(capath)], check=True, capture_output=True, timeout=30)
    cert, key = authority.issue_client()
    (folder / "client.pem").write_bytes(cert)
    (folder / "client.key").write_bytes(key)
    (folder / "client-both.pem").write_bytes(cert + key)
    return {
        "url": f"http://127.0.0.1:{recorder.port}", "port": str(recorder.port),
        "tls": f"https://localhost:{recorder.tls_port}", "proxy": f"http://127.0.0.1:{recorder.port}",
        "refused": refused_url, "ca": str(folder / "ca.pem"), "capath": str(capath),
        "client_cert": str(folder / "client.pem"), "client_key": str(folder / "client.key"),
        "client_both": str(folder / "client-both.pem"),
    }


def environment(home, tool):
    """No proxy or curl settings from outside; curl, an uninstrumented
    program, runs without the sanitizer runtime a test build preloads."""
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "curl_home",
                                "curl_ca_bundle", "ssl_cert_file", "xdg_config_home")}
    env["HOME"] = str(home)
    if tool == "curl":
        for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"):
            env.pop(name, None)
    return env


@dataclass
class Outcome:
    status: int
    stdout: bytes
    messages: list
    files: dict
    requests: list


def run(tool, args, folder, stdin, recorder):
    work = folder / tool
    work.mkdir(exist_ok=True)
    command = [CURL] if tool == "curl" else TOVREL
    proc = subprocess.run(command + args, input=stdin, capture_output=True, cwd=work,
                          env=environment(folder, tool), timeout=60)
    files = {}
    for root, _, names in os.walk(work):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, work)] = f.read()
    return Outcome(proc.returncode, proc.stdout, message_lines(proc.stderr), files, recorder.reset())


def message_lines(stderr):
    """The error and warning lines, the progress meter left out."""
    lines = []
    for line in stderr.decode("utf-8", "replace").split("\n"):
        # curl's parallel meter leaves no line break before a message
        message = re.search(r"(?:curl|tovrel): .*|Warning: .*", line)
        if message:
            text = re.sub(r"^curl: ", "tovrel: ", message[0])
            lines.append(even_output(text.encode()).decode())
    return lines


# -- evening out what differs by nature -----------------------------------------

BOUNDARY = re.compile(rb"boundary=(-*[0-9A-Za-z]+)")


def even_request(request):
    match = BOUNDARY.search(request.header("Content-Type").encode() if request.header("Content-Type") else b"")
    boundary = match[1] if match else None

    def clean(data):
        return data.replace(boundary, b"BOUNDARY") if boundary else data

    headers = [(k, b"UA" if k.lower() == b"user-agent" and v else clean(v)) for k, v in request.headers]
    return request.line, headers, clean(request.body), request.client_certificate


TIMING = [
    (rb'"(time_\w+)":\d+\.\d+', rb'"\1":T'),
    (rb'"(speed_\w+|local_port|size_request)":\d+', rb'"\1":N'),
    (rb"\b\d+\.\d{6}\b", b"T"),
    (rb"\b\d+ (ms|milliseconds)\b", rb"N \1"),  # in error messages
]


def even_output(data):
    for pattern_, replacement in TIMING:
        data = re.sub(pattern_, replacement, data)
    return data


def even(outcome, unordered):
    requests = [even_request(r) for r in outcome.requests]
    return {
        "status": outcome.status,
        "stdout": even_output(outcome.stdout),
        "files": outcome.files,
        "requests": sorted(requests, key=repr) if unordered else requests,
    }


PLACEHOLDER = re.compile(r"(?<![%\w])\{(\w+)\}")


def fill(args, places):
    return [PLACEHOLDER.sub(lambda m: places.get(m[1], m[0]), arg) for arg in args]


@pytest.mark.timeout(90)
@pytest.mark.parametrize("case", CASES)
def test_same_as_curl(case, recorder, places, tmp_path):
    compare(case, fill(case.args, places), recorder, tmp_path)


def compare(case, args, recorder, tmp_path):
    outcomes = {}
    for tool in ("curl", "tovrel"):
        folder = tmp_path / f"{tool}-home"
        folder.mkdir()
        for name, content in case.files.items():
            path = folder / tool / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        outcomes[tool] = run(tool, args, folder, case.stdin, recorder)
    curl, ours = outcomes["curl"], outcomes["tovrel"]
    if case.check is not None:
        assert case.check(curl)
    assert even(ours, case.unordered) == even(curl, case.unordered)
    if case.messages:
        assert ours.messages == curl.messages


# -- HTTP/2 over TLS and HTTP/3, against nginx ------------------------------------

NGINX_CASES = [
    case("http 2", "--http2", "-w", "\\n%{http_version} %{response_code}\\n", "{nginx}/page.txt"),
    case("http 2 range", "--http2", "-r", "0-4", "{nginx}/page.txt"),
    case("http 3", "--http3", "-w", "\\n%{http_version}\\n", "{nginx}/page.txt"),
    case("http 3 only", "--http3-only", "-o", "page.txt", "{nginx}/page.txt"),
    case("http 2 not found", "--http2", "-f", "{nginx}/missing.txt"),
]


@pytest.fixture(scope="module")
def nginx(recorder, tmp_path_factory):
    if nginx_binary() is None:
        pytest.skip("nginx is not installed")
    server = nginx_serving(tmp_path_factory.mktemp("nginx-docroot"),
                           {"page.txt": b"a page served over HTTP/2 or HTTP/3\n"}, recorder.authority)
    yield server
    server.close()


@pytest.mark.timeout(90)
@pytest.mark.parametrize("case", NGINX_CASES)
def test_same_as_curl_through_nginx(case, nginx, recorder, places, tmp_path):
    if "--http3" in " ".join(case.args) and not nginx.quic:
        pytest.skip("nginx serves no HTTP/3 here")
    args = ["--cacert", places["ca"]] + fill(case.args, {**places, "nginx": nginx.url("", "https").rstrip("/")})
    compare(case, args, recorder, tmp_path)
