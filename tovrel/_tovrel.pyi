"""Type information for tovrel's compiled core.

Every class, method and constant of ``tovrel._tovrel``.  stubtest checks
this file against the built module (``make stubtest``).  The parts between
``BEGIN generated`` and ``END generated`` are written by dev/stubgen.py from
the module itself: each option and info constant has the type of its kind
(tovrel.typing), from which setopt, getinfo and the rest take the types of
the values they take and give.
"""

import datetime
from collections.abc import Buffer, Callable
from types import TracebackType
from typing import Any, Final, Literal, NamedTuple, ParamSpec, Self, TypeVar, disjoint_base, final, overload

from tovrel.typing import (
    BlobOption,
    CertChainInfo,
    CloseSocketCallbackOption,
    CurlMimeOption,
    CurlShareOption,
    DebugCallbackOption,
    FloatInfo,
    FnmatchCallbackOption,
    HeaderCallbackOption,
    HeaderDataOption,
    HstsReadCallbackOption,
    HstsWriteCallbackOption,
    HttpPostOption,
    Info,
    IntInfo,
    IntOption,
    IoctlCallbackOption,
    LargeIntOption,
    ListOption,
    MimeFreeCallback,
    MimeReadCallback,
    MimeSeekCallback,
    MultiIntOption,
    MultiListOption,
    MultiNotifyCallbackOption,
    MultiOption,
    MultiSocketCallbackOption,
    MultiTimerCallbackOption,
    OpenSocketCallbackOption,
    Option,
    PrereqCallbackOption,
    ProgressCallbackOption,
    ReadCallbackOption,
    ReadDataOption,
    ResettableIntOption,
    ResettableOption,
    ResettableTextOption,
    ResolverStartCallbackOption,
    SeekCallbackOption,
    ShareLockOption,
    SockOptCallbackOption,
    SshKeyCallbackOption,
    Text,
    TextInfo,
    TextList,
    TextListInfo,
    TextOption,
    TrailerCallbackOption,
    UnsupportedOption,
    WriteCallback,
    WriteCallbackOption,
    WriteDataOption,
    WriteViewCallback,
    XferInfoCallbackOption,
)

_P = ParamSpec("_P")
_R = TypeVar("_R")

# ---------------------------------------------------------------------------
# Named tuples built by the module

class KhKey(NamedTuple):
    key: bytes
    keytype: int

class CurlSockAddr(NamedTuple):
    family: int
    socktype: int
    protocol: int
    #: (host, port) for IPv4, (host, port, flowinfo, scope_id) for IPv6,
    #: the path as bytes for a UNIX socket
    addr: tuple[str, int] | tuple[str, int, int, int] | bytes

class HstsEntry(NamedTuple):
    host: bytes
    expire: datetime.datetime | None
    include_subdomains: bool

class HstsIndex(NamedTuple):
    idx: int
    total: int

class WsFrame(NamedTuple):
    age: int
    flags: int
    offset: int
    bytesleft: int
    len: int

# ---------------------------------------------------------------------------
# Exceptions

class error(Exception):
    """``args`` is (code, message) for libcurl failures, or one message."""

# ---------------------------------------------------------------------------
# Module functions

def global_init(option: int, /) -> None: ...
def global_cleanup() -> None: ...
def version_info(stamp: int = 11, /) -> tuple[
    int,  # age
    str,  # version
    int,  # version_num
    str,  # host
    int,  # features
    str | None,  # ssl_version
    int,  # ssl_version_num
    str | None,  # libz_version
    tuple[str, ...],  # protocols
    str | None,  # ares
    int,  # ares_num
    str | None,  # libidn
]: ...
def easy_strerror(errornum: int, /) -> str: ...
def multi_strerror(errornum: int, /) -> str: ...
def share_strerror(errornum: int, /) -> str: ...
def url_strerror(errornum: int, /) -> str: ...

# ---------------------------------------------------------------------------
# Curl

