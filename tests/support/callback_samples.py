"""A sample callable for every callback shape of tovrel.typing.

Each is written against its alias alone: mypy --strict checks that it is
one (tests/typecheck/verdicts.py), and test_callback_shapes.py drives it
through a real transfer, so an alias that promised the module a result it
refuses, or promised the callable arguments it does not get, shows up.
Each sample records the arguments it gets and answers, in turn, with each
kind of result its alias allows.
"""

import datetime
import os
import socket
from collections.abc import Buffer
from typing import Any

import tovrel
from tovrel.typing import (
    CloseSocketCallback,
    DebugCallback,
    FnmatchCallback,
    HeaderCallback,
    HeaderViewCallback,
    HstsReadCallback,
    HstsWriteCallback,
    IoctlCallback,
    MimeFreeCallback,
    MimeReadCallback,
    MimeSeekCallback,
    MultiNotifyCallback,
    MultiSocketCallback,
    MultiTimerCallback,
    OpenSocketCallback,
    PrereqCallback,
    ProgressCallback,
    ReadCallback,
    ReadCode,
    ResolverStartCallback,
    SeekCallback,
    SockOptCallback,
    SshKeyCallback,
    SupportsFileno,
    Text,
    TextList,
    TrailerCallback,
    WriteCallback,
    WriteViewCallback,
    XferInfoCallback,
)


class Calls:
    """The arguments of every call a sample got, and what it kept."""

    def __init__(self) -> None:
        self.args: list[tuple[object, ...]] = []
        self.data: list[bytes] = []
        self.sockets: list[socket.socket] = []

    def __len__(self) -> int:
        return len(self.args)

    def add(self, *args: object) -> int:
        """Record a call; its number, from 0."""
        self.args.append(args)
        return len(self.args) - 1


class Pieces:
    """Data handed out piece by piece, as bytes, str and a memoryview, then
    b"" at the end; rewinding starts again."""

    def __init__(self, *pieces: Buffer | str) -> None:
        self.pieces = pieces
        self.next = 0

    def take(self) -> Buffer | str:
        if self.next == len(self.pieces):
            return b""
        self.next += 1
        return self.pieces[self.next - 1]

    @property
    def content(self) -> bytes:
        return b"".join(p.encode() if isinstance(p, str) else bytes(p) for p in self.pieces)


def upload_pieces() -> Pieces:
    return Pieces(b"bytes ", "ascii text ", memoryview(b"a view"))


# ---------------------------------------------------------------------------
# the data path

def write(calls: Calls) -> WriteCallback:
    def sample(data: bytes) -> int | None:
        calls.data.append(data)
        return len(data) if calls.add(data) % 2 else None

    return sample


def write_view(calls: Calls) -> WriteViewCallback:
    def sample(view: memoryview) -> int | None:
        calls.data.append(bytes(view))
        return len(view) if calls.add(view) % 2 else None

    return sample


def header(calls: Calls) -> HeaderCallback:
    return write(calls)


def header_view(calls: Calls) -> HeaderViewCallback:
    return write_view(calls)


def read(calls: Calls, pieces: Pieces) -> ReadCallback:
    def sample(size: int) -> Buffer | str | ReadCode:
        calls.add(size)
        return pieces.take()

    return sample


def seek(calls: Calls, pieces: Pieces) -> SeekCallback:
    def sample(offset: int, origin: int) -> int | None:
        pieces.next = 0
        return None if calls.add(offset, origin) % 2 else tovrel.SEEKFUNC_OK

    return sample


def ioctl(calls: Calls, pieces: Pieces) -> IoctlCallback:
    def sample(command: int) -> int | None:
        pieces.next = 0
        return None if calls.add(command) % 2 else tovrel.IOE_OK

    return sample


def progress(calls: Calls) -> ProgressCallback:
    answers: list[object] = [None, 0, False, ""]

    def sample(dltotal: float, dlnow: float, ultotal: float, ulnow: float) -> object:
        return answers[calls.add(dltotal, dlnow, ultotal, ulnow) % len(answers)]

    return sample


def xferinfo(calls: Calls) -> XferInfoCallback:
    answers: list[object] = [None, 0, False]

    def sample(dltotal: int, dlnow: int, ultotal: int, ulnow: int) -> object:
        return answers[calls.add(dltotal, dlnow, ultotal, ulnow) % len(answers)]

    return sample


