"""Mistakes a user makes with the core.  Each is on a line marked with what
mypy --strict must report there: ``# error: CODE 'part of the message'``,
once for each error the line gets.  The unmarked lines are correct and must
pass."""

import io

import tovrel
from tovrel.typing import HstsReadCallback, TrailerCallback


def on_text(data: str) -> None:
    print(data)


def progress(downloaded: int, total: int) -> None:
    print(downloaded, total)


def hsts_entry() -> tuple[str, str, bool]:
    return ("example.org", "20300101 00:00:00", False)


def trailers() -> str:
    return "X-Checksum: 1"


def upload_done(size: int) -> int:
    return 0


def transfer(c: tovrel.Curl, m: tovrel.CurlMulti, s: tovrel.CurlShare, n: int) -> None:
    # option values of the wrong kind
    c.setopt(tovrel.URL, 3)  # error: call-overload 'matches argument types "Option[[str | bytes]]", "int"'
    c.setopt(tovrel.FOLLOWLOCATION, "yes")  # error: call-overload 'argument types "Option[[int]]", "str"'
    c.setopt(tovrel.HTTPHEADER, "X-A: 1")  # error: call-overload '"ResettableOption[[list[str] | list[bytes] | list[str | bytes] | tuple[str | bytes, ...] | None]]", "str"'
    c.setopt(tovrel.HTTPHEADER, {"X-A": "1"})  # error: call-overload '"dict[str, str]"'
    c.setopt(tovrel.WRITEDATA, open("body.txt", "w"))  # error: call-overload '"Option[[WritableFile]]", "TextIOWrapper[_WrappedBuffer]"'
    c.setopt(tovrel.SHARE, m)  # error: call-overload '"ResettableOption[[CurlShare | None]]", "CurlMulti"'
    c.setopt(tovrel.MIMEPOST, "a=1")  # error: call-overload '"ResettableOption[[CurlMime | None]]", "str"'
    c.setopt(tovrel.POSTFIELDS, None)  # error: call-overload '"Option[[str | bytes]]", "None"'
    c.setopt(tovrel.STDERR, io.BytesIO())  # error: call-overload '"Option[[Never]]", "BytesIO"'
    # a bare option number, or an option of another handle type
    c.setopt(999999, 1)  # error: call-overload 'argument types "int", "int"'
    c.setopt(n, 1)  # error: call-overload 'argument types "int", "int"'
    c.setopt(tovrel.M_MAXCONNECTS, 4)  # error: call-overload '"MultiOption[[int]]", "int"'
    m.setopt(tovrel.MAXCONNECTS, 4)  # error: arg-type 'Argument 1 to "setopt" of "CurlMulti" has incompatible type "Option[[int]]"; expected "MultiOption[[int]]"'
    m.setopt(tovrel.M_MAXCONNECTS, "4")  # error: arg-type 'Argument 2 to "setopt" of "CurlMulti" has incompatible type "str"; expected "int"'
    s.setopt(tovrel.SH_SHARE, "cookies")  # error: arg-type 'Argument 2 to "setopt" of "CurlShare" has incompatible type "str"; expected "int"'
    # callables of the wrong shape
    c.setopt(tovrel.WRITEFUNCTION, on_text)  # error: call-overload '"WriteCallbackOption", "Callable[[str], None]"'
    c.setopt(tovrel.XFERINFOFUNCTION, progress)  # error: call-overload '"ResettableOption[[Callable[[int, int, int, int], object] | None]]", "Callable[[int, int], None]"'
    c.setopt(tovrel.HSTSREADFUNCTION, hsts_entry)  # error: call-overload '"Callable[[], tuple[str, str, bool]]"'
    c.setopt(tovrel.TRAILERFUNCTION, trailers)  # error: call-overload '"Callable[[], str]"'
    c.setopt(tovrel.READFUNCTION, upload_done)  # error: call-overload '"Callable[[int], int]"'
    c.setopt(tovrel.WRITEFUNCTION, on_text, use_memoryview=True)  # error: call-arg 'Unexpected keyword argument "use_memoryview"'  error: arg-type '"Callable[[str], None]"'
    c.setopt(tovrel.URL, "http://127.0.0.1/", use_memoryview=True)  # error: call-arg 'Unexpected keyword argument "use_memoryview" for "setopt" of "Curl"'
    # the other setters
    c.unsetopt(tovrel.URL)  # error: arg-type 'Argument 1 to "unsetopt" of "Curl" has incompatible type "Option[[str | bytes]]"'
    c.setopt_string(tovrel.TIMEOUT, "5")  # error: arg-type 'Argument 1 to "setopt_string" of "Curl" has incompatible type "Option[[int]]"'
    # results used as the wrong type
    code: str = c.getinfo(tovrel.RESPONSE_CODE)  # error: assignment '(expression has type "int", variable has type "str")'
    total: int = c.getinfo(tovrel.TOTAL_TIME)  # error: assignment '(expression has type "float", variable has type "int")'
    url: str = c.getinfo(tovrel.EFFECTIVE_URL)  # error: assignment '(expression has type "str | None", variable has type "str")'
    raw_url: str | None = c.getinfo_raw(tovrel.EFFECTIVE_URL)  # error: assignment 'expression has type "bytes | None"'
    body: str = c.perform_rb()  # error: assignment '(expression has type "bytes", variable has type "str")'
    c.getinfo(tovrel.URL)  # error: arg-type 'Argument 1 to "getinfo" of "Curl" has incompatible type "Option[[str | bytes]]"'
    # names that do not exist, and constants
    c.perfrom()  # error: attr-defined '"Curl" has no attribute "perfrom"; maybe "perform"?'
    c.setopt(c.URl, "http://127.0.0.1/")  # error: attr-defined '"Curl" has no attribute "URl"'  error: call-overload
    m.setopt(m.URL, 1)  # error: attr-defined '"CurlMulti" has no attribute "URL"'
    tovrel.URL = 5  # error: misc 'Cannot assign to final name "URL"'  error: assignment
    print(code, total, url, raw_url, body)


# callables that return what the core refuses
def expiry_as_text() -> HstsReadCallback:
    return lambda: ("example.org", "20300101 00:00:00", False)  # error: return-value '"Callable[[], tuple[str, str, bool]]"'  error: return-value


def trailer_line() -> TrailerCallback:
    return lambda: "X-Checksum: 1"  # error: return-value '(got "Callable[[], str]"'  error: return-value