@disjoint_base
class Curl:
    def __new__(cls) -> Self: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def duphandle(self) -> Self: ...
    def reset(self) -> None: ...
    def multi(self) -> CurlMulti | None: ...
    def share(self) -> CurlShare | None: ...
    # options: the kind of each option constant (tovrel.typing) says which
    # values it takes, and the kind of each info code what it gives
    @overload
    def setopt(self, option: Option[_P], *args: _P.args, **kwargs: _P.kwargs) -> None: ...
    # WRITEFUNCTION and HEADERFUNCTION: with use_memoryview=True the callable
    # gets a memoryview instead of bytes
    @overload
    def setopt(
        self,
        option: WriteCallbackOption | HeaderCallbackOption,
        value: WriteCallback | None,
        *,
        use_memoryview: Literal[False],
    ) -> None: ...
    @overload
    def setopt(
        self,
        option: WriteCallbackOption | HeaderCallbackOption,
        value: WriteViewCallback | None,
        *,
        use_memoryview: Literal[True],
    ) -> None: ...
    @overload
    def setopt(
        self,
        option: WriteCallbackOption | HeaderCallbackOption,
        value: Callable[[bytes | memoryview], int | None] | None,
        *,
        use_memoryview: bool,
    ) -> None: ...
    def unsetopt(self, option: ResettableOption[...], /) -> None: ...
    def setopt_string(self, option: Option[[Text]] | ResettableOption[[Text | None]], value: Text, /) -> None: ...
    def set_ca_certs(self, cadata: Text, /) -> None: ...
    # transfers
    def perform(self) -> None: ...
    def perform_rb(self) -> bytes: ...
    def perform_rs(self) -> str: ...
    def pause(self, bitmask: int = ..., /) -> None: ...
    def unpause(self) -> None: ...
    # raw I/O on a CONNECT_ONLY connection
    def send(self, data: Buffer, /) -> int: ...
    def recv(self, buffersize: int, /) -> bytes: ...
    def recv_into(self, buffer: Buffer, nbytes: int = 0) -> int: ...
    # transfer information
    def getinfo(self, option: Info[_R, Any], /) -> _R: ...
    def getinfo_raw(self, option: Info[Any, _R], /) -> _R: ...
    def errstr(self) -> str: ...
    def errstr_raw(self) -> bytes: ...
    # WebSocket
    def ws_send(
        self, data: Buffer | str, flags: int | None = None, fragsize: int = 0, encoding: str = "utf-8"
    ) -> int: ...
    def ws_close(self, code: int | None = None, reason: Buffer | str | None = None, encoding: str = "utf-8") -> int: ...
    def ws_recv(self, buffersize: int, /) -> tuple[bytes, WsFrame | None]: ...
    def ws_recv_into(self, buffer: Buffer, nbytes: int = 0) -> tuple[int, WsFrame | None]: ...
    def ws_meta(self) -> WsFrame | None: ...
    # context manager; no pickling
    def __enter__(self) -> Self: ...
    def __exit__(self, *args: object) -> None: ...
    def __getstate__(self) -> None: ...
    def __setstate__(self, state: object, /) -> None: ...
    # the constants readable on every handle (``c.URL``)
    # BEGIN generated: curl-constants
    # READFUNC: CURL_READFUNC_*
    READFUNC_ABORT: Final = 268435456
    READFUNC_PAUSE: Final = 268435457

    # WRITEFUNC: CURL_WRITEFUNC_*
    WRITEFUNC_PAUSE: Final = 268435457

    # IOE: CURLIOE_*
    IOE_OK: Final = 0
    IOE_UNKNOWNCMD: Final = 1
    IOE_FAILRESTART: Final = 2

    # IOCMD: CURLIOCMD_*
    IOCMD_NOP: Final = 0
    IOCMD_RESTARTREAD: Final = 1

    # SOCKET: CURL_SOCKET_*
    SOCKET_BAD: Final = -1

    # INFOTYPE: CURLINFO_*
    INFOTYPE_TEXT: Final = 0
    INFOTYPE_HEADER_IN: Final = 1
    INFOTYPE_HEADER_OUT: Final = 2
    INFOTYPE_DATA_IN: Final = 3
    INFOTYPE_DATA_OUT: Final = 4
    INFOTYPE_SSL_DATA_IN: Final = 5
    INFOTYPE_SSL_DATA_OUT: Final = 6

    # E: CURLE_*
    E_OK: Final = 0
    E_AGAIN: Final = 81
    E_ALREADY_COMPLETE: Final = 99999
    E_BAD_CALLING_ORDER: Final = 44
    E_BAD_PASSWORD_ENTERED: Final = 46
    E_FTP_BAD_DOWNLOAD_RESUME: Final = 36
    E_FTP_COULDNT_SET_TYPE: Final = 17
    E_FTP_PARTIAL_FILE: Final = 18
    E_FTP_USER_PASSWORD_INCORRECT: Final = 10
    E_HTTP_NOT_FOUND: Final = 22
    E_HTTP_PORT_FAILED: Final = 45
    E_MALFORMAT_USER: Final = 24
    E_QUOTE_ERROR: Final = 21
    E_RANGE_ERROR: Final = 33
    E_REMOTE_ACCESS_DENIED: Final = 9
    E_REMOTE_DISK_FULL: Final = 70
    E_REMOTE_FILE_EXISTS: Final = 73
    E_UPLOAD_FAILED: Final = 25
    E_URL_MALFORMAT_USER: Final = 4
    E_USE_SSL_FAILED: Final = 64
    E_UNSUPPORTED_PROTOCOL: Final = 1
    E_FAILED_INIT: Final = 2
    E_URL_MALFORMAT: Final = 3
    E_NOT_BUILT_IN: Final = 4
    E_COULDNT_RESOLVE_PROXY: Final = 5
    E_COULDNT_RESOLVE_HOST: Final = 6
    E_COULDNT_CONNECT: Final = 7
    E_FTP_WEIRD_SERVER_REPLY: Final = 8
    E_FTP_ACCESS_DENIED: Final = 9
    E_FTP_ACCEPT_FAILED: Final = 10
    E_FTP_WEIRD_PASS_REPLY: Final = 11
    E_FTP_WEIRD_USER_REPLY: Final = 12
    E_FTP_WEIRD_PASV_REPLY: Final = 13
    E_FTP_WEIRD_227_FORMAT: Final = 14
    E_FTP_CANT_GET_HOST: Final = 15
    E_FTP_CANT_RECONNECT: Final = 16
    E_FTP_COULDNT_SET_BINARY: Final = 17
    E_PARTIAL_FILE: Final = 18
    E_FTP_COULDNT_RETR_FILE: Final = 19
    E_FTP_WRITE_ERROR: Final = 20
    E_FTP_QUOTE_ERROR: Final = 21
    E_HTTP_RETURNED_ERROR: Final = 22
    E_WRITE_ERROR: Final = 23
    E_FTP_COULDNT_STOR_FILE: Final = 25
    E_READ_ERROR: Final = 26
    E_OUT_OF_MEMORY: Final = 27
    E_OPERATION_TIMEOUTED: Final = 28
    E_OPERATION_TIMEDOUT: Final = 28
    E_FTP_COULDNT_SET_ASCII: Final = 29
    E_FTP_PORT_FAILED: Final = 30
    E_FTP_COULDNT_USE_REST: Final = 31
    E_FTP_COULDNT_GET_SIZE: Final = 32
    E_HTTP_RANGE_ERROR: Final = 33
    E_HTTP_POST_ERROR: Final = 34
    E_SSL_CACERT: Final = 60
    E_SSL_CACERT_BADFILE: Final = 77
    E_SSL_CERTPROBLEM: Final = 58
    E_SSL_CIPHER: Final = 59
    E_SSL_CONNECT_ERROR: Final = 35
    E_SSL_CRL_BADFILE: Final = 82
    E_SSL_ENGINE_INITFAILED: Final = 66
    E_SSL_ENGINE_NOTFOUND: Final = 53
    E_SSL_ENGINE_SETFAILED: Final = 54
    E_SSL_INVALIDCERTSTATUS: Final = 91
    E_SSL_ISSUER_ERROR: Final = 83
    E_SSL_PEER_CERTIFICATE: Final = 60
    E_SSL_PINNEDPUBKEYNOTMATCH: Final = 90
    E_SSL_SHUTDOWN_FAILED: Final = 80
    E_BAD_DOWNLOAD_RESUME: Final = 36
    E_FILE_COULDNT_READ_FILE: Final = 37
    E_LDAP_CANNOT_BIND: Final = 38
    E_LDAP_SEARCH_FAILED: Final = 39
    E_LIBRARY_NOT_FOUND: Final = 40
    E_FUNCTION_NOT_FOUND: Final = 41
    E_ABORTED_BY_CALLBACK: Final = 42
    E_BAD_FUNCTION_ARGUMENT: Final = 43
    E_INTERFACE_FAILED: Final = 45
    E_TOO_MANY_REDIRECTS: Final = 47
    E_UNKNOWN_OPTION: Final = 48
    E_UNKNOWN_TELNET_OPTION: Final = 48
    E_TELNET_OPTION_SYNTAX: Final = 49
    E_GOT_NOTHING: Final = 52
    E_SEND_ERROR: Final = 55
    E_RECV_ERROR: Final = 56
    E_SHARE_IN_USE: Final = 57
    E_BAD_CONTENT_ENCODING: Final = 61
    E_LDAP_INVALID_URL: Final = 62
    E_FILESIZE_EXCEEDED: Final = 63
    E_FTP_SSL_FAILED: Final = 64
    E_SEND_FAIL_REWIND: Final = 65
    E_LOGIN_DENIED: Final = 67
    E_PEER_FAILED_VERIFICATION: Final = 60
    E_TFTP_NOTFOUND: Final = 68
    E_TFTP_PERM: Final = 69
    E_TFTP_DISKFULL: Final = 70
    E_TFTP_ILLEGAL: Final = 71
    E_TFTP_UNKNOWNID: Final = 72
    E_TFTP_EXISTS: Final = 73
    E_TFTP_NOSUCHUSER: Final = 74
    E_CONV_FAILED: Final = 75
    E_CONV_REQD: Final = 76
    E_REMOTE_FILE_NOT_FOUND: Final = 78
    E_SSH: Final = 79
    E_FTP_PRET_FAILED: Final = 84
    E_RTSP_CSEQ_ERROR: Final = 85
    E_RTSP_SESSION_ERROR: Final = 86
    E_CHUNK_FAILED: Final = 88
    E_FTP_BAD_FILE_LIST: Final = 87
    E_FTP_ACCEPT_TIMEOUT: Final = 12
    E_NO_CONNECTION_AVAILABLE: Final = 89
    E_HTTP2: Final = 16

    # PROXYTYPE: CURLPROXY_*
    PROXYTYPE_HTTP: Final = 0
    PROXYTYPE_HTTP_1_0: Final = 1
    PROXYTYPE_SOCKS4: Final = 4
    PROXYTYPE_SOCKS4A: Final = 6
    PROXYTYPE_SOCKS5: Final = 5
    PROXYTYPE_SOCKS5_HOSTNAME: Final = 7

    # HTTPAUTH: CURLAUTH_*
    HTTPAUTH_ANY: Final = 4294967279
    HTTPAUTH_ANYSAFE: Final = 4294967278
    HTTPAUTH_BASIC: Final = 1
    HTTPAUTH_DIGEST: Final = 2
    HTTPAUTH_DIGEST_IE: Final = 16
    HTTPAUTH_GSSNEGOTIATE: Final = 4
    HTTPAUTH_NEGOTIATE: Final = 4
    HTTPAUTH_NTLM: Final = 8
    HTTPAUTH_NTLM_WB: Final = 32
    HTTPAUTH_NONE: Final = 0
    HTTPAUTH_ONLY: Final = 2147483648

    # GSSAPI_DELEGATION: CURLGSSAPI_DELEGATION_*
    GSSAPI_DELEGATION_FLAG: Final = 2
    GSSAPI_DELEGATION_NONE: Final = 0
    GSSAPI_DELEGATION_POLICY_FLAG: Final = 1

    # Easy options: CURLOPT_*
    GSSAPI_DELEGATION: Final[IntOption]
    APPEND: Final[IntOption]
    COOKIESESSION: Final[IntOption]
    DIRLISTONLY: Final[IntOption]
    FILE: Final[WriteDataOption]
    FTPPORT: Final[ResettableTextOption]
    INFILE: Final[ReadDataOption]
    INFILESIZE: Final[LargeIntOption]
    KEYPASSWD: Final[TextOption]
    LOW_SPEED_LIMIT: Final[IntOption]
    LOW_SPEED_TIME: Final[IntOption]
    PORT: Final[IntOption]
    POSTFIELDS: Final[TextOption]
    PROXY: Final[ResettableTextOption]
    PROXYPASSWORD: Final[ResettableTextOption]
    PROXYUSERNAME: Final[ResettableTextOption]
    PROXYUSERPWD: Final[ResettableTextOption]
    RANGE: Final[ResettableTextOption]
    READFUNCTION: Final[ReadCallbackOption]
    REFERER: Final[TextOption]
    RESUME_FROM: Final[LargeIntOption]
    TELNETOPTIONS: Final[ListOption]
    TIMEOUT: Final[IntOption]
    URL: Final[TextOption]
    USE_SSL: Final[IntOption]
    USERAGENT: Final[TextOption]
    USERPWD: Final[ResettableTextOption]
    WRITEFUNCTION: Final[WriteCallbackOption]
    OPT_RTSP_CLIENT_CSEQ: Final[IntOption]
    OPT_RTSP_REQUEST: Final[IntOption]
    OPT_RTSP_SERVER_CSEQ: Final[IntOption]
    OPT_RTSP_SESSION_ID: Final[TextOption]
    OPT_RTSP_STREAM_URI: Final[TextOption]
    OPT_RTSP_TRANSPORT: Final[TextOption]
    USERNAME: Final[ResettableTextOption]
    PASSWORD: Final[ResettableTextOption]
    WRITEDATA: Final[WriteDataOption]
    READDATA: Final[ReadDataOption]
    PROXYPORT: Final[IntOption]
    HTTPPROXYTUNNEL: Final[IntOption]
    VERBOSE: Final[IntOption]
    HEADER: Final[IntOption]
    NOPROGRESS: Final[IntOption]
    NOBODY: Final[IntOption]
    FAILONERROR: Final[IntOption]
    UPLOAD: Final[IntOption]
    POST: Final[IntOption]
    FTPLISTONLY: Final[IntOption]
    FTPAPPEND: Final[IntOption]
    NETRC: Final[IntOption]
    FOLLOWLOCATION: Final[IntOption]
    TRANSFERTEXT: Final[IntOption]
    PUT: Final[IntOption]
    POSTFIELDSIZE: Final[LargeIntOption]
    COOKIE: Final[ResettableTextOption]
    HTTPHEADER: Final[ListOption]
    PROXYHEADER: Final[ListOption]
    HEADEROPT: Final[IntOption]
    PATH_AS_IS: Final[IntOption]
    PIPEWAIT: Final[IntOption]
    HTTPPOST: Final[HttpPostOption]
    MIMEPOST: Final[CurlMimeOption]
    SSLCERT: Final[TextOption]
    SSLCERT_BLOB: Final[BlobOption]
    SSLKEY_BLOB: Final[BlobOption]
    PROXY_SSLCERT_BLOB: Final[BlobOption]
    PROXY_SSLKEY_BLOB: Final[BlobOption]
    ISSUERCERT_BLOB: Final[BlobOption]
    PROXY_ISSUERCERT_BLOB: Final[BlobOption]
    CAINFO_BLOB: Final[BlobOption]
    PROXY_CAINFO_BLOB: Final[BlobOption]
    SSLCERTPASSWD: Final[TextOption]
    CRLF: Final[IntOption]
    QUOTE: Final[ListOption]
    POSTQUOTE: Final[ListOption]
    PREQUOTE: Final[ListOption]
    WRITEHEADER: Final[HeaderDataOption]
    HEADERFUNCTION: Final[HeaderCallbackOption]
    SEEKFUNCTION: Final[SeekCallbackOption]
    COOKIEFILE: Final[TextOption]
    SSLVERSION: Final[IntOption]
    TIMECONDITION: Final[IntOption]
    TIMEVALUE: Final[IntOption]
    CUSTOMREQUEST: Final[ResettableTextOption]
    STDERR: Final[UnsupportedOption]
    INTERFACE: Final[TextOption]
    KRB4LEVEL: Final[TextOption]
    KRBLEVEL: Final[TextOption]
    PROGRESSFUNCTION: Final[ProgressCallbackOption]
    XFERINFOFUNCTION: Final[XferInfoCallbackOption]
    FTP_USE_PRET: Final[IntOption]
    LOGIN_OPTIONS: Final[TextOption]
    SASL_IR: Final[IntOption]
    XOAUTH2_BEARER: Final[TextOption]
    SSL_VERIFYPEER: Final[IntOption]
    CAPATH: Final[ResettableTextOption]
    CAINFO: Final[ResettableTextOption]
    OPT_FILETIME: Final[IntOption]
    MAXREDIRS: Final[IntOption]
    MAXCONNECTS: Final[IntOption]
    MAXAGE_CONN: Final[IntOption]
    FRESH_CONNECT: Final[IntOption]
    FORBID_REUSE: Final[IntOption]
    RANDOM_FILE: Final[ResettableTextOption]
    EGDSOCKET: Final[ResettableTextOption]
    CONNECTTIMEOUT: Final[IntOption]
    HTTPGET: Final[IntOption]
    SSL_VERIFYHOST: Final[IntOption]
    COOKIEJAR: Final[ResettableTextOption]
    SSL_CIPHER_LIST: Final[ResettableTextOption]
    HTTP_VERSION: Final[IntOption]
    FTP_USE_EPSV: Final[IntOption]
    SSLCERTTYPE: Final[TextOption]
    SSLKEY: Final[TextOption]
    SSLKEYTYPE: Final[TextOption]
    SSLKEYPASSWD: Final[TextOption]
    SSLENGINE: Final[TextOption]
    SSLENGINE_DEFAULT: Final[IntOption]
    DNS_CACHE_TIMEOUT: Final[IntOption]
    DNS_USE_GLOBAL_CACHE: Final[IntOption]
    DEBUGFUNCTION: Final[DebugCallbackOption]
    BUFFERSIZE: Final[IntOption]
    UPLOAD_BUFFERSIZE: Final[IntOption]
    NOSIGNAL: Final[IntOption]
    SHARE: Final[CurlShareOption]
    PROXYTYPE: Final[IntOption]
    ENCODING: Final[ResettableTextOption]
    ACCEPT_ENCODING: Final[ResettableTextOption]
    TRANSFER_ENCODING: Final[IntOption]
    HTTP200ALIASES: Final[ListOption]
    UNRESTRICTED_AUTH: Final[IntOption]
    FTP_USE_EPRT: Final[IntOption]
    HTTPAUTH: Final[IntOption]
    FTP_CREATE_MISSING_DIRS: Final[IntOption]
    PROXYAUTH: Final[IntOption]
    FTP_RESPONSE_TIMEOUT: Final[IntOption]
    IPRESOLVE: Final[IntOption]
    MAXFILESIZE: Final[LargeIntOption]
    INFILESIZE_LARGE: Final[LargeIntOption]
    RESUME_FROM_LARGE: Final[LargeIntOption]
    MAXFILESIZE_LARGE: Final[LargeIntOption]
    NETRC_FILE: Final[TextOption]
    FTP_SSL: Final[IntOption]
    POSTFIELDSIZE_LARGE: Final[LargeIntOption]
    TCP_NODELAY: Final[IntOption]
    FTPSSLAUTH: Final[IntOption]
    IOCTLFUNCTION: Final[IoctlCallbackOption]
    OPENSOCKETFUNCTION: Final[OpenSocketCallbackOption]
    CLOSESOCKETFUNCTION: Final[CloseSocketCallbackOption]
    SOCKOPTFUNCTION: Final[SockOptCallbackOption]
    FTP_ACCOUNT: Final[UnsupportedOption]
    IGNORE_CONTENT_LENGTH: Final[IntOption]
    COOKIELIST: Final[TextOption]
    OPT_COOKIELIST: Final[TextOption]
    FTP_SKIP_PASV_IP: Final[IntOption]
    FTP_FILEMETHOD: Final[IntOption]
    CONNECT_ONLY: Final[IntOption]
    LOCALPORT: Final[IntOption]
    LOCALPORTRANGE: Final[IntOption]
    FTP_ALTERNATIVE_TO_USER: Final[TextOption]
    MAX_SEND_SPEED_LARGE: Final[LargeIntOption]
    MAX_RECV_SPEED_LARGE: Final[LargeIntOption]
    SSL_SESSIONID_CACHE: Final[IntOption]
    SSL_VERIFYSTATUS: Final[IntOption]
    SSH_AUTH_TYPES: Final[IntOption]
    SSH_PUBLIC_KEYFILE: Final[TextOption]
    SSH_PRIVATE_KEYFILE: Final[TextOption]
    SSH_KNOWNHOSTS: Final[TextOption]
    SSH_KEYFUNCTION: Final[SshKeyCallbackOption]
    FTP_SSL_CCC: Final[IntOption]
    TIMEOUT_MS: Final[IntOption]
    CONNECTTIMEOUT_MS: Final[IntOption]
    ACCEPTTIMEOUT_MS: Final[IntOption]
    EXPECT_100_TIMEOUT_MS: Final[IntOption]
    TCP_KEEPALIVE: Final[IntOption]
    TCP_KEEPIDLE: Final[IntOption]
    TCP_KEEPINTVL: Final[IntOption]
    HTTP_TRANSFER_DECODING: Final[IntOption]
    HTTP_CONTENT_DECODING: Final[IntOption]
    NEW_FILE_PERMS: Final[IntOption]
    NEW_DIRECTORY_PERMS: Final[IntOption]
    POST301: Final[IntOption]
    PROXY_TRANSFER_MODE: Final[IntOption]
    SERVICE_NAME: Final[ResettableTextOption]
    PROXY_SERVICE_NAME: Final[ResettableTextOption]
    PROXY_CAPATH: Final[ResettableTextOption]
    PROXY_CAINFO: Final[ResettableTextOption]
    PROXY_CRLFILE: Final[TextOption]
    PRE_PROXY: Final[ResettableTextOption]
    PROXY_SSLCERT: Final[ResettableTextOption]
    PROXY_SSLCERTTYPE: Final[ResettableTextOption]
    PROXY_SSLKEY: Final[ResettableTextOption]
    PROXY_SSLKEYTYPE: Final[ResettableTextOption]
    PROXY_KEYPASSWD: Final[TextOption]
    PROXY_SSL_VERIFYPEER: Final[IntOption]
    PROXY_SSL_VERIFYHOST: Final[IntOption]
    PROXY_PINNEDPUBLICKEY: Final[TextOption]
    PROXY_SSLVERSION: Final[IntOption]
    PROXY_SSL_CIPHER_LIST: Final[ResettableTextOption]
    PROXY_SSL_OPTIONS: Final[IntOption]
    PROXY_TLSAUTH_TYPE: Final[TextOption]
    PROXY_TLSAUTH_USERNAME: Final[TextOption]
    PROXY_TLSAUTH_PASSWORD: Final[TextOption]
    PROXY_ISSUERCERT: Final[TextOption]
    REQUEST_TARGET: Final[TextOption]
    COPYPOSTFIELDS: Final[TextOption]
    SSH_HOST_PUBLIC_KEY_MD5: Final[TextOption]
    AUTOREFERER: Final[IntOption]
    CRLFILE: Final[TextOption]
    ISSUERCERT: Final[TextOption]
    ADDRESS_SCOPE: Final[IntOption]
    RESOLVE: Final[ListOption]
    OPT_CERTINFO: Final[ResettableIntOption]
    POSTREDIR: Final[IntOption]
    NOPROXY: Final[TextOption]
    PROTOCOLS: Final[IntOption]
    REDIR_PROTOCOLS: Final[IntOption]
    TFTP_BLKSIZE: Final[IntOption]
    SOCKS5_GSSAPI_SERVICE: Final[TextOption]
    SOCKS5_GSSAPI_NEC: Final[IntOption]
    MAIL_FROM: Final[TextOption]
    MAIL_RCPT: Final[ListOption]
    MAIL_AUTH: Final[TextOption]
    PINNEDPUBLICKEY: Final[TextOption]
    WILDCARDMATCH: Final[IntOption]
    UNIX_SOCKET_PATH: Final[TextOption]
    SSL_ENABLE_ALPN: Final[IntOption]
    SSL_ENABLE_NPN: Final[IntOption]
    SSL_FALSESTART: Final[IntOption]
    SSL_OPTIONS: Final[IntOption]
    TLSAUTH_TYPE: Final[TextOption]
    TLSAUTH_USERNAME: Final[TextOption]
    TLSAUTH_PASSWORD: Final[TextOption]
    DEFAULT_PROTOCOL: Final[TextOption]
    TLS13_CIPHERS: Final[TextOption]
    PROXY_TLS13_CIPHERS: Final[TextOption]
    DOH_URL: Final[TextOption]
    HTTP09_ALLOWED: Final[IntOption]
    AWS_SIGV4: Final[TextOption]
    MAXLIFETIME_CONN: Final[IntOption]
    PREREQFUNCTION: Final[PrereqCallbackOption]
    WS_OPTIONS: Final[IntOption]
    FNMATCH_FUNCTION: Final[FnmatchCallbackOption]
    FNMATCH_DATA: Final[UnsupportedOption]
    RESOLVER_START_FUNCTION: Final[ResolverStartCallbackOption]
    RESOLVER_START_DATA: Final[UnsupportedOption]
    TRAILERFUNCTION: Final[TrailerCallbackOption]
    TRAILERDATA: Final[UnsupportedOption]
    HSTS: Final[ResettableTextOption]
    HSTS_CTRL: Final[IntOption]
    HSTSREADFUNCTION: Final[HstsReadCallbackOption]
    HSTSREADDATA: Final[UnsupportedOption]
    HSTSWRITEFUNCTION: Final[HstsWriteCallbackOption]
    HSTSWRITEDATA: Final[UnsupportedOption]
    TCP_FASTOPEN: Final[IntOption]
    HAPROXYPROTOCOL: Final[IntOption]
    HAPROXY_CLIENT_IP: Final[TextOption]
    ECH: Final[TextOption]
    DNS_SERVERS: Final[TextOption]
    CONNECT_TO: Final[ListOption]
    SUPPRESS_CONNECT_HEADERS: Final[IntOption]

    # FTPSSL: CURLFTPSSL_*
    FTPSSL_NONE: Final = 0
    FTPSSL_TRY: Final = 1
    FTPSSL_CONTROL: Final = 2
    FTPSSL_ALL: Final = 3

    # FTPAUTH: CURLFTPAUTH_*
    FTPAUTH_DEFAULT: Final = 0
    FTPAUTH_SSL: Final = 1
    FTPAUTH_TLS: Final = 2

    # FORM: CURLFORM_*
    FORM_BUFFER: Final = 11
    FORM_BUFFERPTR: Final = 12
    FORM_CONTENTS: Final = 4
    FORM_FILE: Final = 10
    FORM_CONTENTTYPE: Final = 14
    FORM_FILENAME: Final = 16

    # FTPMETHOD: CURLFTPMETHOD_*
    FTPMETHOD_DEFAULT: Final = 0
    FTPMETHOD_MULTICWD: Final = 1
    FTPMETHOD_NOCWD: Final = 2
    FTPMETHOD_SINGLECWD: Final = 3

    # PROTO: CURLPROTO_*
    PROTO_HTTP: Final = 1
    PROTO_HTTPS: Final = 2
    PROTO_FTP: Final = 4
    PROTO_FTPS: Final = 8
    PROTO_SCP: Final = 16
    PROTO_SFTP: Final = 32
    PROTO_TELNET: Final = 64
    PROTO_LDAP: Final = 128
    PROTO_LDAPS: Final = 256
    PROTO_DICT: Final = 512
    PROTO_FILE: Final = 1024
    PROTO_TFTP: Final = 2048
    PROTO_IMAP: Final = 4096
    PROTO_IMAPS: Final = 8192
    PROTO_POP3: Final = 16384
    PROTO_POP3S: Final = 32768
    PROTO_SMTP: Final = 65536
    PROTO_SMTPS: Final = 131072
    PROTO_RTSP: Final = 262144
    PROTO_RTMP: Final = 524288
    PROTO_RTMPT: Final = 1048576
    PROTO_RTMPE: Final = 2097152
    PROTO_RTMPTE: Final = 4194304
    PROTO_RTMPS: Final = 8388608
    PROTO_RTMPTS: Final = 16777216
    PROTO_GOPHER: Final = 33554432
    PROTO_SMB: Final = 67108864
    PROTO_SMBS: Final = 134217728
    PROTO_ALL: Final = 4294967295

    # SSLOPT: CURLSSLOPT_*
    SSLOPT_ALLOW_BEAST: Final = 1
    SSLOPT_NO_REVOKE: Final = 2

    # PREREQFUNC: CURL_PREREQFUNC_*
    PREREQFUNC_OK: Final = 0
    PREREQFUNC_ABORT: Final = 1

    # WS: CURLWS_*
    WS_RAW_MODE: Final = 1
    WS_NOAUTOPONG: Final = 2
    WS_TEXT: Final = 1
    WS_BINARY: Final = 2
    WS_CONT: Final = 4
    WS_CLOSE: Final = 8
    WS_PING: Final = 16
    WS_PONG: Final = 64
    WS_OFFSET: Final = 32

    # FNMATCHFUNC: CURL_FNMATCHFUNC_*
    FNMATCHFUNC_MATCH: Final = 0
    FNMATCHFUNC_NOMATCH: Final = 1
    FNMATCHFUNC_FAIL: Final = 2

    # TRAILERFUNC: CURL_TRAILERFUNC_*
    TRAILERFUNC_OK: Final = 0
    TRAILERFUNC_ABORT: Final = 1

    # CURLHSTS: CURLHSTS_*
    CURLHSTS_ENABLE: Final = 1
    CURLHSTS_READONLYFILE: Final = 2

    # CURLSTS: CURLSTS_*
    CURLSTS_OK: Final = 0
    CURLSTS_DONE: Final = 1
    CURLSTS_FAIL: Final = 2

    # IPRESOLVE: CURL_IPRESOLVE_*
    IPRESOLVE_WHATEVER: Final = 0
    IPRESOLVE_V4: Final = 1
    IPRESOLVE_V6: Final = 2

    # CURL_HTTP_VERSION: CURL_HTTP_VERSION_*
    CURL_HTTP_VERSION_NONE: Final = 0
    CURL_HTTP_VERSION_1_0: Final = 1
    CURL_HTTP_VERSION_1_1: Final = 2
    CURL_HTTP_VERSION_2_0: Final = 3
    CURL_HTTP_VERSION_2: Final = 3
    CURL_HTTP_VERSION_2TLS: Final = 4
    CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE: Final = 5
    CURL_HTTP_VERSION_3: Final = 30
    CURL_HTTP_VERSION_3ONLY: Final = 31
    CURL_HTTP_VERSION_LAST: Final = 32

    # NETRC: CURL_NETRC_*
    NETRC_OPTIONAL: Final = 1
    NETRC_IGNORED: Final = 0
    NETRC_REQUIRED: Final = 2

    # SSLVERSION: CURL_SSLVERSION_*
    SSLVERSION_DEFAULT: Final = 0
    SSLVERSION_SSLv2: Final = 2
    SSLVERSION_SSLv3: Final = 3
    SSLVERSION_TLSv1: Final = 1
    SSLVERSION_TLSv1_0: Final = 4
    SSLVERSION_TLSv1_1: Final = 5
    SSLVERSION_TLSv1_2: Final = 6
    SSLVERSION_TLSv1_3: Final = 7
    SSLVERSION_MAX_DEFAULT: Final = 65536
    SSLVERSION_MAX_TLSv1_0: Final = 262144
    SSLVERSION_MAX_TLSv1_1: Final = 327680
    SSLVERSION_MAX_TLSv1_2: Final = 393216
    SSLVERSION_MAX_TLSv1_3: Final = 458752

    # TIMECONDITION: CURL_TIMECOND_*
    TIMECONDITION_NONE: Final = 0
    TIMECONDITION_IFMODSINCE: Final = 1
    TIMECONDITION_IFUNMODSINCE: Final = 2
    TIMECONDITION_LASTMOD: Final = 3

    # SSH_AUTH: CURLSSH_AUTH_*
    SSH_AUTH_ANY: Final = 4294967295
    SSH_AUTH_NONE: Final = 0
    SSH_AUTH_PUBLICKEY: Final = 1
    SSH_AUTH_PASSWORD: Final = 2
    SSH_AUTH_HOST: Final = 4
    SSH_AUTH_KEYBOARD: Final = 8
    SSH_AUTH_DEFAULT: Final = 4294967295
    SSH_AUTH_AGENT: Final = 16

    # HEADER: CURLHEADER_*
    HEADER_UNIFIED: Final = 0
    HEADER_SEPARATE: Final = 1

    # SOCKOPT: CURL_SOCKOPT_*
    SOCKOPT_ALREADY_CONNECTED: Final = 2
    SOCKOPT_ERROR: Final = 1
    SOCKOPT_OK: Final = 0

    # KHTYPE: CURLKHTYPE_*
    KHTYPE_UNKNOWN: Final = 0
    KHTYPE_RSA1: Final = 1
    KHTYPE_RSA: Final = 2
    KHTYPE_DSS: Final = 3

    # KHMATCH: CURLKHMATCH_*
    KHMATCH_OK: Final = 0
    KHMATCH_MISMATCH: Final = 1
    KHMATCH_MISSING: Final = 2

    # KHSTAT: CURLKHSTAT_*
    KHSTAT_FINE_ADD_TO_FILE: Final = 0
    KHSTAT_FINE: Final = 1
    KHSTAT_REJECT: Final = 2
    KHSTAT_DEFER: Final = 3

    # SOCKTYPE: CURLSOCKTYPE_*
    SOCKTYPE_ACCEPT: Final = 1
    SOCKTYPE_IPCXN: Final = 0

    # USESSL: CURLUSESSL_*
    USESSL_NONE: Final = 0
    USESSL_TRY: Final = 1
    USESSL_CONTROL: Final = 2
    USESSL_ALL: Final = 3

    # Info codes: CURLINFO_*
    EFFECTIVE_URL: Final[TextInfo]
    EFFECTIVE_METHOD: Final[TextInfo]
    HTTP_CODE: Final[IntInfo]
    RESPONSE_CODE: Final[IntInfo]
    TOTAL_TIME: Final[FloatInfo]
    NAMELOOKUP_TIME: Final[FloatInfo]
    CONNECT_TIME: Final[FloatInfo]
    APPCONNECT_TIME: Final[FloatInfo]
    PRETRANSFER_TIME: Final[FloatInfo]
    SIZE_UPLOAD: Final[FloatInfo]
    SIZE_DOWNLOAD: Final[FloatInfo]
    SPEED_DOWNLOAD: Final[FloatInfo]
    SPEED_UPLOAD: Final[FloatInfo]
    HEADER_SIZE: Final[IntInfo]
    REQUEST_SIZE: Final[IntInfo]
    SSL_VERIFYRESULT: Final[IntInfo]
    INFO_FILETIME: Final[IntInfo]
    CONTENT_LENGTH_DOWNLOAD: Final[FloatInfo]
    CONTENT_LENGTH_UPLOAD: Final[FloatInfo]
    STARTTRANSFER_TIME: Final[FloatInfo]
    CONTENT_TYPE: Final[TextInfo]
    REDIRECT_TIME: Final[FloatInfo]
    REDIRECT_COUNT: Final[IntInfo]
    REDIRECT_URL: Final[TextInfo]
    PRIMARY_IP: Final[TextInfo]
    PRIMARY_PORT: Final[IntInfo]
    LOCAL_IP: Final[TextInfo]
    LOCAL_PORT: Final[IntInfo]
    HTTP_CONNECTCODE: Final[IntInfo]
    HTTPAUTH_AVAIL: Final[IntInfo]
    PROXYAUTH_AVAIL: Final[IntInfo]
    OS_ERRNO: Final[IntInfo]
    NUM_CONNECTS: Final[IntInfo]
    SSL_ENGINES: Final[TextListInfo]
    INFO_COOKIELIST: Final[TextListInfo]
    LASTSOCKET: Final[IntInfo]
    ACTIVESOCKET: Final[IntInfo]
    FTP_ENTRY_PATH: Final[TextInfo]
    INFO_CERTINFO: Final[CertChainInfo]
    CONDITION_UNMET: Final[IntInfo]
    CONTENT_LENGTH_DOWNLOAD_T: Final[IntInfo]
    CONTENT_LENGTH_UPLOAD_T: Final[IntInfo]
    SIZE_DOWNLOAD_T: Final[IntInfo]
    SIZE_UPLOAD_T: Final[IntInfo]
    SPEED_DOWNLOAD_T: Final[IntInfo]
    SPEED_UPLOAD_T: Final[IntInfo]
    FILETIME_T: Final[IntInfo]
    APPCONNECT_TIME_T: Final[IntInfo]
    CONNECT_TIME_T: Final[IntInfo]
    NAMELOOKUP_TIME_T: Final[IntInfo]
    PRETRANSFER_TIME_T: Final[IntInfo]
    REDIRECT_TIME_T: Final[IntInfo]
    STARTTRANSFER_TIME_T: Final[IntInfo]
    TOTAL_TIME_T: Final[IntInfo]
    QUEUE_TIME_T: Final[IntInfo]
    POSTTRANSFER_TIME_T: Final[IntInfo]
    EARLYDATA_SENT_T: Final[IntInfo]
    INFO_RTSP_CLIENT_CSEQ: Final[IntInfo]
    INFO_RTSP_CSEQ_RECV: Final[IntInfo]
    INFO_RTSP_SERVER_CSEQ: Final[IntInfo]
    INFO_RTSP_SESSION_ID: Final[TextInfo]
    INFO_HTTP_VERSION: Final[IntInfo]
    PROXY_SSL_VERIFYRESULT: Final[IntInfo]
    RETRY_AFTER: Final[IntInfo]
    INFO_REFERER: Final[TextInfo]
    XFER_ID: Final[IntInfo]
    CONN_ID: Final[IntInfo]
    USED_PROXY: Final[IntInfo]

    # RTSPREQ: CURL_RTSPREQ_*
    RTSPREQ_NONE: Final = 0
    RTSPREQ_OPTIONS: Final = 1
    RTSPREQ_DESCRIBE: Final = 2
    RTSPREQ_ANNOUNCE: Final = 3
    RTSPREQ_SETUP: Final = 4
    RTSPREQ_PLAY: Final = 5
    RTSPREQ_PAUSE: Final = 6
    RTSPREQ_TEARDOWN: Final = 7
    RTSPREQ_GET_PARAMETER: Final = 8
    RTSPREQ_SET_PARAMETER: Final = 9
    RTSPREQ_RECORD: Final = 10
    RTSPREQ_RECEIVE: Final = 11
    RTSPREQ_LAST: Final = 12

    # PAUSE: CURLPAUSE_*
    PAUSE_RECV: Final = 1
    PAUSE_SEND: Final = 4
    PAUSE_ALL: Final = 5
    PAUSE_CONT: Final = 0

    # SEEKFUNC: CURL_SEEKFUNC_*
    SEEKFUNC_OK: Final = 0
    SEEKFUNC_FAIL: Final = 1
    SEEKFUNC_CANTSEEK: Final = 2

    # REDIR_POST: CURL_REDIR_POST_*
    REDIR_POST_301: Final = 1
    REDIR_POST_302: Final = 2
    REDIR_POST_303: Final = 4
    REDIR_POST_ALL: Final = 7
    # END generated: curl-constants

