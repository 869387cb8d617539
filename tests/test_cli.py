"""``python -m tovrel``, the command line, against the loopback server."""

import base64
import json
import os
import pty
import re
import signal
import subprocess
import sys
import time

import pytest

import tovrel
from support.servers import pattern_bytes

# Only child processes run the command line: nothing here can leak.
pytestmark = pytest.mark.refleak_once


def tovrel_cli(*args, **kwargs):
    return subprocess.run([sys.executable, "-m", "tovrel", *args], capture_output=True, timeout=60, **kwargs)


def echoed(proc):
    """The /echo route's description of the request it got."""
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def header_value(request, name):
    return dict((k.lower(), v) for k, v in request["headers"]).get(name.lower())


def test_the_body_goes_to_stdout_unchanged(http_server):
    proc = tovrel_cli(http_server.url("/bytes/300000"))
    assert proc.returncode == 0
    assert proc.stdout == pattern_bytes(300000)
    assert proc.stderr == b""  # no progress bar: stderr is not a terminal


def test_output_file(http_server, tmp_path):
    target = tmp_path / "body.bin"
    proc = tovrel_cli("-o", str(target), http_server.url("/bytes/70000"))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == b""
    assert target.read_bytes() == pattern_bytes(70000)


@pytest.mark.parametrize("args, method, body", [
    ([], "GET", b""),
    (["-d", "a=1"], "POST", b"a=1"),
    (["-d", "a=1", "-d", "b=2"], "POST", b"a=1&b=2"),
    (["-X", "PUT", "-d", "x"], "PUT", b"x"),
    (["-X", "DELETE"], "DELETE", b""),
])
def test_method_and_data(http_server, args, method, body):
    request = echoed(tovrel_cli(*args, http_server.url("/echo")))
    assert request["method"] == method
    assert base64.b64decode(request["body"]) == body


PAYLOAD = bytes(range(256)) * 10


# --data-binary posts a file as it is; -d, as curl, without line breaks and NULs
@pytest.mark.parametrize("option, body", [
    ("--data-binary", PAYLOAD),
    ("-d", PAYLOAD.translate(None, b"\r\n\0")),
])
def test_data_from_a_file(http_server, tmp_path, option, body):
    (tmp_path / "payload").write_bytes(PAYLOAD)
    request = echoed(tovrel_cli(option, "@" + str(tmp_path / "payload"), http_server.url("/echo")))
    assert base64.b64decode(request["body"]) == body


def test_headers(http_server):
    request = echoed(tovrel_cli("-H", "X-One: 1", "-H", "X-Two: two words", "-H", "User-Agent:",
                                http_server.url("/echo")))
    assert header_value(request, "X-One") == "1"
    assert header_value(request, "X-Two") == "two words"
    assert header_value(request, "User-Agent") is None


@pytest.mark.parametrize("follow, expected", [(True, pattern_bytes(42)), (False, b"")])
def test_redirects_followed_with_location(http_server, follow, expected):
    proc = tovrel_cli(*(["-L"] if follow else []), http_server.url("/redirect?to=/bytes/42"))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == expected


def test_verbose_shows_the_conversation(http_server):
    proc = tovrel_cli("-v", http_server.url("/bytes/10"))
    assert proc.returncode == 0
    assert b"> GET /bytes/10 HTTP/1.1" in proc.stderr
    assert b"< HTTP/1.1 200" in proc.stderr


@pytest.mark.parametrize("args, status", [
    (lambda server, refused_url: [refused_url], tovrel.E_COULDNT_CONNECT),
    (lambda server, refused_url: ["-f", server.url("/status/404")], tovrel.E_HTTP_RETURNED_ERROR),
    (lambda server, refused_url: ["unknown://x/"], tovrel.E_UNSUPPORTED_PROTOCOL),
    (lambda server, refused_url: [server.url("/status/404")], 0),  # without -f an error page is a body
], ids=["refused", "http error with --fail", "unsupported scheme", "http error without --fail"])
def test_exit_status_is_the_transfer_result(http_server, refused_url, args, status):
    proc = tovrel_cli(*args(http_server, refused_url))
    assert proc.returncode == status
    if status:
        assert proc.stderr.decode().startswith(f"tovrel: ({status}) ")


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: URL"),
    (["-H", "no colon here", "http://x/"], "is not a header line"),
    (["-H", ": empty name", "http://x/"], "is not a header line"),
    (["--bogus", "http://x/"], "unrecognized arguments: --bogus"),
    (["-o"], "expected one argument"),
    (["-m", "soon", "http://x/"], "argument -m/--max-time: expected a number of seconds, not 'soon'"),
    (["-C", "5", "-r", "1-2", "http://x/"], "--continue-at is mutually exclusive with --range"),
    (["-f", "--fail-with-body", "http://x/"], "--fail and --fail-with-body cannot be used together"),
])
def test_bad_arguments(args, message):
    proc = tovrel_cli(*args)
    assert proc.returncode == 2
    assert proc.stdout == b""
    assert message in proc.stderr.decode()
    assert proc.stderr.decode().count("\n") == 1  # one line, no usage text, no traceback


