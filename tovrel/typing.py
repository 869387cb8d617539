"""Type information for code that uses tovrel: option kinds, callback shapes
and the values options take.

Every option and info constant of the module has the type of its kind,
which says which Python values the option takes or which type the info code
gives: ``tovrel.URL`` is a :data:`TextOption` (``Option[[Text]]``: it takes
:data:`Text`), ``tovrel.FOLLOWLOCATION`` an :data:`IntOption`,
``tovrel.XFERINFOFUNCTION`` an :data:`XferInfoCallbackOption` (it takes an
:data:`XferInfoCallback` or None), ``tovrel.TOTAL_TIME`` a :data:`FloatInfo`.
``Curl.setopt`` and ``Curl.getinfo`` take their types from the option, so
a type checker refuses a value of the wrong kind and knows each result's
type.  At run time the constants are plain ``int``; an option number
computed at run time is given its kind with ``typing.cast``::

    option = typing.cast(tovrel.typing.IntOption, 42)

Each ``*Callback`` alias is the shape of the callable one kind of callback
option takes, for example::

    from tovrel.typing import WriteCallback

    def sink(chunks: list[bytes]) -> WriteCallback:
        return chunks.append

They are ordinary aliases, usable in annotations at run time too.
"""

import datetime
from collections.abc import Buffer, Callable
from typing import Any, Generic, Literal, Never, ParamSpec, Protocol, Self, TypeAlias, TypeVar

from tovrel._tovrel import Curl, CurlMime, CurlMulti, CurlShare, CurlSockAddr, HstsEntry, HstsIndex, KhKey

__all__ = [
    # values handed to libcurl
    "Text",
    "TextList",
    "WritableFile",
    "ReadableFile",
    "SupportsFileno",
    "HttpPostField",
    "ReadCode",
    "OptionValue",
    # results
    "CertificateField",
    "RawCertificateField",
    # the kinds of options and info codes
    "Option",
    "ResettableOption",
    "Info",
    "MultiOption",
    "ShareOption",
    "IntOption",
    "LargeIntOption",
    "ResettableIntOption",
    "TextOption",
    "ResettableTextOption",
    "BlobOption",
    "ListOption",
    "HttpPostOption",
    "WriteDataOption",
    "HeaderDataOption",
    "ReadDataOption",
    "CurlShareOption",
    "CurlMimeOption",
    "UnsupportedOption",
    "WriteCallbackOption",
    "HeaderCallbackOption",
    "ReadCallbackOption",
    "SeekCallbackOption",
    "ProgressCallbackOption",
    "XferInfoCallbackOption",
    "DebugCallbackOption",
    "IoctlCallbackOption",
    "OpenSocketCallbackOption",
    "SockOptCallbackOption",
    "CloseSocketCallbackOption",
    "SshKeyCallbackOption",
    "PrereqCallbackOption",
    "FnmatchCallbackOption",
    "ResolverStartCallbackOption",
    "TrailerCallbackOption",
    "HstsReadCallbackOption",
    "HstsWriteCallbackOption",
    # info kinds
    "IntInfo",
    "FloatInfo",
    "TextInfo",
    "TextListInfo",
    "CertChainInfo",
    # multi and share option kinds
    "MultiIntOption",
    "MultiListOption",
    "MultiSocketCallbackOption",
    "MultiTimerCallbackOption",
    "MultiNotifyCallbackOption",
    "ShareLockOption",
    # callback shapes
    "WriteCallback",
    "WriteViewCallback",
    "HeaderCallback",
    "HeaderViewCallback",
    "ReadCallback",
    "SeekCallback",
    "ProgressCallback",
    "XferInfoCallback",
    "DebugCallback",
    "IoctlCallback",
    "OpenSocketCallback",
    "SockOptCallback",
    "CloseSocketCallback",
    "SshKeyCallback",
    "PrereqCallback",
    "FnmatchCallback",
    "ResolverStartCallback",
    "TrailerCallback",
    "HstsReadCallback",
    "HstsWriteCallback",
    "MultiSocketCallback",
    "MultiTimerCallback",
    "MultiNotifyCallback",
    "MimeReadCallback",
    "MimeSeekCallback",
    "MimeFreeCallback",
]