# ---------------------------------------------------------------------------
# CurlMulti

@disjoint_base
class CurlMulti:
    def __new__(cls, *, close_handles: bool = False) -> Self: ...
    @property
    def closed(self) -> bool: ...
    def __contains__(self, curl: object, /) -> bool: ...
    def add_handle(self, curl: Curl, /) -> None: ...
    def remove_handle(self, curl: Curl, /) -> None: ...
    def close(self) -> None: ...
    # driving the stack
    def perform(self) -> tuple[int, int]: ...
    def socket_action(self, sock_fd: int, ev_bitmask: int, /) -> tuple[int, int]: ...
    def socket_all(self) -> tuple[int, int]: ...
    def info_read(self, max_objects: int = ..., /) -> tuple[int, list[Curl], list[tuple[Curl, int, str]]]: ...
    def fdset(self) -> tuple[list[int], list[int], list[int]]: ...
    def select(self, timeout: float, /) -> int: ...
    def timeout(self) -> int: ...
    def assign(self, sock_fd: int, object: Any, /) -> None: ...
    def unassign(self, sock_fd: int, /) -> None: ...
    # options: the kind of each M_* option (tovrel.typing) says which values it takes
    def setopt(self, option: MultiOption[_P], *args: _P.args, **kwargs: _P.kwargs) -> None: ...
    def notify_enable(self, *notifications: int) -> None: ...
    def notify_disable(self, *notifications: int) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...
    def __getstate__(self) -> None: ...
    def __setstate__(self, state: object, /) -> None: ...
    # the constants readable on every stack (``m.M_PIPELINING``)
    # BEGIN generated: multi-constants
    # M: CURLMOPT_*
    M_TIMERFUNCTION: Final[MultiTimerCallbackOption]
    M_SOCKETFUNCTION: Final[MultiSocketCallbackOption]
    M_PIPELINING: Final[MultiIntOption]
    M_MAXCONNECTS: Final[MultiIntOption]
    M_MAX_HOST_CONNECTIONS: Final[MultiIntOption]
    M_MAX_TOTAL_CONNECTIONS: Final[MultiIntOption]
    M_MAX_PIPELINE_LENGTH: Final[MultiIntOption]
    M_CONTENT_LENGTH_PENALTY_SIZE: Final[MultiIntOption]
    M_CHUNK_LENGTH_PENALTY_SIZE: Final[MultiIntOption]
    M_PIPELINING_SITE_BL: Final[MultiListOption]
    M_PIPELINING_SERVER_BL: Final[MultiListOption]
    M_MAX_CONCURRENT_STREAMS: Final[MultiIntOption]
    M_NOTIFYFUNCTION: Final[MultiNotifyCallbackOption]

    # M_NOTIFY: CURLMNOTIFY_*
    M_NOTIFY_INFO_READ: Final = 0
    M_NOTIFY_EASY_DONE: Final = 1

    # PIPE: CURLPIPE_*
    PIPE_NOTHING: Final = 0
    PIPE_HTTP1: Final = 1
    PIPE_MULTIPLEX: Final = 2

    # E_MULTI: CURLM_*
    E_CALL_MULTI_PERFORM: Final = -1
    E_MULTI_CALL_MULTI_PERFORM: Final = -1
    E_MULTI_OK: Final = 0
    E_MULTI_BAD_HANDLE: Final = 1
    E_MULTI_BAD_EASY_HANDLE: Final = 2
    E_MULTI_BAD_SOCKET: Final = 5
    E_MULTI_CALL_MULTI_SOCKET: Final = -1
    E_MULTI_OUT_OF_MEMORY: Final = 3
    E_MULTI_INTERNAL_ERROR: Final = 4
    E_MULTI_UNKNOWN_OPTION: Final = 6
    E_MULTI_ADDED_ALREADY: Final = 7
    # END generated: multi-constants