def debug(calls: Calls) -> DebugCallback:
    def sample(kind: int, data: bytes) -> object:
        return calls.add(kind, data)

    return sample


# ---------------------------------------------------------------------------
# connections and protocols

def open_socket(calls: Calls) -> OpenSocketCallback:
    def sample(purpose: int, address: tovrel.CurlSockAddr) -> int | SupportsFileno:
        sock = socket.socket(address.family, address.socktype, address.protocol)
        if calls.add(purpose, address) % 2:
            return sock.detach()  # libcurl owns this descriptor now
        calls.sockets.append(sock)  # libcurl gets a duplicate; this one is ours
        return sock

    return sample


def sockopt(calls: Calls) -> SockOptCallback:
    def sample(fd: int, purpose: int) -> int:
        calls.add(fd, purpose)
        return tovrel.SOCKOPT_OK

    return sample


def close_socket(calls: Calls) -> CloseSocketCallback:
    def sample(fd: int) -> int:
        calls.add(fd)
        os.close(fd)
        return 0

    return sample


def ssh_key(calls: Calls) -> SshKeyCallback:
    def sample(known: tovrel.KhKey | None, found: tovrel.KhKey | None, match: int) -> int:
        calls.add(known, found, match)
        return tovrel.KHSTAT_REJECT

    return sample


def prereq(calls: Calls) -> PrereqCallback:
    def sample(primary_ip: str, local_ip: str, primary_port: int, local_port: int) -> int:
        calls.add(primary_ip, local_ip, primary_port, local_port)
        return tovrel.PREREQFUNC_OK

    return sample


def fnmatch(calls: Calls) -> FnmatchCallback:
    def sample(pattern: bytes, name: bytes) -> int:
        calls.add(pattern, name)
        return tovrel.FNMATCHFUNC_MATCH if name == b"b.txt" else tovrel.FNMATCHFUNC_NOMATCH

    return sample


def resolver_start(calls: Calls) -> ResolverStartCallback:
    def sample() -> int | None:
        return 0 if calls.add() % 2 else None

    return sample


def trailers(calls: Calls, lines: TextList) -> TrailerCallback:
    def sample() -> TextList | None:
        calls.add()
        return lines

    return sample


def hsts_read(calls: Calls, host: Text, expire: datetime.datetime | None) -> HstsReadCallback:
    entries: list[tuple[Text, datetime.datetime | None, bool] | None] = [
        (host, expire, False), (b"other.invalid", None, True), None]

    def sample() -> tuple[Text, datetime.datetime | None, bool] | None:
        return entries[min(calls.add(), len(entries) - 1)]

    return sample


def hsts_write(calls: Calls) -> HstsWriteCallback:
    def sample(entry: tovrel.HstsEntry, index: tovrel.HstsIndex) -> int | None:
        return None if calls.add(entry, index) % 2 else tovrel.CURLSTS_OK

    return sample


# ---------------------------------------------------------------------------
# multi stacks and MIME parts

def multi_socket(calls: Calls) -> MultiSocketCallback:
    def sample(what: int, fd: int, multi: tovrel.CurlMulti, assigned: Any) -> int | None:
        return 0 if calls.add(what, fd, multi, assigned) % 2 else None

    return sample


def multi_timer(calls: Calls) -> MultiTimerCallback:
    def sample(timeout_ms: int) -> int | None:
        return 0 if calls.add(timeout_ms) % 2 else None

    return sample


def multi_notify(calls: Calls) -> MultiNotifyCallback:
    def sample(notification: int, curl: tovrel.Curl | None) -> object:
        return calls.add(notification, curl)

    return sample


def mime_read(calls: Calls) -> MimeReadCallback:
    def sample(pieces: Any, size: int) -> Buffer | str | ReadCode:
        calls.add(pieces, size)
        assert isinstance(pieces, Pieces)
        return pieces.take()

    return sample


def mime_seek(calls: Calls) -> MimeSeekCallback:
    def sample(pieces: Any, offset: int, origin: int) -> int | None:
        assert isinstance(pieces, Pieces)
        pieces.next = 0
        return None if calls.add(pieces, offset, origin) % 2 else tovrel.SEEKFUNC_OK

    return sample


def mime_free(calls: Calls) -> MimeFreeCallback:
    def sample(pieces: Any) -> object:
        return calls.add(pieces)

    return sample