# ---------------------------------------------------------------------------
# Values handed to libcurl

#: Text for libcurl: bytes as they are, or str encoded to ASCII.
Text: TypeAlias = str | bytes

#: A string list (HTTPHEADER, QUOTE, RESOLVE ...): a list or a tuple of text.
#: Other sequences are refused, and so is a lone string.  A list of str and
#: one of bytes are named apart, since neither is a ``list[str | bytes]`` to a
#: type checker; a list that mixes the two is annotated ``list[Text]``.
TextList: TypeAlias = list[str] | list[bytes] | list[Text] | tuple[Text, ...]


class WritableFile(Protocol):
    """What WRITEDATA and WRITEHEADER take: an object whose ``write`` method
    accepts the data as ``bytes`` and returns the count or None, such as a
    file opened in binary mode or an :class:`io.BytesIO`."""

    def write(self, data: bytes, /) -> int | None: ...


#: READFUNC_ABORT or READFUNC_PAUSE: the only integers a read callable may
#: return (any other ends the upload as a failure).
ReadCode: TypeAlias = Literal[268435456] | Literal[268435457]


class ReadableFile(Protocol):
    """What READDATA takes: an object whose ``read(size)`` method returns at
    most ``size`` bytes (``b""`` at the end), ASCII text, or a
    :data:`ReadCode`."""

    def read(self, size: int, /) -> Buffer | str | ReadCode: ...


class SupportsFileno(Protocol):
    """A socket object an OPENSOCKETFUNCTION callable may return."""

    def fileno(self) -> int: ...


#: One HTTPPOST field: (name, contents) or (name, [FORM_* option, value, ...]).
HttpPostField: TypeAlias = (
    tuple[Text, Text | tuple[int | Text, ...] | list[int | Text]]
    | list[Text | tuple[int | Text, ...] | list[int | Text]]
)

# ---------------------------------------------------------------------------
# Results

#: One entry of a certificate from getinfo(INFO_CERTINFO): (key, value), or
#: the whole text when it has no ":", or None for an empty entry.
CertificateField: TypeAlias = tuple[str, str] | str | None
#: The same from getinfo_raw(INFO_CERTINFO), as bytes.
RawCertificateField: TypeAlias = tuple[bytes, bytes] | bytes | None

#: Anything ``Curl.setopt`` accepts for some option; which one an option
#: takes is its kind's (see the kinds above).
OptionValue: TypeAlias = (
    int
    | Text
    | TextList
    | list[HttpPostField]
    | tuple[HttpPostField, ...]
    | Callable[..., Any]
    | WritableFile
    | ReadableFile
    | CurlShare
    | CurlMime
    | None
)

# ---------------------------------------------------------------------------
# Callback shapes: what each kind of callable receives and returns