# ---------------------------------------------------------------------------
# CurlShare

@disjoint_base
class CurlShare:
    def __new__(cls, *, detach_on_close: bool = True) -> Self: ...
    @property
    def closed(self) -> bool: ...
    def setopt(self, option: ShareLockOption, value: int, /) -> None: ...
    def share(self, *data: int) -> None: ...
    def unshare(self, *data: int) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...
    def __getstate__(self) -> None: ...
    def __setstate__(self, state: object, /) -> None: ...
    # the constants readable on every share (``s.SH_SHARE``)
    # BEGIN generated: share-constants
    # SH: CURLSHOPT_*
    SH_SHARE: Final[ShareLockOption]
    SH_UNSHARE: Final[ShareLockOption]

    # LOCK_DATA: CURL_LOCK_DATA_*
    LOCK_DATA_COOKIE: Final = 2
    LOCK_DATA_DNS: Final = 3
    LOCK_DATA_SSL_SESSION: Final = 4
    LOCK_DATA_CONNECT: Final = 5
    LOCK_DATA_PSL: Final = 6
    # END generated: share-constants

# ---------------------------------------------------------------------------
# CurlMime and CurlMimePart: multipart bodies for MIMEPOST

@disjoint_base
class CurlMime:
    def __new__(cls, curl: Curl) -> Self: ...
    @property
    def closed(self) -> bool: ...
    def addpart(self) -> CurlMimePart: ...
    def close(self) -> None: ...
    # the keyword builder
    def add(
        self,
        name: Text | None = None,
        data: Buffer | str | None = None,
        file: Text | None = None,
        filename: Text | None = None,
        content_type: Text | None = None,
        headers: TextList | None = None,
        encoder: Text | None = None,
    ) -> CurlMimePart: ...
    def add_field(
        self,
        name: Text,
        value: Buffer | str,
        content_type: Text | None = None,
        encoder: Text | None = None,
        headers: TextList | None = None,
    ) -> CurlMimePart: ...
    def add_file(
        self,
        name: Text,
        path: Text,
        filename: Text | None = None,
        content_type: Text | None = None,
        headers: TextList | None = None,
        encoder: Text | None = None,
    ) -> CurlMimePart: ...
    def add_multipart(self, name: Text | None = None, subtype: Text | None = ...) -> CurlMime: ...
    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...

