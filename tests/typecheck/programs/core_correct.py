"""Correct uses of the core, one or more for every kind of option, info code
and callback: mypy --strict must accept every line."""

import datetime
import hashlib
import io
import socket
import typing
from collections.abc import Buffer

import tovrel
from tovrel.typing import (
    CertificateField,
    HstsReadCallback,
    IntOption,
    ReadCode,
    Text,
    TextList,
    TrailerCallback,
    WriteCallback,
    XferInfoCallback,
)


class Download(tovrel.Curl):
    """Typed code gives a handle attributes of its own on a subclass."""

    chunks: list[bytes]


def collector(into: list[bytes]) -> WriteCallback:
    return into.append


def stop_after(limit: int) -> XferInfoCallback:
    def progress(dltotal: int, dlnow: int, ultotal: int, ulnow: int) -> int:
        return 1 if dlnow > limit else 0

    return progress


def reader(data: bytes) -> typing.Callable[[int], Buffer | str | ReadCode]:
    view = memoryview(data)

    def read(size: int) -> Buffer | str | ReadCode:
        nonlocal view
        if not view:
            return tovrel.READFUNC_PAUSE if size < 0 else b""
        chunk, view = view[:size], view[size:]
        return chunk

    return read


def hsts_preload() -> HstsReadCallback:
    entries = [("example.org", datetime.datetime(2030, 1, 1, tzinfo=datetime.UTC), True),
               ("example.net", None, False)]

    def read() -> tuple[str, datetime.datetime | None, bool] | None:
        return entries.pop() if entries else None

    return read


def trailers(lines: TextList) -> TrailerCallback:
    return lambda: lines


def options(c: tovrel.Curl, share: tovrel.CurlShare, headers: list[str]) -> None:
    c.setopt(tovrel.URL, "http://127.0.0.1:8000/")
    c.setopt(c.URL, b"http://127.0.0.1:8000/")
    c.setopt(tovrel.FOLLOWLOCATION, True)
    c.setopt(tovrel.TIMEOUT_MS, 2500)
    c.setopt(tovrel.INFILESIZE, 2**40)
    c.setopt(tovrel.OPT_CERTINFO, None)
    c.setopt(tovrel.PROXY, None)
    c.setopt(tovrel.CAINFO_BLOB, b"-----BEGIN CERTIFICATE-----")
    c.setopt(tovrel.HTTPHEADER, headers)
    c.setopt(tovrel.HTTPHEADER, ["Accept: application/json", "X-Trace: 1"])
    c.setopt(tovrel.PROXYHEADER, [b"X-Raw: 1"])
    mixed: list[Text] = ["Accept: application/json", b"X-Raw: 1"]
    c.setopt(tovrel.HTTPHEADER, mixed)
    c.setopt(tovrel.QUOTE, ("PWD",))
    c.setopt(tovrel.POSTFIELDS, b"binary\0data")
    c.setopt(tovrel.HTTPPOST, [("name", "value"), ("file", (tovrel.FORM_FILE, __file__))])
    c.setopt(tovrel.WRITEDATA, io.BytesIO())
    with open("/dev/null", "wb") as sink:
        c.setopt(tovrel.WRITEHEADER, sink)
    c.setopt(tovrel.WRITEHEADER, None)
    c.setopt(tovrel.READDATA, io.BytesIO(b"upload"))
    c.setopt(tovrel.SHARE, share)
    c.setopt(tovrel.SHARE, None)
    with tovrel.CurlMime(c) as mime:
        mime.add_field("name", "value", headers=["X-Part: 1"])
        c.setopt(tovrel.MIMEPOST, mime)
    c.unsetopt(tovrel.PROXY)
    c.unsetopt(tovrel.HTTPHEADER)
    c.unsetopt(tovrel.WRITEFUNCTION)
    c.setopt_string(tovrel.URL, "http://127.0.0.1:8000/")
    c.setopt_string(tovrel.CAINFO_BLOB, b"-----BEGIN CERTIFICATE-----")
    # an option number libcurl knows and the module does not name
    c.setopt(typing.cast(IntOption, 42), 1)
    c.setopt(IntOption(42), 1)