# A file named by an option that cannot be read fails as curl's does, with
# libcurl's read error.
@pytest.mark.parametrize("option", ["-d", "--data-binary", "--json", "-H", "-w"])
def test_unreadable_argument_file(option):
    proc = tovrel_cli(option, "@/no/such/file", "http://x/")
    assert proc.returncode == tovrel.E_READ_ERROR
    assert proc.stderr.decode() == (f"tovrel: option {option}: cannot read the data file: /no/such/file: "
                                    "No such file or directory\n")


def test_an_unwritable_output_file(http_server, tmp_path):
    proc = tovrel_cli("-o", str(tmp_path / "missing" / "body"), http_server.url("/bytes/10"))
    assert proc.returncode == tovrel.E_WRITE_ERROR
    assert b"cannot write" in proc.stderr


@pytest.mark.parametrize("target, reason", [
    ("/dev/full", "No space left on device"),
    ("{tmp}/missing/body", "No such file or directory"),
    ("{tmp}", "Is a directory"),
])
def test_a_write_error_is_one_line(http_server, tmp_path, target, reason):
    target = target.format(tmp=tmp_path)
    proc = tovrel_cli("-o", target, http_server.url("/bytes/100000"))
    assert proc.returncode == tovrel.E_WRITE_ERROR
    assert proc.stderr.decode() == f"tovrel: (23) cannot write {target}: {reason}\n"