@final
class CurlMimePart:
    def name(self, name: Text, /) -> None: ...
    def data(self, data: Buffer | str, /) -> None: ...
    def data_cb(
        self,
        datasize: int | None,
        read: MimeReadCallback,
        seek: MimeSeekCallback | None = None,
        free: MimeFreeCallback | None = None,
        userdata: Any = None,
    ) -> None: ...
    def filedata(self, path: Text, /) -> None: ...
    def filename(self, filename: Text, /) -> None: ...
    def type(self, content_type: Text, /) -> None: ...
    def encoder(self, encoding: Text, /) -> None: ...
    def headers(self, headers: TextList | None, /) -> None: ...
    def subparts(self, mime: CurlMime, /) -> None: ...

# ---------------------------------------------------------------------------
# Constants

#: The user-agent text every new handle sends.
version: str
COMPILE_PY_VERSION_HEX: int
COMPILE_LIBCURL_VERSION_NUM: int
COMPILE_SSL_LIB: str

# BEGIN generated: constants
# READFUNC: CURL_READFUNC_*
READFUNC_ABORT: Final = 268435456
READFUNC_PAUSE: Final = 268435457

# WRITEFUNC: CURL_WRITEFUNC_*
WRITEFUNC_PAUSE: Final = 268435457

# IOE: CURLIOE_*
IOE_OK: Final = 0
IOE_UNKNOWNCMD: Final = 1
IOE_FAILRESTART: Final = 2

# IOCMD: CURLIOCMD_*
IOCMD_NOP: Final = 0
IOCMD_RESTARTREAD: Final = 1

# SOCKET: CURL_SOCKET_*
SOCKET_BAD: Final = -1

# INFOTYPE: CURLINFO_*
INFOTYPE_TEXT: Final = 0
INFOTYPE_HEADER_IN: Final = 1
INFOTYPE_HEADER_OUT: Final = 2
INFOTYPE_DATA_IN: Final = 3
INFOTYPE_DATA_OUT: Final = 4
INFOTYPE_SSL_DATA_IN: Final = 5
INFOTYPE_SSL_DATA_OUT: Final = 6

# E: CURLE_*
E_OK: Final = 0
E_AGAIN: Final = 81
E_ALREADY_COMPLETE: Final = 99999
E_BAD_CALLING_ORDER: Final = 44
E_BAD_PASSWORD_ENTERED: Final = 46
E_FTP_BAD_DOWNLOAD_RESUME: Final = 36
E_FTP_COULDNT_SET_TYPE: Final = 17
E_FTP_PARTIAL_FILE: Final = 18
E_FTP_USER_PASSWORD_INCORRECT: Final = 10
E_HTTP_NOT_FOUND: Final = 22
E_HTTP_PORT_FAILED: Final = 45
E_MALFORMAT_USER: Final = 24
E_QUOTE_ERROR: Final = 21
E_RANGE_ERROR: Final = 33
E_REMOTE_ACCESS_DENIED: Final = 9
E_REMOTE_DISK_FULL: Final = 70
E_REMOTE_FILE_EXISTS: Final = 73
E_UPLOAD_FAILED: Final = 25
E_URL_MALFORMAT_USER: Final = 4
E_USE_SSL_FAILED: Final = 64
E_UNSUPPORTED_PROTOCOL: Final = 1
E_FAILED_INIT: Final = 2
E_URL_MALFORMAT: Final = 3
E_NOT_BUILT_IN: Final = 4
E_COULDNT_RESOLVE_PROXY: Final = 5
E_COULDNT_RESOLVE_HOST: Final = 6
E_COULDNT_CONNECT: Final = 7
E_FTP_WEIRD_SERVER_REPLY: Final = 8
E_FTP_ACCESS_DENIED: Final = 9
E_FTP_ACCEPT_FAILED: Final = 10
E_FTP_WEIRD_PASS_REPLY: Final = 11
E_FTP_WEIRD_USER_REPLY: Final = 12
E_FTP_WEIRD_PASV_REPLY: Final = 13
E_FTP_WEIRD_227_FORMAT: Final = 14
E_FTP_CANT_GET_HOST: Final = 15
E_FTP_CANT_RECONNECT: Final = 16
E_FTP_COULDNT_SET_BINARY: Final = 17
E_PARTIAL_FILE: Final = 18
E_FTP_COULDNT_RETR_FILE: Final = 19
E_FTP_WRITE_ERROR: Final = 20
E_FTP_QUOTE_ERROR: Final = 21
E_HTTP_RETURNED_ERROR: Final = 22
E_WRITE_ERROR: Final = 23
E_FTP_COULDNT_STOR_FILE: Final = 25
E_READ_ERROR: Final = 26
E_OUT_OF_MEMORY: Final = 27
E_OPERATION_TIMEOUTED: Final = 28
E_OPERATION_TIMEDOUT: Final = 28
E_FTP_COULDNT_SET_ASCII: Final = 29
E_FTP_PORT_FAILED: Final = 30
E_FTP_COULDNT_USE_REST: Final = 31
E_FTP_COULDNT_GET_SIZE: Final = 32
E_HTTP_RANGE_ERROR: Final = 33
E_HTTP_POST_ERROR: Final = 34
E_SSL_CACERT: Final = 60
E_SSL_CACERT_BADFILE: Final = 77
E_SSL_CERTPROBLEM: Final = 58
E_SSL_CIPHER: Final = 59
E_SSL_CONNECT_ERROR: Final = 35
E_SSL_CRL_BADFILE: Final = 82
E_SSL_ENGINE_INITFAILED: Final = 66
E_SSL_ENGINE_NOTFOUND: Final = 53
E_SSL_ENGINE_SETFAILED: Final = 54
E_SSL_INVALIDCERTSTATUS: Final = 91
E_SSL_ISSUER_ERROR: Final = 83
E_SSL_PEER_CERTIFICATE: Final = 60
E_SSL_PINNEDPUBKEYNOTMATCH: Final = 90
E_SSL_SHUTDOWN_FAILED: Final = 80
E_BAD_DOWNLOAD_RESUME: Final = 36
E_FILE_COULDNT_READ_FILE: Final = 37
E_LDAP_CANNOT_BIND: Final = 38
E_LDAP_SEARCH_FAILED: Final = 39
E_LIBRARY_NOT_FOUND: Final = 40
E_FUNCTION_NOT_FOUND: Final = 41
E_ABORTED_BY_CALLBACK: Final = 42
E_BAD_FUNCTION_ARGUMENT: Final = 43
E_INTERFACE_FAILED: Final = 45
E_TOO_MANY_REDIRECTS: Final = 47
E_UNKNOWN_OPTION: Final = 48
E_UNKNOWN_TELNET_OPTION: Final = 48
E_TELNET_OPTION_SYNTAX: Final = 49
E_GOT_NOTHING: Final = 52
E_SEND_ERROR: Final = 55
E_RECV_ERROR: Final = 56
E_SHARE_IN_USE: Final = 57
E_BAD_CONTENT_ENCODING: Final = 61
E_LDAP_INVALID_URL: Final = 62
E_FILESIZE_EXCEEDED: Final = 63
E_FTP_SSL_FAILED: Final = 64
E_SEND_FAIL_REWIND: Final = 65
E_LOGIN_DENIED: Final = 67
E_PEER_FAILED_VERIFICATION: Final = 60
E_TFTP_NOTFOUND: Final = 68
E_TFTP_PERM: Final = 69
E_TFTP_DISKFULL: Final = 70
E_TFTP_ILLEGAL: Final = 71
E_TFTP_UNKNOWNID: Final = 72
E_TFTP_EXISTS: Final = 73
E_TFTP_NOSUCHUSER: Final = 74
E_CONV_FAILED: Final = 75
E_CONV_REQD: Final = 76
E_REMOTE_FILE_NOT_FOUND: Final = 78
E_SSH: Final = 79
E_FTP_PRET_FAILED: Final = 84
E_RTSP_CSEQ_ERROR: Final = 85
E_RTSP_SESSION_ERROR: Final = 86
E_CHUNK_FAILED: Final = 88
E_FTP_BAD_FILE_LIST: Final = 87
E_FTP_ACCEPT_TIMEOUT: Final = 12
E_NO_CONNECTION_AVAILABLE: Final = 89
E_HTTP2: Final = 16