def callbacks(c: tovrel.Curl, chunks: list[bytes]) -> None:
    c.setopt(tovrel.WRITEFUNCTION, print)
    c.setopt(tovrel.WRITEFUNCTION, chunks.append)
    c.setopt(tovrel.WRITEFUNCTION, io.BytesIO().write)
    c.setopt(tovrel.WRITEFUNCTION, hashlib.sha256().update)
    c.setopt(tovrel.WRITEFUNCTION, collector(chunks))
    c.setopt(tovrel.WRITEFUNCTION, lambda data: len(data))
    c.setopt(tovrel.WRITEFUNCTION, lambda view: chunks.append(bytes(view)), use_memoryview=True)
    c.setopt(tovrel.WRITEFUNCTION, collector(chunks), use_memoryview=False)
    c.setopt(tovrel.HEADERFUNCTION, lambda line: None)
    c.setopt(tovrel.HEADERFUNCTION, None, use_memoryview=True)
    c.setopt(tovrel.READFUNCTION, reader(b"upload"))
    c.setopt(tovrel.READFUNCTION, lambda size: tovrel.READFUNC_ABORT)
    c.setopt(tovrel.SEEKFUNCTION, lambda offset, origin: tovrel.SEEKFUNC_OK)
    c.setopt(tovrel.XFERINFOFUNCTION, stop_after(10_000_000))
    c.setopt(tovrel.XFERINFOFUNCTION, lambda dltotal, dlnow, ultotal, ulnow: None)
    c.setopt(tovrel.PROGRESSFUNCTION, lambda dltotal, dlnow, ultotal, ulnow: dlnow > 1e6)
    c.setopt(tovrel.DEBUGFUNCTION, lambda kind, data: print(kind, data))
    c.setopt(tovrel.IOCTLFUNCTION, lambda command: tovrel.IOE_OK)
    c.setopt(tovrel.OPENSOCKETFUNCTION, lambda purpose, address: socket.socket(address.family, address.socktype))
    c.setopt(tovrel.SOCKOPTFUNCTION, lambda fd, purpose: tovrel.SOCKOPT_OK)
    c.setopt(tovrel.CLOSESOCKETFUNCTION, lambda fd: 0)
    c.setopt(tovrel.SSH_KEYFUNCTION, lambda known, found, match: tovrel.KHSTAT_FINE)
    c.setopt(tovrel.PREREQFUNCTION, lambda primary_ip, local_ip, primary_port, local_port: tovrel.PREREQFUNC_OK)
    c.setopt(tovrel.FNMATCH_FUNCTION, lambda pattern, name: tovrel.FNMATCHFUNC_MATCH)
    c.setopt(tovrel.RESOLVER_START_FUNCTION, lambda: None)
    c.setopt(tovrel.TRAILERFUNCTION, trailers(["X-Checksum: 1"]))
    c.setopt(tovrel.HSTSREADFUNCTION, hsts_preload())
    c.setopt(tovrel.HSTSWRITEFUNCTION, lambda entry, index: print(entry.host, index.total))


def results(c: tovrel.Curl) -> None:
    code: int = c.getinfo(tovrel.RESPONSE_CODE)
    total: float = c.getinfo(tovrel.TOTAL_TIME)
    size: int = c.getinfo(tovrel.SIZE_DOWNLOAD_T)
    url: str | None = c.getinfo(tovrel.EFFECTIVE_URL)
    raw_url: bytes | None = c.getinfo_raw(tovrel.EFFECTIVE_URL)
    cookies: list[str] = c.getinfo(tovrel.INFO_COOKIELIST)
    socket_fd: int = c.getinfo(tovrel.ACTIVESOCKET)
    chain: list[tuple[CertificateField, ...]] | None = c.getinfo(tovrel.INFO_CERTINFO)
    body: bytes = c.perform_rb()
    text: str = c.perform_rs()
    print(code, total, size, url, raw_url, cookies, socket_fd, chain, body, text, c.errstr())
    try:
        c.perform()
    except tovrel.error as exc:
        if exc.args[0] == tovrel.E_COULDNT_CONNECT:
            print("refused")


def stacks(m: tovrel.CurlMulti, s: tovrel.CurlShare, handles: list[Download]) -> None:
    m.setopt(tovrel.M_MAXCONNECTS, 4)
    m.setopt(m.M_PIPELINING, tovrel.PIPE_MULTIPLEX)
    m.setopt(tovrel.M_PIPELINING_SITE_BL, ["example.org", "example.net"])
    m.setopt(tovrel.M_SOCKETFUNCTION, lambda what, fd, multi, assigned: None)
    m.setopt(tovrel.M_TIMERFUNCTION, lambda timeout_ms: 0)
    m.setopt(tovrel.M_NOTIFYFUNCTION, lambda notification, curl: None)
    m.setopt(tovrel.M_TIMERFUNCTION, None)
    s.setopt(tovrel.SH_SHARE, tovrel.LOCK_DATA_COOKIE)
    s.setopt(s.SH_UNSHARE, s.LOCK_DATA_DNS)
    for handle in handles:
        handle.chunks = []
        handle.setopt(tovrel.WRITEFUNCTION, handle.chunks.append)
        m.add_handle(handle)
    _, done, failed = m.info_read()
    for curl, code, message in failed:
        print(curl.getinfo(tovrel.EFFECTIVE_URL), code, message)
    print(len(done))
