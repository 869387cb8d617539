"""-w/--write-out: curl's variables, filled from the finished transfer."""

import json
import re
import urllib.parse
from collections.abc import Callable
from typing import Any

import tovrel
from tovrel.typing import Info, IntInfo

TIMES: dict[str, IntInfo] = {
    "time_appconnect": tovrel.APPCONNECT_TIME_T, "time_connect": tovrel.CONNECT_TIME_T,
    "time_namelookup": tovrel.NAMELOOKUP_TIME_T, "time_posttransfer": tovrel.POSTTRANSFER_TIME_T,
    "time_pretransfer": tovrel.PRETRANSFER_TIME_T, "time_queue": tovrel.QUEUE_TIME_T,
    "time_redirect": tovrel.REDIRECT_TIME_T, "time_starttransfer": tovrel.STARTTRANSFER_TIME_T,
    "time_total": tovrel.TOTAL_TIME_T,
}

INFOS: dict[str, Info[Any, Any]] = {
    "content_type": tovrel.CONTENT_TYPE, "ftp_entry_path": tovrel.FTP_ENTRY_PATH,
    "http_code": tovrel.RESPONSE_CODE, "http_connect": tovrel.HTTP_CONNECTCODE,
    "local_ip": tovrel.LOCAL_IP, "local_port": tovrel.LOCAL_PORT, "method": tovrel.EFFECTIVE_METHOD,
    "num_connects": tovrel.NUM_CONNECTS, "num_redirects": tovrel.REDIRECT_COUNT,
    "redirect_url": tovrel.REDIRECT_URL, "remote_ip": tovrel.PRIMARY_IP, "remote_port": tovrel.PRIMARY_PORT,
    "response_code": tovrel.RESPONSE_CODE, "size_download": tovrel.SIZE_DOWNLOAD_T,
    "size_header": tovrel.HEADER_SIZE, "size_request": tovrel.REQUEST_SIZE,
    "size_upload": tovrel.SIZE_UPLOAD_T, "speed_download": tovrel.SPEED_DOWNLOAD_T,
    "speed_upload": tovrel.SPEED_UPLOAD_T, "ssl_verify_result": tovrel.SSL_VERIFYRESULT,
    "tls_earlydata": tovrel.EARLYDATA_SENT_T, "url_effective": tovrel.EFFECTIVE_URL,
    "referer": tovrel.INFO_REFERER, "proxy_used": tovrel.USED_PROXY,
    "proxy_ssl_verify_result": tovrel.PROXY_SSL_VERIFYRESULT, "conn_id": tovrel.CONN_ID, "xfer_id": tovrel.XFER_ID,
}

HTTP_VERSIONS = {tovrel.CURL_HTTP_VERSION_1_0: "1.0", tovrel.CURL_HTTP_VERSION_1_1: "1.1",
                 tovrel.CURL_HTTP_VERSION_2_0: "2", tovrel.CURL_HTTP_VERSION_3: "3"}

DEFAULT_PORTS = {"http": 80, "https": 443, "ftp": 21, "ftps": 990, "ws": 80, "wss": 443, "sftp": 22,
                 "scp": 22, "smtp": 25, "smtps": 465, "imap": 143, "imaps": 993, "pop3": 110,
                 "pop3s": 995, "ldap": 389, "ldaps": 636, "dict": 2628, "gopher": 70, "gophers": 70,
                 "mqtt": 1883, "rtsp": 554, "telnet": 23, "tftp": 69}

# The keys of %{json}, in curl's order (curl_version comes last).
JSON_KEYS = (
    "certs conn_id content_type errormsg exitcode filename_effective ftp_entry_path http_code "
    "http_connect http_version local_ip local_port method num_certs num_connects num_headers "
    "num_redirects num_retries proxy_ssl_verify_result proxy_used redirect_url referer remote_ip "
    "remote_port response_code scheme size_delivered size_download size_header size_request "
    "size_upload speed_download speed_upload ssl_verify_result time_appconnect time_connect "
    "time_namelookup time_posttransfer time_pretransfer time_queue time_redirect time_starttransfer "
    "time_total tls_earlydata url url.fragment url.host url.options url.password url.path url.port "
    "url.query url.scheme url.user url.zoneid url_effective urle.fragment urle.host urle.options "
    "urle.password urle.path urle.port urle.query urle.scheme urle.user urle.zoneid urlnum xfer_id"
).split()