# PROXYTYPE: CURLPROXY_*
PROXYTYPE_HTTP: Final = 0
PROXYTYPE_HTTP_1_0: Final = 1
PROXYTYPE_SOCKS4: Final = 4
PROXYTYPE_SOCKS4A: Final = 6
PROXYTYPE_SOCKS5: Final = 5
PROXYTYPE_SOCKS5_HOSTNAME: Final = 7

# HTTPAUTH: CURLAUTH_*
HTTPAUTH_ANY: Final = 4294967279
HTTPAUTH_ANYSAFE: Final = 4294967278
HTTPAUTH_BASIC: Final = 1
HTTPAUTH_DIGEST: Final = 2
HTTPAUTH_DIGEST_IE: Final = 16
HTTPAUTH_GSSNEGOTIATE: Final = 4
HTTPAUTH_NEGOTIATE: Final = 4
HTTPAUTH_NTLM: Final = 8
HTTPAUTH_NTLM_WB: Final = 32
HTTPAUTH_NONE: Final = 0
HTTPAUTH_ONLY: Final = 2147483648

# GSSAPI_DELEGATION: CURLGSSAPI_DELEGATION_*
GSSAPI_DELEGATION_FLAG: Final = 2
GSSAPI_DELEGATION_NONE: Final = 0
GSSAPI_DELEGATION_POLICY_FLAG: Final = 1

# Easy options: CURLOPT_*
GSSAPI_DELEGATION: Final[IntOption]
APPEND: Final[IntOption]
COOKIESESSION: Final[IntOption]
DIRLISTONLY: Final[IntOption]
FILE: Final[WriteDataOption]
FTPPORT: Final[ResettableTextOption]
INFILE: Final[ReadDataOption]
INFILESIZE: Final[LargeIntOption]
KEYPASSWD: Final[TextOption]
LOW_SPEED_LIMIT: Final[IntOption]
LOW_SPEED_TIME: Final[IntOption]
PORT: Final[IntOption]
POSTFIELDS: Final[TextOption]
PROXY: Final[ResettableTextOption]
PROXYPASSWORD: Final[ResettableTextOption]
PROXYUSERNAME: Final[ResettableTextOption]
PROXYUSERPWD: Final[ResettableTextOption]
RANGE: Final[ResettableTextOption]
READFUNCTION: Final[ReadCallbackOption]
REFERER: Final[TextOption]
RESUME_FROM: Final[LargeIntOption]
TELNETOPTIONS: Final[ListOption]
TIMEOUT: Final[IntOption]
URL: Final[TextOption]
USE_SSL: Final[IntOption]
USERAGENT: Final[TextOption]
USERPWD: Final[ResettableTextOption]
WRITEFUNCTION: Final[WriteCallbackOption]
OPT_RTSP_CLIENT_CSEQ: Final[IntOption]
OPT_RTSP_REQUEST: Final[IntOption]
OPT_RTSP_SERVER_CSEQ: Final[IntOption]
OPT_RTSP_SESSION_ID: Final[TextOption]
OPT_RTSP_STREAM_URI: Final[TextOption]
OPT_RTSP_TRANSPORT: Final[TextOption]
USERNAME: Final[ResettableTextOption]
PASSWORD: Final[ResettableTextOption]
WRITEDATA: Final[WriteDataOption]
READDATA: Final[ReadDataOption]
PROXYPORT: Final[IntOption]
HTTPPROXYTUNNEL: Final[IntOption]
VERBOSE: Final[IntOption]
HEADER: Final[IntOption]
NOPROGRESS: Final[IntOption]
NOBODY: Final[IntOption]
FAILONERROR: Final[IntOption]
UPLOAD: Final[IntOption]
POST: Final[IntOption]
FTPLISTONLY: Final[IntOption]
FTPAPPEND: Final[IntOption]
NETRC: Final[IntOption]
FOLLOWLOCATION: Final[IntOption]
TRANSFERTEXT: Final[IntOption]
PUT: Final[IntOption]
POSTFIELDSIZE: Final[LargeIntOption]
COOKIE: Final[ResettableTextOption]
HTTPHEADER: Final[ListOption]
PROXYHEADER: Final[ListOption]
HEADEROPT: Final[IntOption]
PATH_AS_IS: Final[IntOption]
PIPEWAIT: Final[IntOption]
HTTPPOST: Final[HttpPostOption]
MIMEPOST: Final[CurlMimeOption]
SSLCERT: Final[TextOption]
SSLCERT_BLOB: Final[BlobOption]
SSLKEY_BLOB: Final[BlobOption]
PROXY_SSLCERT_BLOB: Final[BlobOption]
PROXY_SSLKEY_BLOB: Final[BlobOption]
ISSUERCERT_BLOB: Final[BlobOption]
PROXY_ISSUERCERT_BLOB: Final[BlobOption]
CAINFO_BLOB: Final[BlobOption]
PROXY_CAINFO_BLOB: Final[BlobOption]
SSLCERTPASSWD: Final[TextOption]
CRLF: Final[IntOption]
QUOTE: Final[ListOption]
POSTQUOTE: Final[ListOption]
PREQUOTE: Final[ListOption]
WRITEHEADER: Final[HeaderDataOption]
HEADERFUNCTION: Final[HeaderCallbackOption]
SEEKFUNCTION: Final[SeekCallbackOption]
COOKIEFILE: Final[TextOption]
SSLVERSION: Final[IntOption]
TIMECONDITION: Final[IntOption]
TIMEVALUE: Final[IntOption]
CUSTOMREQUEST: Final[ResettableTextOption]
STDERR: Final[UnsupportedOption]
INTERFACE: Final[TextOption]
KRB4LEVEL: Final[TextOption]
KRBLEVEL: Final[TextOption]
PROGRESSFUNCTION: Final[ProgressCallbackOption]
XFERINFOFUNCTION: Final[XferInfoCallbackOption]
FTP_USE_PRET: Final[IntOption]
LOGIN_OPTIONS: Final[TextOption]
SASL_IR: Final[IntOption]
XOAUTH2_BEARER: Final[TextOption]
SSL_VERIFYPEER: Final[IntOption]
CAPATH: Final[ResettableTextOption]
CAINFO: Final[ResettableTextOption]
OPT_FILETIME: Final[IntOption]
MAXREDIRS: Final[IntOption]
MAXCONNECTS: Final[IntOption]
MAXAGE_CONN: Final[IntOption]
FRESH_CONNECT: Final[IntOption]
FORBID_REUSE: Final[IntOption]
RANDOM_FILE: Final[ResettableTextOption]
EGDSOCKET: Final[ResettableTextOption]
CONNECTTIMEOUT: Final[IntOption]
HTTPGET: Final[IntOption]
SSL_VERIFYHOST: Final[IntOption]
COOKIEJAR: Final[ResettableTextOption]
SSL_CIPHER_LIST: Final[ResettableTextOption]
HTTP_VERSION: Final[IntOption]
FTP_USE_EPSV: Final[IntOption]
SSLCERTTYPE: Final[TextOption]
SSLKEY: Final[TextOption]
SSLKEYTYPE: Final[TextOption]
SSLKEYPASSWD: Final[TextOption]
SSLENGINE: Final[TextOption]
SSLENGINE_DEFAULT: Final[IntOption]
DNS_CACHE_TIMEOUT: Final[IntOption]
DNS_USE_GLOBAL_CACHE: Final[IntOption]
DEBUGFUNCTION: Final[DebugCallbackOption]
BUFFERSIZE: Final[IntOption]
UPLOAD_BUFFERSIZE: Final[IntOption]
NOSIGNAL: Final[IntOption]
SHARE: Final[CurlShareOption]
PROXYTYPE: Final[IntOption]
ENCODING: Final[ResettableTextOption]
ACCEPT_ENCODING: Final[ResettableTextOption]
TRANSFER_ENCODING: Final[IntOption]
HTTP200ALIASES: Final[ListOption]
UNRESTRICTED_AUTH: Final[IntOption]
FTP_USE_EPRT: Final[IntOption]
HTTPAUTH: Final[IntOption]
FTP_CREATE_MISSING_DIRS: Final[IntOption]
PROXYAUTH: Final[IntOption]
FTP_RESPONSE_TIMEOUT: Final[IntOption]
IPRESOLVE: Final[IntOption]
MAXFILESIZE: Final[LargeIntOption]
INFILESIZE_LARGE: Final[LargeIntOption]
RESUME_FROM_LARGE: Final[LargeIntOption]
MAXFILESIZE_LARGE: Final[LargeIntOption]
NETRC_FILE: Final[TextOption]
FTP_SSL: Final[IntOption]
POSTFIELDSIZE_LARGE: Final[LargeIntOption]
TCP_NODELAY: Final[IntOption]
FTPSSLAUTH: Final[IntOption]
IOCTLFUNCTION: Final[IoctlCallbackOption]
OPENSOCKETFUNCTION: Final[OpenSocketCallbackOption]
CLOSESOCKETFUNCTION: Final[CloseSocketCallbackOption]
SOCKOPTFUNCTION: Final[SockOptCallbackOption]
FTP_ACCOUNT: Final[UnsupportedOption]
IGNORE_CONTENT_LENGTH: Final[IntOption]
COOKIELIST: Final[TextOption]
OPT_COOKIELIST: Final[TextOption]
FTP_SKIP_PASV_IP: Final[IntOption]
FTP_FILEMETHOD: Final[IntOption]
CONNECT_ONLY: Final[IntOption]
LOCALPORT: Final[IntOption]
LOCALPORTRANGE: Final[IntOption]
FTP_ALTERNATIVE_TO_USER: Final[TextOption]
MAX_SEND_SPEED_LARGE: Final[LargeIntOption]
MAX_RECV_SPEED_LARGE: Final[LargeIntOption]
SSL_SESSIONID_CACHE: Final[IntOption]
SSL_VERIFYSTATUS: Final[IntOption]
SSH_AUTH_TYPES: Final[IntOption]
SSH_PUBLIC_KEYFILE: Final[TextOption]
SSH_PRIVATE_KEYFILE: Final[TextOption]
SSH_KNOWNHOSTS: Final[TextOption]
SSH_KEYFUNCTION: Final[SshKeyCallbackOption]
FTP_SSL_CCC: Final[IntOption]
TIMEOUT_MS: Final[IntOption]
CONNECTTIMEOUT_MS: Final[IntOption]
ACCEPTTIMEOUT_MS: Final[IntOption]
EXPECT_100_TIMEOUT_MS: Final[IntOption]
TCP_KEEPALIVE: Final[IntOption]
TCP_KEEPIDLE: Final[IntOption]
TCP_KEEPINTVL: Final[IntOption]
HTTP_TRANSFER_DECODING: Final[IntOption]
HTTP_CONTENT_DECODING: Final[IntOption]
NEW_FILE_PERMS: Final[IntOption]
NEW_DIRECTORY_PERMS: Final[IntOption]
POST301: Final[IntOption]
PROXY_TRANSFER_MODE: Final[IntOption]
SERVICE_NAME: Final[ResettableTextOption]
PROXY_SERVICE_NAME: Final[ResettableTextOption]
PROXY_CAPATH: Final[ResettableTextOption]
PROXY_CAINFO: Final[ResettableTextOption]
PROXY_CRLFILE: Final[TextOption]
PRE_PROXY: Final[ResettableTextOption]
PROXY_SSLCERT: Final[ResettableTextOption]
PROXY_SSLCERTTYPE: Final[ResettableTextOption]
PROXY_SSLKEY: Final[ResettableTextOption]
PROXY_SSLKEYTYPE: Final[ResettableTextOption]
PROXY_KEYPASSWD: Final[TextOption]
PROXY_SSL_VERIFYPEER: Final[IntOption]
PROXY_SSL_VERIFYHOST: Final[IntOption]
PROXY_PINNEDPUBLICKEY: Final[TextOption]
PROXY_SSLVERSION: Final[IntOption]
PROXY_SSL_CIPHER_LIST: Final[ResettableTextOption]
PROXY_SSL_OPTIONS: Final[IntOption]
PROXY_TLSAUTH_TYPE: Final[TextOption]
PROXY_TLSAUTH_USERNAME: Final[TextOption]
PROXY_TLSAUTH_PASSWORD: Final[TextOption]
PROXY_ISSUERCERT: Final[TextOption]
REQUEST_TARGET: Final[TextOption]
COPYPOSTFIELDS: Final[TextOption]
SSH_HOST_PUBLIC_KEY_MD5: Final[TextOption]
AUTOREFERER: Final[IntOption]
CRLFILE: Final[TextOption]
ISSUERCERT: Final[TextOption]
ADDRESS_SCOPE: Final[IntOption]
RESOLVE: Final[ListOption]
OPT_CERTINFO: Final[ResettableIntOption]
POSTREDIR: Final[IntOption]
NOPROXY: Final[TextOption]
PROTOCOLS: Final[IntOption]
REDIR_PROTOCOLS: Final[IntOption]
TFTP_BLKSIZE: Final[IntOption]
SOCKS5_GSSAPI_SERVICE: Final[TextOption]
SOCKS5_GSSAPI_NEC: Final[IntOption]
MAIL_FROM: Final[TextOption]
MAIL_RCPT: Final[ListOption]
MAIL_AUTH: Final[TextOption]
PINNEDPUBLICKEY: Final[TextOption]
WILDCARDMATCH: Final[IntOption]
UNIX_SOCKET_PATH: Final[TextOption]
SSL_ENABLE_ALPN: Final[IntOption]
SSL_ENABLE_NPN: Final[IntOption]
SSL_FALSESTART: Final[IntOption]
SSL_OPTIONS: Final[IntOption]
TLSAUTH_TYPE: Final[TextOption]
TLSAUTH_USERNAME: Final[TextOption]
TLSAUTH_PASSWORD: Final[TextOption]
DEFAULT_PROTOCOL: Final[TextOption]
TLS13_CIPHERS: Final[TextOption]
PROXY_TLS13_CIPHERS: Final[TextOption]
DOH_URL: Final[TextOption]
HTTP09_ALLOWED: Final[IntOption]
AWS_SIGV4: Final[TextOption]
MAXLIFETIME_CONN: Final[IntOption]
PREREQFUNCTION: Final[PrereqCallbackOption]
WS_OPTIONS: Final[IntOption]
FNMATCH_FUNCTION: Final[FnmatchCallbackOption]
FNMATCH_DATA: Final[UnsupportedOption]
RESOLVER_START_FUNCTION: Final[ResolverStartCallbackOption]
RESOLVER_START_DATA: Final[UnsupportedOption]
TRAILERFUNCTION: Final[TrailerCallbackOption]
TRAILERDATA: Final[UnsupportedOption]
HSTS: Final[ResettableTextOption]
HSTS_CTRL: Final[IntOption]
HSTSREADFUNCTION: Final[HstsReadCallbackOption]
HSTSREADDATA: Final[UnsupportedOption]
HSTSWRITEFUNCTION: Final[HstsWriteCallbackOption]
HSTSWRITEDATA: Final[UnsupportedOption]
TCP_FASTOPEN: Final[IntOption]
HAPROXYPROTOCOL: Final[IntOption]
HAPROXY_CLIENT_IP: Final[TextOption]
ECH: Final[TextOption]
DNS_SERVERS: Final[TextOption]
CONNECT_TO: Final[ListOption]
SUPPRESS_CONNECT_HEADERS: Final[IntOption]