#: WRITEFUNCTION: the body data; None or the byte count consumes it all.
WriteCallback: TypeAlias = Callable[[bytes], int | None]
#: WRITEFUNCTION set with ``use_memoryview=True``: a view valid only during the call.
WriteViewCallback: TypeAlias = Callable[[memoryview], int | None]
#: HEADERFUNCTION: one header line.
HeaderCallback: TypeAlias = Callable[[bytes], int | None]
#: HEADERFUNCTION set with ``use_memoryview=True``.
HeaderViewCallback: TypeAlias = Callable[[memoryview], int | None]
#: READFUNCTION: the number of bytes wanted; the data, b"" at the end, or a
#: :data:`ReadCode` (READFUNC_ABORT or READFUNC_PAUSE).
ReadCallback: TypeAlias = Callable[[int], Buffer | str | ReadCode]
#: SEEKFUNCTION: (offset, origin); SEEKFUNC_OK (or None), SEEKFUNC_FAIL, SEEKFUNC_CANTSEEK.
SeekCallback: TypeAlias = Callable[[int, int], int | None]
#: PROGRESSFUNCTION (deprecated): (download total, downloaded, upload total, uploaded).
ProgressCallback: TypeAlias = Callable[[float, float, float, float], object]
#: XFERINFOFUNCTION: (download total, downloaded, upload total, uploaded); true aborts.
XferInfoCallback: TypeAlias = Callable[[int, int, int, int], object]
#: DEBUGFUNCTION: (INFOTYPE_* kind, data).
DebugCallback: TypeAlias = Callable[[int, bytes], object]
#: IOCTLFUNCTION (deprecated): the IOCMD_* command; an IOE_* code.
IoctlCallback: TypeAlias = Callable[[int], int | None]
#: OPENSOCKETFUNCTION: (SOCKTYPE_* purpose, address); a descriptor libcurl
#: takes over, or a socket object whose descriptor libcurl duplicates.
OpenSocketCallback: TypeAlias = Callable[[int, CurlSockAddr], int | SupportsFileno]
#: SOCKOPTFUNCTION: (fd, SOCKTYPE_* purpose); SOCKOPT_OK, SOCKOPT_ERROR or SOCKOPT_ALREADY_CONNECTED.
SockOptCallback: TypeAlias = Callable[[int, int], int]
#: CLOSESOCKETFUNCTION: the descriptor to close; 0 on success.
CloseSocketCallback: TypeAlias = Callable[[int], int]
#: SSH_KEYFUNCTION: (known key, found key, KHMATCH_*); a KHSTAT_* answer.
SshKeyCallback: TypeAlias = Callable[[KhKey | None, KhKey | None, int], int]
#: PREREQFUNCTION: (primary IP, local IP, primary port, local port); PREREQFUNC_OK to go ahead.
PrereqCallback: TypeAlias = Callable[[str, str, int, int], int]
#: FNMATCH_FUNCTION: (pattern, name); FNMATCHFUNC_MATCH, _NOMATCH or _FAIL.
FnmatchCallback: TypeAlias = Callable[[bytes, bytes], int]
#: RESOLVER_START_FUNCTION: no arguments; None or 0 goes on, non-zero aborts.
ResolverStartCallback: TypeAlias = Callable[[], int | None]
#: TRAILERFUNCTION: no arguments; None, or the trailer header lines as a list
#: or tuple (a lone string is refused).
TrailerCallback: TypeAlias = Callable[[], TextList | None]
#: HSTSREADFUNCTION: no arguments; one (host, expire, include_subdomains)
#: entry, None at the end.  ``expire`` is a datetime (naive ones are taken as
#: UTC) or None for an entry that never expires; an HstsEntry qualifies.
HstsReadCallback: TypeAlias = Callable[[], tuple[Text, datetime.datetime | None, bool] | None]
#: HSTSWRITEFUNCTION: (entry, index); CURLSTS_OK (or None), CURLSTS_DONE, CURLSTS_FAIL.
HstsWriteCallback: TypeAlias = Callable[[HstsEntry, HstsIndex], int | None]
#: M_SOCKETFUNCTION: (POLL_* what, fd, multi, assigned object or None).
MultiSocketCallback: TypeAlias = Callable[[int, int, CurlMulti, Any], int | None]
#: M_TIMERFUNCTION: milliseconds until libcurl wants SOCKET_TIMEOUT, -1 for no timer.
MultiTimerCallback: TypeAlias = Callable[[int], int | None]
#: M_NOTIFYFUNCTION: (M_NOTIFY_* notification, the member Curl or None).
MultiNotifyCallback: TypeAlias = Callable[[int, Curl | None], object]
#: CurlMimePart.data_cb read callable: (userdata, bytes wanted); the next chunk,
#: b"" at the end, or a :data:`ReadCode`.
MimeReadCallback: TypeAlias = Callable[[Any, int], Buffer | str | ReadCode]
#: CurlMimePart.data_cb seek callable: (userdata, offset, origin); a SEEKFUNC_* code or None.
MimeSeekCallback: TypeAlias = Callable[[Any, int, int], int | None]
#: CurlMimePart.data_cb free callable: (userdata,), once libcurl lets go of the source.
MimeFreeCallback: TypeAlias = Callable[[Any], object]


