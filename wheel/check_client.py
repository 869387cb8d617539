"""What a user does with the installed wheel, run by wheel/check.py with the
venv's interpreter from a folder outside any checkout.

    python -P check_client.py SERVERS.json           the transfers
    python -P check_client.py SERVERS.json --default ok|refused
                                                     HTTPS with no CA option

SERVERS.json names the loopback servers and the throwaway CA's file.  Every
check prints one line; the first failure raises.
"""

import http.client
import importlib
import importlib.metadata
import io
import json
import sys

import tovrel

FEATURES = {"SSL": tovrel.VERSION_SSL, "HTTP2": tovrel.VERSION_HTTP2, "libz": tovrel.VERSION_LIBZ,
            "brotli": tovrel.VERSION_BROTLI, "zstd": tovrel.VERSION_ZSTD}


def report(check, detail=""):
    print(f"  ok  {check}{': ' + detail if detail else ''}", flush=True)


def get(url, **options):
    """Perform a GET with ``options`` (option name: value); the Curl object
    after the transfer and the body."""
    body = io.BytesIO()
    c = tovrel.Curl()
    c.setopt(tovrel.URL, url)
    c.setopt(tovrel.WRITEDATA, body)
    c.setopt(tovrel.TIMEOUT, 60)
    for name, value in options.items():
        if name == "ca_certs":
            c.set_ca_certs(value)
        else:
            c.setopt(getattr(tovrel, name), value)
    c.perform()
    return c, body.getvalue()


def expect_ok(c, body, expected):
    code = c.getinfo(tovrel.RESPONSE_CODE)
    assert (code, body) == (200, expected), (code, body[:200])


def check_the_package():
    info = tovrel.version_info()
    version, features, ssl_version = info[1], info[4], info[5]
    assert tovrel.__file__.startswith(sys.prefix), tovrel.__file__
    assert version == "8.21.0", version
    assert ssl_version.startswith("OpenSSL/3."), ssl_version
    missing = [name for name, bit in FEATURES.items() if not features & bit]
    assert not missing, f"libcurl lacks {missing}"
    report("version_info", f"libcurl {version}, {ssl_version}, libz {info[7]}; " + ", ".join(FEATURES))
    report("tovrel.version", tovrel.version)
    # every module the wheel installed imports here, without the checkout
    modules = sorted(str(f.with_suffix("")).replace("/", ".").removesuffix(".__init__")
                     for f in importlib.metadata.files("tovrel") if f.suffix == ".py" and f.name != "__main__.py")
    for module in modules:
        importlib.import_module(module)
    report("modules import", ", ".join(modules))


def check_transfers(servers):
    with open(servers["ca_file"], "rb") as f:
        ca_pem = f.read()
    http_url, https_url, h2_base = servers["http"], servers["https"], servers["h2"]
    expected = servers["text"].encode()

    expect_ok(*get(http_url + "/text?value=" + servers["text"]), expected)
    report("HTTP GET", http_url)
    expect_ok(*get(https_url + "/text?value=" + servers["text"], ca_certs=ca_pem), expected)
    report("HTTPS GET verified with set_ca_certs", https_url)
    expect_ok(*get(https_url + "/text?value=" + servers["text"], CAINFO=servers["ca_file"]), expected)
    report("HTTPS GET verified with CAINFO", https_url)

    c, body = get(h2_base + "/h2.txt", ca_certs=ca_pem)
    expect_ok(c, body, servers["h2_body"].encode())
    assert c.getinfo(tovrel.INFO_HTTP_VERSION) == tovrel.CURL_HTTP_VERSION_2_0
    report("HTTP/2 over TLS", h2_base)

    for coding in ("gzip", "deflate", "br", "zstd"):
        headers = []
        c, body = get(http_url + "/compressed/" + coding, ACCEPT_ENCODING="", HEADERFUNCTION=headers.append)
        expect_ok(c, body, servers["compressed"].encode())
        assert f"content-encoding: {coding}\r\n".encode() in b"".join(headers).lower()
    report("compressed responses decoded with ACCEPT_ENCODING", "gzip, deflate, br, zstd")


def check_ssl_module(servers):
    """The interpreter's own OpenSSL, in the process where tovrel's has
    worked, still talks TLS."""
    import ssl

    context = ssl.create_default_context(cafile=servers["ca_file"])
    host, port = servers["https"].removeprefix("https://").rsplit(":", 1)
    connection = http.client.HTTPSConnection(host, int(port), context=context, timeout=60)
    connection.request("GET", "/text?value=" + servers["text"])
    response = connection.getresponse()
    assert (response.status, response.read()) == (200, servers["text"].encode())
    connection.close()
    report("import ssl: HTTPS from the interpreter's OpenSSL", f"{ssl.OPENSSL_VERSION} beside "
           f"tovrel's {tovrel.version_info()[5]}")


def check_default_trust(servers, expected):
    """HTTPS with no CA option: verified by the system's CA store, which the
    module found when it loaded."""
    url = servers["https"] + "/text?value=" + servers["text"]
    try:
        c, body = get(url)
    except tovrel.error as e:
        code = e.args[0]
        assert expected == "refused" and code == tovrel.E_PEER_FAILED_VERIFICATION, e
        report("HTTPS refused without a trusted CA", e.args[1])
        return
    assert expected == "ok", "the peer was trusted with no CA in the system's store"
    expect_ok(c, body, servers["text"].encode())
    # a copy keeps the setting, and a reset handle gets it again
    copy = c.duphandle()
    c.reset()
    c.setopt(tovrel.URL, url)
    for handle in (copy, c):
        again = io.BytesIO()
        handle.setopt(tovrel.WRITEDATA, again)
        handle.perform()
        expect_ok(handle, again.getvalue(), servers["text"].encode())
    report("HTTPS verified by the system's CA store, also after duphandle() and reset()")


def main():
    with open(sys.argv[1]) as f:
        servers = json.load(f)
    if sys.argv[2:3] == ["--default"]:
        check_default_trust(servers, sys.argv[3])
        return
    check_the_package()
    check_transfers(servers)
    check_ssl_module(servers)


if __name__ == "__main__":
    main()