# FTPSSL: CURLFTPSSL_*
FTPSSL_NONE: Final = 0
FTPSSL_TRY: Final = 1
FTPSSL_CONTROL: Final = 2
FTPSSL_ALL: Final = 3

# FTPAUTH: CURLFTPAUTH_*
FTPAUTH_DEFAULT: Final = 0
FTPAUTH_SSL: Final = 1
FTPAUTH_TLS: Final = 2

# FORM: CURLFORM_*
FORM_BUFFER: Final = 11
FORM_BUFFERPTR: Final = 12
FORM_CONTENTS: Final = 4
FORM_FILE: Final = 10
FORM_CONTENTTYPE: Final = 14
FORM_FILENAME: Final = 16

# FTPMETHOD: CURLFTPMETHOD_*
FTPMETHOD_DEFAULT: Final = 0
FTPMETHOD_MULTICWD: Final = 1
FTPMETHOD_NOCWD: Final = 2
FTPMETHOD_SINGLECWD: Final = 3

# PROTO: CURLPROTO_*
PROTO_HTTP: Final = 1
PROTO_HTTPS: Final = 2
PROTO_FTP: Final = 4
PROTO_FTPS: Final = 8
PROTO_SCP: Final = 16
PROTO_SFTP: Final = 32
PROTO_TELNET: Final = 64
PROTO_LDAP: Final = 128
PROTO_LDAPS: Final = 256
PROTO_DICT: Final = 512
PROTO_FILE: Final = 1024
PROTO_TFTP: Final = 2048
PROTO_IMAP: Final = 4096
PROTO_IMAPS: Final = 8192
PROTO_POP3: Final = 16384
PROTO_POP3S: Final = 32768
PROTO_SMTP: Final = 65536
PROTO_SMTPS: Final = 131072
PROTO_RTSP: Final = 262144
PROTO_RTMP: Final = 524288
PROTO_RTMPT: Final = 1048576
PROTO_RTMPE: Final = 2097152
PROTO_RTMPTE: Final = 4194304
PROTO_RTMPS: Final = 8388608
PROTO_RTMPTS: Final = 16777216
PROTO_GOPHER: Final = 33554432
PROTO_SMB: Final = 67108864
PROTO_SMBS: Final = 134217728
PROTO_ALL: Final = 4294967295

# SSLOPT: CURLSSLOPT_*
SSLOPT_ALLOW_BEAST: Final = 1
SSLOPT_NO_REVOKE: Final = 2

# PREREQFUNC: CURL_PREREQFUNC_*
PREREQFUNC_OK: Final = 0
PREREQFUNC_ABORT: Final = 1

# WS: CURLWS_*
WS_RAW_MODE: Final = 1
WS_NOAUTOPONG: Final = 2
WS_TEXT: Final = 1
WS_BINARY: Final = 2
WS_CONT: Final = 4
WS_CLOSE: Final = 8
WS_PING: Final = 16
WS_PONG: Final = 64
WS_OFFSET: Final = 32

# FNMATCHFUNC: CURL_FNMATCHFUNC_*
FNMATCHFUNC_MATCH: Final = 0
FNMATCHFUNC_NOMATCH: Final = 1
FNMATCHFUNC_FAIL: Final = 2

# TRAILERFUNC: CURL_TRAILERFUNC_*
TRAILERFUNC_OK: Final = 0
TRAILERFUNC_ABORT: Final = 1

# CURLHSTS: CURLHSTS_*
CURLHSTS_ENABLE: Final = 1
CURLHSTS_READONLYFILE: Final = 2

# CURLSTS: CURLSTS_*
CURLSTS_OK: Final = 0
CURLSTS_DONE: Final = 1
CURLSTS_FAIL: Final = 2

# M: CURLMOPT_*
M_TIMERFUNCTION: Final[MultiTimerCallbackOption]
M_SOCKETFUNCTION: Final[MultiSocketCallbackOption]
M_PIPELINING: Final[MultiIntOption]
M_MAXCONNECTS: Final[MultiIntOption]
M_MAX_HOST_CONNECTIONS: Final[MultiIntOption]
M_MAX_TOTAL_CONNECTIONS: Final[MultiIntOption]
M_MAX_PIPELINE_LENGTH: Final[MultiIntOption]
M_CONTENT_LENGTH_PENALTY_SIZE: Final[MultiIntOption]
M_CHUNK_LENGTH_PENALTY_SIZE: Final[MultiIntOption]
M_PIPELINING_SITE_BL: Final[MultiListOption]
M_PIPELINING_SERVER_BL: Final[MultiListOption]
M_MAX_CONCURRENT_STREAMS: Final[MultiIntOption]
M_NOTIFYFUNCTION: Final[MultiNotifyCallbackOption]

# M_NOTIFY: CURLMNOTIFY_*
M_NOTIFY_INFO_READ: Final = 0
M_NOTIFY_EASY_DONE: Final = 1

# PIPE: CURLPIPE_*
PIPE_NOTHING: Final = 0
PIPE_HTTP1: Final = 1
PIPE_MULTIPLEX: Final = 2

# IPRESOLVE: CURL_IPRESOLVE_*
IPRESOLVE_WHATEVER: Final = 0
IPRESOLVE_V4: Final = 1
IPRESOLVE_V6: Final = 2

# CURL_HTTP_VERSION: CURL_HTTP_VERSION_*
CURL_HTTP_VERSION_NONE: Final = 0
CURL_HTTP_VERSION_1_0: Final = 1
CURL_HTTP_VERSION_1_1: Final = 2
CURL_HTTP_VERSION_2_0: Final = 3
CURL_HTTP_VERSION_2: Final = 3
CURL_HTTP_VERSION_2TLS: Final = 4
CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE: Final = 5
CURL_HTTP_VERSION_3: Final = 30
CURL_HTTP_VERSION_3ONLY: Final = 31
CURL_HTTP_VERSION_LAST: Final = 32

# NETRC: CURL_NETRC_*
NETRC_OPTIONAL: Final = 1
NETRC_IGNORED: Final = 0
NETRC_REQUIRED: Final = 2

# SSLVERSION: CURL_SSLVERSION_*
SSLVERSION_DEFAULT: Final = 0
SSLVERSION_SSLv2: Final = 2
SSLVERSION_SSLv3: Final = 3
SSLVERSION_TLSv1: Final = 1
SSLVERSION_TLSv1_0: Final = 4
SSLVERSION_TLSv1_1: Final = 5
SSLVERSION_TLSv1_2: Final = 6
SSLVERSION_TLSv1_3: Final = 7
SSLVERSION_MAX_DEFAULT: Final = 65536
SSLVERSION_MAX_TLSv1_0: Final = 262144
SSLVERSION_MAX_TLSv1_1: Final = 327680
SSLVERSION_MAX_TLSv1_2: Final = 393216
SSLVERSION_MAX_TLSv1_3: Final = 458752