# ---------------------------------------------------------------------------
# Option and info kinds

_P = ParamSpec("_P")
_R = TypeVar("_R")
_RR = TypeVar("_RR")


class _Number(int):
    """An option number or info code with a kind; calling a kind makes one
    (``IntOption(42)``), as ``typing.cast`` gives one without a new object."""

    def __new__(cls, number: int, /) -> Self:
        return super().__new__(cls, number)


class Option(_Number, Generic[_P]):
    """How the type checker sees an option of ``Curl.setopt``: an int naming
    an option whose value has the parameter type ``_P``
    (``Option[[Text]]``).  The constants are plain ints at run time."""


class ResettableOption(Option[_P]):
    """An option that also takes None, which ``unsetopt`` and
    ``setopt(option, None)`` use to put libcurl's default back."""


class Info(_Number, Generic[_R, _RR]):
    """How the type checker sees an info code: ``getinfo`` gives ``_R`` and
    ``getinfo_raw`` gives ``_RR`` for it."""


class MultiOption(_Number, Generic[_P]):
    """An option of ``CurlMulti.setopt`` whose value has the parameter type
    ``_P``."""


class ShareOption(_Number, Generic[_P]):
    """An option of ``CurlShare.setopt``."""


# The kinds: what Curl.setopt takes for each option.  Several kinds take the
# same values; their names tell libcurl's type of the option.

#: A libcurl ``long``: an int (True and False for switches).
IntOption: TypeAlias = Option[[int]]
#: A libcurl ``curl_off_t`` (sizes and offsets): an int.
LargeIntOption: TypeAlias = Option[[int]]
#: An int, or None for libcurl's default.
ResettableIntOption: TypeAlias = ResettableOption[[int | None]]
#: A string libcurl copies: :data:`Text`.
TextOption: TypeAlias = Option[[Text]]
#: :data:`Text`, or None for libcurl's default.
ResettableTextOption: TypeAlias = ResettableOption[[Text | None]]
#: Binary data libcurl copies (``*_BLOB``): :data:`Text`, or None.
BlobOption: TypeAlias = ResettableOption[[Text | None]]
#: A string list: :data:`TextList`, or None.
ListOption: TypeAlias = ResettableOption[[TextList | None]]
#: HTTPPOST: a list or tuple of :data:`HttpPostField`, or None.
HttpPostOption: TypeAlias = ResettableOption[[list[HttpPostField] | tuple[HttpPostField, ...] | None]]
#: WRITEDATA: a :class:`WritableFile` that receives the body.
WriteDataOption: TypeAlias = Option[[WritableFile]]
#: WRITEHEADER: a :class:`WritableFile` that receives the headers, or None.
HeaderDataOption: TypeAlias = ResettableOption[[WritableFile | None]]
#: READDATA: a :class:`ReadableFile` that gives the upload.
ReadDataOption: TypeAlias = Option[[ReadableFile]]
#: SHARE: a :class:`tovrel.CurlShare`, or None to leave it.
CurlShareOption: TypeAlias = ResettableOption[[CurlShare | None]]
#: MIMEPOST: a :class:`tovrel.CurlMime`, or None.
CurlMimeOption: TypeAlias = ResettableOption[[CurlMime | None]]
#: An option setopt refuses whatever the value (the data options of the
#: callbacks, which point libcurl at the handle, and a few others).
UnsupportedOption: TypeAlias = Option[[Never]]

# Callback options: the shape of the callable (below), or None.