def test_a_closed_pipe_ends_quietly(http_server):
    # the reader goes after 10 bytes, as `| head -c 10` does
    with subprocess.Popen([sys.executable, "-m", "tovrel", http_server.url("/bytes/3000000")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        assert proc.stdout.read(10) == pattern_bytes(10)
        proc.stdout.close()
        assert proc.stderr.read() == b""
        assert proc.wait(timeout=60) == tovrel.E_WRITE_ERROR


def test_ctrl_c_ends_at_once_and_quietly(http_server):
    # The process ends by the signal itself, as curl does (a shell reports
    # status 130), even while libcurl is waiting for the server.
    from support.servers import GATES

    name = "cli-interrupted"
    with subprocess.Popen([sys.executable, "-m", "tovrel", http_server.url(f"/gate/{name}")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        try:
            deadline = time.monotonic() + 60
            while name not in GATES._events:  # the request has reached the server
                assert time.monotonic() < deadline and proc.poll() is None
                time.sleep(0.02)
            proc.send_signal(signal.SIGINT)
            assert proc.wait(timeout=30) == -signal.SIGINT
            assert proc.stdout.read() == b""
            assert proc.stderr.read() == b""
        finally:
            GATES.open(name)


@pytest.mark.parametrize("args, message", [
    (["-F", "a=@/no/such/file", "{url}"], "tovrel: (26) Failed to open/read local data from file/application\n"),
    (["http://[::1"], "tovrel: (3) URL rejected: Bad IPv6 address\n"),
    (["-E", "/no/such/cert", "https://127.0.0.1:1/"], "tovrel: (7) Failed to connect to 127.0.0.1:1 after N ms: "
                                                     "Could not connect to server\n"),
    (["--resolve", "bad", "{url}"], "tovrel: (49) Could not parse CURLOPT_RESOLVE entry 'bad'\n"),
])
def test_errors_are_one_line(http_server, args, message):
    proc = tovrel_cli(*(a.format(url=http_server.url("/bytes/10")) for a in args))
    assert re.sub(r"after \d+ ms", "after N ms", proc.stderr.decode()) == message
    assert proc.returncode == int(message.split("(")[1].split(")")[0])


def run_on_a_terminal(args, tmp_path, env=None, body_to_terminal=False):
    """Run the command line with stderr on a pseudo-terminal and the body
    going to a file (or to the terminal too); return (exit status, body,
    what the terminal showed)."""
    target = tmp_path / "body"
    controller, terminal = pty.openpty()
    output = [] if body_to_terminal else ["-o", str(target)]
    with subprocess.Popen([sys.executable, "-m", "tovrel", *output, *args], env=env, stdin=subprocess.DEVNULL,
                          stdout=terminal if body_to_terminal else subprocess.DEVNULL, stderr=terminal) as proc:
        os.close(terminal)
        shown = bytearray()
        while True:
            try:
                data = os.read(controller, 4096)
            except OSError:  # EIO: the child closed its end
                break
            if not data:
                break
            shown += data
        status = proc.wait(timeout=60)
    os.close(controller)
    return status, None if body_to_terminal else target.read_bytes(), shown.decode()


# nine pauses of 0.1 s: longer than the bar's half-second threshold
SLOW = "/slow?chunks=10&size=10240&delay=0.1"

# The -# bar at its end: bytes, percent, speed and the time left, drawn by
# tqdm where it is installed, else by the command line itself.
FINAL_BAR = {
    "tqdm": r"100%\|[^|]+\| 100k/100k \[\d\d:\d\d<00:00, +[\d.]+[kM]?B/s\]",
    "plain": r"\[#{30}\] 100% 100\.0 KiB/100\.0 KiB [\d.]+ (B|KiB|MiB)/s 0:00:00 left",
}


@pytest.fixture(params=sorted(FINAL_BAR))
def bar(request, tmp_path):
    """(kind, environment) for running the command line with that bar."""
    if request.param == "tqdm":
        pytest.importorskip("tqdm")
        return request.param, None
    hidden = tmp_path / "hidden"
    hidden.mkdir()
    (hidden / "tqdm.py").write_text("raise ImportError('not installed here')\n")
    return request.param, {**os.environ, "PYTHONPATH": f"{hidden}:{os.environ.get('PYTHONPATH', '')}"}


def test_the_bar_shows_bytes_percent_speed_and_time_left(http_server, tmp_path, bar):
    kind, env = bar
    status, body, shown = run_on_a_terminal(["-#", http_server.url(SLOW)], tmp_path, env)
    assert status == 0
    assert body == pattern_bytes(102400)
    assert re.search(FINAL_BAR[kind], shown), shown
    assert shown.endswith("\r\n")


def test_a_short_download_draws_no_bar_on_a_terminal(http_server, tmp_path, bar):
    status, body, shown = run_on_a_terminal(["-#", http_server.url("/bytes/1000")], tmp_path, bar[1])
    assert status == 0
    assert body == pattern_bytes(1000)
    assert shown == ""


def test_the_default_meter_is_curls(http_server, tmp_path):
    status, body, shown = run_on_a_terminal([http_server.url(SLOW)], tmp_path)
    assert status == 0
    assert body == pattern_bytes(102400)
    lines = shown.split("\r\n")
    assert lines[0] == "  % Total    % Received % Xferd  Average Speed  Time    Time    Time   Current"
    assert lines[1].split() == ["Dload", "Upload", "Total", "Spent", "Left", "Speed"]
    assert re.match(r"100 +100\.0k +100 +100\.0k +0 +0 ", lines[2].rsplit("\r", 1)[-1])


@pytest.mark.parametrize("args", [["-s"], ["--no-progress-meter"], ["-s", "-#"], ["-v", "-o", "/dev/null"]],
                         ids=["silent", "no meter", "silent bar", "verbose"])
def test_no_progress_when_told(http_server, tmp_path, args):
    status, _, shown = run_on_a_terminal([*args, http_server.url(SLOW)], tmp_path)
    assert status == 0
    # neither the meter's heading nor a bar
    assert "% Total" not in shown and "100%" not in shown


def test_no_progress_while_the_body_goes_to_the_terminal(http_server, tmp_path):
    status, _, shown = run_on_a_terminal([http_server.url("/text?value=hello")], tmp_path, body_to_terminal=True)
    assert status == 0
    assert shown == "hello"