# TIMECONDITION: CURL_TIMECOND_*
TIMECONDITION_NONE: Final = 0
TIMECONDITION_IFMODSINCE: Final = 1
TIMECONDITION_IFUNMODSINCE: Final = 2
TIMECONDITION_LASTMOD: Final = 3

# SSH_AUTH: CURLSSH_AUTH_*
SSH_AUTH_ANY: Final = 4294967295
SSH_AUTH_NONE: Final = 0
SSH_AUTH_PUBLICKEY: Final = 1
SSH_AUTH_PASSWORD: Final = 2
SSH_AUTH_HOST: Final = 4
SSH_AUTH_KEYBOARD: Final = 8
SSH_AUTH_DEFAULT: Final = 4294967295
SSH_AUTH_AGENT: Final = 16

# HEADER: CURLHEADER_*
HEADER_UNIFIED: Final = 0
HEADER_SEPARATE: Final = 1

# SOCKOPT: CURL_SOCKOPT_*
SOCKOPT_ALREADY_CONNECTED: Final = 2
SOCKOPT_ERROR: Final = 1
SOCKOPT_OK: Final = 0

# KHTYPE: CURLKHTYPE_*
KHTYPE_UNKNOWN: Final = 0
KHTYPE_RSA1: Final = 1
KHTYPE_RSA: Final = 2
KHTYPE_DSS: Final = 3

# KHMATCH: CURLKHMATCH_*
KHMATCH_OK: Final = 0
KHMATCH_MISMATCH: Final = 1
KHMATCH_MISSING: Final = 2

# KHSTAT: CURLKHSTAT_*
KHSTAT_FINE_ADD_TO_FILE: Final = 0
KHSTAT_FINE: Final = 1
KHSTAT_REJECT: Final = 2
KHSTAT_DEFER: Final = 3

# SOCKTYPE: CURLSOCKTYPE_*
SOCKTYPE_ACCEPT: Final = 1
SOCKTYPE_IPCXN: Final = 0

# USESSL: CURLUSESSL_*
USESSL_NONE: Final = 0
USESSL_TRY: Final = 1
USESSL_CONTROL: Final = 2
USESSL_ALL: Final = 3

# Info codes: CURLINFO_*
EFFECTIVE_URL: Final[TextInfo]
EFFECTIVE_METHOD: Final[TextInfo]
HTTP_CODE: Final[IntInfo]
RESPONSE_CODE: Final[IntInfo]
TOTAL_TIME: Final[FloatInfo]
NAMELOOKUP_TIME: Final[FloatInfo]
CONNECT_TIME: Final[FloatInfo]
APPCONNECT_TIME: Final[FloatInfo]
PRETRANSFER_TIME: Final[FloatInfo]
SIZE_UPLOAD: Final[FloatInfo]
SIZE_DOWNLOAD: Final[FloatInfo]
SPEED_DOWNLOAD: Final[FloatInfo]
SPEED_UPLOAD: Final[FloatInfo]
HEADER_SIZE: Final[IntInfo]
REQUEST_SIZE: Final[IntInfo]
SSL_VERIFYRESULT: Final[IntInfo]
INFO_FILETIME: Final[IntInfo]
CONTENT_LENGTH_DOWNLOAD: Final[FloatInfo]
CONTENT_LENGTH_UPLOAD: Final[FloatInfo]
STARTTRANSFER_TIME: Final[FloatInfo]
CONTENT_TYPE: Final[TextInfo]
REDIRECT_TIME: Final[FloatInfo]
REDIRECT_COUNT: Final[IntInfo]
REDIRECT_URL: Final[TextInfo]
PRIMARY_IP: Final[TextInfo]
PRIMARY_PORT: Final[IntInfo]
LOCAL_IP: Final[TextInfo]
LOCAL_PORT: Final[IntInfo]
HTTP_CONNECTCODE: Final[IntInfo]
HTTPAUTH_AVAIL: Final[IntInfo]
PROXYAUTH_AVAIL: Final[IntInfo]
OS_ERRNO: Final[IntInfo]
NUM_CONNECTS: Final[IntInfo]
SSL_ENGINES: Final[TextListInfo]
INFO_COOKIELIST: Final[TextListInfo]
LASTSOCKET: Final[IntInfo]
ACTIVESOCKET: Final[IntInfo]
FTP_ENTRY_PATH: Final[TextInfo]
INFO_CERTINFO: Final[CertChainInfo]
CONDITION_UNMET: Final[IntInfo]
CONTENT_LENGTH_DOWNLOAD_T: Final[IntInfo]
CONTENT_LENGTH_UPLOAD_T: Final[IntInfo]
SIZE_DOWNLOAD_T: Final[IntInfo]
SIZE_UPLOAD_T: Final[IntInfo]
SPEED_DOWNLOAD_T: Final[IntInfo]
SPEED_UPLOAD_T: Final[IntInfo]
FILETIME_T: Final[IntInfo]
APPCONNECT_TIME_T: Final[IntInfo]
CONNECT_TIME_T: Final[IntInfo]
NAMELOOKUP_TIME_T: Final[IntInfo]
PRETRANSFER_TIME_T: Final[IntInfo]
REDIRECT_TIME_T: Final[IntInfo]
STARTTRANSFER_TIME_T: Final[IntInfo]
TOTAL_TIME_T: Final[IntInfo]
QUEUE_TIME_T: Final[IntInfo]
POSTTRANSFER_TIME_T: Final[IntInfo]
EARLYDATA_SENT_T: Final[IntInfo]
INFO_RTSP_CLIENT_CSEQ: Final[IntInfo]
INFO_RTSP_CSEQ_RECV: Final[IntInfo]
INFO_RTSP_SERVER_CSEQ: Final[IntInfo]
INFO_RTSP_SESSION_ID: Final[TextInfo]
INFO_HTTP_VERSION: Final[IntInfo]
PROXY_SSL_VERIFYRESULT: Final[IntInfo]
RETRY_AFTER: Final[IntInfo]
INFO_REFERER: Final[TextInfo]
XFER_ID: Final[IntInfo]
CONN_ID: Final[IntInfo]
USED_PROXY: Final[IntInfo]

# RTSPREQ: CURL_RTSPREQ_*
RTSPREQ_NONE: Final = 0
RTSPREQ_OPTIONS: Final = 1
RTSPREQ_DESCRIBE: Final = 2
RTSPREQ_ANNOUNCE: Final = 3
RTSPREQ_SETUP: Final = 4
RTSPREQ_PLAY: Final = 5
RTSPREQ_PAUSE: Final = 6
RTSPREQ_TEARDOWN: Final = 7
RTSPREQ_GET_PARAMETER: Final = 8
RTSPREQ_SET_PARAMETER: Final = 9
RTSPREQ_RECORD: Final = 10
RTSPREQ_RECEIVE: Final = 11
RTSPREQ_LAST: Final = 12

# PAUSE: CURLPAUSE_*
PAUSE_RECV: Final = 1
PAUSE_SEND: Final = 4
PAUSE_ALL: Final = 5
PAUSE_CONT: Final = 0

# SEEKFUNC: CURL_SEEKFUNC_*
SEEKFUNC_OK: Final = 0
SEEKFUNC_FAIL: Final = 1
SEEKFUNC_CANTSEEK: Final = 2

# REDIR_POST: CURL_REDIR_POST_*
REDIR_POST_301: Final = 1
REDIR_POST_302: Final = 2
REDIR_POST_303: Final = 4
REDIR_POST_ALL: Final = 7

# GLOBAL: CURL_GLOBAL_*
GLOBAL_SSL: Final = 1
GLOBAL_WIN32: Final = 2
GLOBAL_ALL: Final = 3
GLOBAL_NOTHING: Final = 0
GLOBAL_DEFAULT: Final = 3
GLOBAL_ACK_EINTR: Final = 4

# CSELECT: CURL_CSELECT_*
CSELECT_IN: Final = 1
CSELECT_OUT: Final = 2
CSELECT_ERR: Final = 4

# SOCKET_TIMEOUT: CURL_SOCKET_TIMEOUT*
SOCKET_TIMEOUT: Final = -1

# POLL: CURL_POLL_*
POLL_NONE: Final = 0
POLL_IN: Final = 1
POLL_OUT: Final = 2
POLL_INOUT: Final = 3
POLL_REMOVE: Final = 4

# VERSION: CURL_VERSION_*
VERSION_IPV6: Final = 1
VERSION_KERBEROS4: Final = 2
VERSION_KERBEROS5: Final = 262144
VERSION_SSL: Final = 4
VERSION_LIBZ: Final = 8
VERSION_NTLM: Final = 16
VERSION_GSSNEGOTIATE: Final = 32
VERSION_DEBUG: Final = 64
VERSION_CURLDEBUG: Final = 8192
VERSION_ASYNCHDNS: Final = 128
VERSION_SPNEGO: Final = 256
VERSION_LARGEFILE: Final = 512
VERSION_IDN: Final = 1024
VERSION_SSPI: Final = 2048
VERSION_GSSAPI: Final = 131072
VERSION_CONV: Final = 4096
VERSION_TLSAUTH_SRP: Final = 16384
VERSION_NTLM_WB: Final = 32768
VERSION_HTTP2: Final = 65536
VERSION_UNIX_SOCKETS: Final = 524288
VERSION_PSL: Final = 1048576
CURL_VERSION_HTTPS_PROXY: Final = 2097152
VERSION_HTTPS_PROXY: Final = 2097152
CURL_VERSION_MULTI_SSL: Final = 4194304
VERSION_MULTI_SSL: Final = 4194304
CURL_VERSION_BROTLI: Final = 8388608
VERSION_BROTLI: Final = 8388608
CURL_VERSION_ALTSVC: Final = 16777216
VERSION_ALTSVC: Final = 16777216
CURL_VERSION_HTTP3: Final = 33554432
VERSION_HTTP3: Final = 33554432
CURL_VERSION_UNICODE: Final = 134217728
CURL_VERSION_ZSTD: Final = 67108864
VERSION_UNICODE: Final = 134217728
VERSION_ZSTD: Final = 67108864
CURL_VERSION_HSTS: Final = 268435456
VERSION_HSTS: Final = 268435456
CURL_VERSION_GSASL: Final = 536870912
VERSION_GSASL: Final = 536870912

# E_MULTI: CURLM_*
E_CALL_MULTI_PERFORM: Final = -1
E_MULTI_CALL_MULTI_PERFORM: Final = -1
E_MULTI_OK: Final = 0
E_MULTI_BAD_HANDLE: Final = 1
E_MULTI_BAD_EASY_HANDLE: Final = 2
E_MULTI_BAD_SOCKET: Final = 5
E_MULTI_CALL_MULTI_SOCKET: Final = -1
E_MULTI_OUT_OF_MEMORY: Final = 3
E_MULTI_INTERNAL_ERROR: Final = 4
E_MULTI_UNKNOWN_OPTION: Final = 6
E_MULTI_ADDED_ALREADY: Final = 7

# SH: CURLSHOPT_*
SH_SHARE: Final[ShareLockOption]
SH_UNSHARE: Final[ShareLockOption]

# LOCK_DATA: CURL_LOCK_DATA_*
LOCK_DATA_COOKIE: Final = 2
LOCK_DATA_DNS: Final = 3
LOCK_DATA_SSL_SESSION: Final = 4
LOCK_DATA_CONNECT: Final = 5
LOCK_DATA_PSL: Final = 6
# END generated: constants