#: READFUNCTION
ReadCallbackOption: TypeAlias = ResettableOption[[ReadCallback | None]]
#: SEEKFUNCTION
SeekCallbackOption: TypeAlias = ResettableOption[[SeekCallback | None]]
#: PROGRESSFUNCTION
ProgressCallbackOption: TypeAlias = ResettableOption[[ProgressCallback | None]]
#: XFERINFOFUNCTION
XferInfoCallbackOption: TypeAlias = ResettableOption[[XferInfoCallback | None]]
#: DEBUGFUNCTION
DebugCallbackOption: TypeAlias = ResettableOption[[DebugCallback | None]]
#: IOCTLFUNCTION
IoctlCallbackOption: TypeAlias = ResettableOption[[IoctlCallback | None]]
#: OPENSOCKETFUNCTION
OpenSocketCallbackOption: TypeAlias = ResettableOption[[OpenSocketCallback | None]]
#: SOCKOPTFUNCTION
SockOptCallbackOption: TypeAlias = ResettableOption[[SockOptCallback | None]]
#: CLOSESOCKETFUNCTION
CloseSocketCallbackOption: TypeAlias = ResettableOption[[CloseSocketCallback | None]]
#: SSH_KEYFUNCTION
SshKeyCallbackOption: TypeAlias = ResettableOption[[SshKeyCallback | None]]
#: PREREQFUNCTION
PrereqCallbackOption: TypeAlias = ResettableOption[[PrereqCallback | None]]
#: FNMATCH_FUNCTION
FnmatchCallbackOption: TypeAlias = ResettableOption[[FnmatchCallback | None]]
#: RESOLVER_START_FUNCTION
ResolverStartCallbackOption: TypeAlias = ResettableOption[[ResolverStartCallback | None]]
#: TRAILERFUNCTION
TrailerCallbackOption: TypeAlias = ResettableOption[[TrailerCallback | None]]
#: HSTSREADFUNCTION
HstsReadCallbackOption: TypeAlias = ResettableOption[[HstsReadCallback | None]]
#: HSTSWRITEFUNCTION
HstsWriteCallbackOption: TypeAlias = ResettableOption[[HstsWriteCallback | None]]


class WriteCallbackOption(ResettableOption[[WriteCallback | None]]):
    """WRITEFUNCTION: a :data:`WriteCallback`, or with ``use_memoryview=True``
    a :data:`WriteViewCallback`; or None."""


class HeaderCallbackOption(ResettableOption[[HeaderCallback | None]]):
    """HEADERFUNCTION: a :data:`HeaderCallback`, or with
    ``use_memoryview=True`` a :data:`HeaderViewCallback`; or None."""


# What getinfo and getinfo_raw give for each info code.

#: An int (libcurl's ``long``, ``curl_off_t`` and socket results).
IntInfo: TypeAlias = Info[int, int]
#: A float (seconds, and the older byte counts and speeds).
FloatInfo: TypeAlias = Info[float, float]
#: A str, or None when libcurl has no text (bytes from getinfo_raw).
TextInfo: TypeAlias = Info[str | None, bytes | None]
#: A list of str (of bytes from getinfo_raw).
TextListInfo: TypeAlias = Info[list[str], list[bytes]]
#: The certificate chain: a tuple of :data:`CertificateField` per
#: certificate, or None.
CertChainInfo: TypeAlias = Info[
    list[tuple[CertificateField, ...]] | None, list[tuple[RawCertificateField, ...]] | None
]

# CurlMulti and CurlShare options

#: A CurlMulti option taking an int.
MultiIntOption: TypeAlias = MultiOption[[int]]
#: A CurlMulti block list: :data:`TextList`, or None.
MultiListOption: TypeAlias = MultiOption[[TextList | None]]
#: M_SOCKETFUNCTION
MultiSocketCallbackOption: TypeAlias = MultiOption[[MultiSocketCallback | None]]
#: M_TIMERFUNCTION
MultiTimerCallbackOption: TypeAlias = MultiOption[[MultiTimerCallback | None]]
#: M_NOTIFYFUNCTION
MultiNotifyCallbackOption: TypeAlias = MultiOption[[MultiNotifyCallback | None]]
#: SH_SHARE and SH_UNSHARE: a LOCK_DATA_* int.
ShareLockOption: TypeAlias = ShareOption[[int]]