URL_PARTS = ("fragment", "host", "options", "password", "path", "port", "query", "scheme", "user", "zoneid")


class Time(float):
    """A duration in seconds, written with six decimals."""


def url_parts(url: str | None) -> dict[str, Any]:
    parts: dict[str, Any] = dict.fromkeys(URL_PARTS)
    if not url:
        return parts
    split = urllib.parse.urlsplit(url)
    parts["scheme"] = split.scheme or None
    parts["host"] = split.hostname
    parts["user"] = split.username
    parts["password"] = split.password
    try:
        port = split.port
    except ValueError:
        port = None
    port = port if port is not None else DEFAULT_PORTS.get(split.scheme)
    parts["port"] = str(port) if port is not None else None
    parts["path"] = split.path or "/"
    parts["query"] = split.query or None
    parts["fragment"] = split.fragment or None
    return parts


def collect(c: tovrel.Curl, facts: dict[str, Any]) -> dict[str, Any]:
    """Every variable's value; `facts` brings what the command line itself
    knows (exitcode, errormsg, url, urlnum, num_headers and the like)."""
    values: dict[str, Any] = {"certs": "", "num_certs": 0}
    for name, info in INFOS.items():
        values[name] = c.getinfo(info)
    for name, info in TIMES.items():
        values[name] = Time(c.getinfo(info) / 1e6)
    values["http_version"] = HTTP_VERSIONS.get(c.getinfo(tovrel.INFO_HTTP_VERSION), "0")
    values.update(facts)
    for prefix, url in (("url", values["url"]), ("urle", values["url_effective"])):
        for part, value in url_parts(url).items():
            values[f"{prefix}.{part}"] = value
    values["scheme"] = values["urle.scheme"]
    values["curl_version"] = tovrel.version.split(" ", 1)[1]
    return values


def plain(name: str, value: Any) -> str:
    if name in ("http_code", "response_code", "http_connect"):
        return f"{value:03d}"
    if isinstance(value, Time):
        return f"{value:.6f}"
    return "" if value is None else str(value)


def as_json(values: dict[str, Any]) -> str:
    def item(value: Any) -> str:
        if isinstance(value, Time):
            return f"{value:.6f}"
        return json.dumps(value, ensure_ascii=False)

    keys = [*JSON_KEYS, "curl_version"]
    return "{" + ",".join(f"{json.dumps(k)}:{item(values.get(k))}" for k in keys) + "}"


TOKEN = re.compile(r"%%|%\{([^}]*)\}|%header\{([^}]*)\}|\\[rnt]")


def render(template: str, values: dict[str, Any], header: Callable[[str], str | None], failed: bool,
           warn: Callable[[str], None]) -> list[tuple[str, str]]:
    """The text to print as (stream, text) pieces, "stdout" or "stderr"."""
    pieces: list[tuple[str, str]] = []
    stream = "stdout"
    position = 0
    for match in TOKEN.finditer(template):
        pieces.append((stream, template[position:match.start()]))
        position = match.end()
        token, name, header_name = match[0], match[1], match[2]
        if token == "%%":
            pieces.append((stream, "%"))
        elif token.startswith("\\"):
            pieces.append((stream, {"\\r": "\r", "\\n": "\n", "\\t": "\t"}[token]))
        elif header_name is not None:
            pieces.append((stream, header(header_name) or ""))
        elif name in ("stdout", "stderr"):
            stream = name
        elif name == "onerror":
            if not failed:
                return pieces
        elif name == "json":
            pieces.append((stream, as_json(values)))
        elif name in values:
            pieces.append((stream, plain(name, values[name])))
        else:
            warn(f"unknown --write-out variable: '{name}'")
    pieces.append((stream, template[position:]))
    return [piece for piece in pieces if piece[1]]
