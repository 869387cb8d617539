"""The high-level client: requests, responses, redirects, cookies, bodies,
authentication and decompression, against real servers on 127.0.0.1."""

import base64
import hashlib

import pytest

import tovrel
from conftest import decode_parts
from support.client_servers import echo_of
from support.servers import ENCODERS, pattern_bytes

pytestmark = pytest.mark.timeout(60)


METHODS = ["GET", "HEAD", "OPTIONS", "DELETE", "POST", "PUT", "PATCH"]


class TestRequests:
    def test_get_and_the_response(self, client_server):
        url = client_server.url("/bytes/100")
        r = tovrel.get(url)
        assert (r.status_code, r.reason_phrase, r.http_version) == (200, "OK", "HTTP/1.1")
        assert r.content == pattern_bytes(100)
        assert r.url == url
        assert r.headers["content-length"] == "100"
        assert r.headers["Content-Type"] == "application/octet-stream"
        assert r.is_success and not r.is_error and not r.is_redirect
        assert r.redirect_count == 0
        assert (r.request.method, r.request.url) == ("GET", url)
        assert repr(r) == "<Response [200 OK]>"

    def test_timings_and_elapsed(self, client_server):
        r = tovrel.get(client_server.url("/bytes/10"))
        t = r.timings
        assert list(t) == ["name_lookup", "connect", "tls", "first_byte", "total"]
        assert t["tls"] == 0.0
        assert 0 <= t["name_lookup"] <= t["connect"] <= t["first_byte"] <= t["total"]
        assert r.elapsed.total_seconds() == pytest.approx(t["total"], abs=1e-6)

    @pytest.mark.parametrize("method", METHODS)
    def test_module_functions_send_their_method(self, client_server, method):
        r = getattr(tovrel, method.lower())(client_server.url("/echo"))
        if method == "HEAD":
            assert r.content == b"" and r.headers["content-type"] == "application/json"
        else:
            assert echo_of(r)["method"] == method
        assert r.request.method == method

    @pytest.mark.parametrize("method", METHODS)
    def test_client_methods_send_their_method(self, client, client_server, method):
        r = getattr(client, method.lower())(client_server.url("/echo"))
        assert r.status_code == 200
        if method != "HEAD":
            assert echo_of(r)["method"] == method

    def test_a_handle_switches_between_kinds_of_request(self, client, client_server):
        # one pooled handle serves them all in turn: each must be sent as asked
        url = client_server.url("/echo")
        for method, body in [("POST", b"x" * 100), ("GET", None), ("HEAD", None), ("DELETE", None),
                             ("PUT", iter([b"ab"])), ("GET", None), ("OPTIONS", None), ("POST", None)]:
            r = client.request(method, url, content=body)
            if method == "HEAD":
                continue
            reply = echo_of(r)
            assert reply["method"] == method
            sent = body if isinstance(body, bytes) else b"ab" if body is not None else b""
            assert base64.b64decode(reply["body"]) == sent

    def test_bodies_stay_whole_while_the_handle_serves_others(self, client, client_server):
        sizes = [300000, 1000, 0, 5 << 20, 1, 70000]
        responses = [client.get(client_server.url(f"/bytes/{n}")) for n in sizes]
        assert [r.content for r in responses] == [pattern_bytes(n) for n in sizes]

    def test_custom_method(self, client, client_server):
        assert echo_of(client.request("purge", client_server.url("/echo")))["method"] == "PURGE"

    def test_base_url_and_params(self, client_server):
        with tovrel.Client(base_url=client_server.url("/echo"), params={"a": "1", "keep": "k"}) as c:
            assert echo_of(c.get("sub", params={"a": "2", "b": [3, 4]}))["path"] == "/echo/sub?keep=k&a=2&b=3&b=4"
            assert echo_of(c.get("/sub?x=y"))["path"] == "/echo/sub?x=y&a=1&keep=k"
            # an absolute URL ignores the base
            assert c.get(client_server.url("/bytes/3")).content == pattern_bytes(3)

    def test_url_with_characters_to_encode(self, client, client_server):
        r = client.get(client_server.url("/echo/caf\u00e9 au lait"), params={"q": "\u00e9 t\u00e9"})
        assert echo_of(r)["path"] == "/echo/caf%C3%A9%20au%20lait?q=%C3%A9+t%C3%A9"

    def test_headers_from_client_and_request(self, client_server):
        with tovrel.Client(headers={"X-Client": "c", "X-Both": "client"}) as c:
            reply = echo_of(c.get(client_server.url("/echo"), headers={"x-both": "request", "X-Empty": ""}))
            assert (reply["headers"]["x-client"], reply["headers"]["x-both"]) == ("c", "request")
            assert reply["headers"]["x-empty"] == ""
            c.headers["X-Later"] = "added"
            del c.headers["X-Client"]
            reply = echo_of(c.get(client_server.url("/echo")))
            assert reply["headers"]["x-later"] == "added" and "x-client" not in reply["headers"]

    def test_request_headers_as_sent(self, client, client_server):
        r = client.post(client_server.url("/echo"), json=[1], headers={"X-Trace": "7"})
        assert r.request.headers == {"x-trace": "7", "content-type": "application/json"}


class TestResponse:
    @pytest.mark.parametrize("charset, value", [
        ("latin-1", "caf\u00e9"),
        ("utf-16", "\u00e9t\u00e9 \u2603"),
        ("shift_jis", "\u65e5\u672c"),
    ])
    def test_text_decodes_by_the_declared_charset(self, client, client_server, charset, value):
        r = client.get(client_server.url(f"/charset/{charset}"), params={"value": value})
        assert r.encoding == charset
        assert r.text == value

    def test_text_without_charset_is_utf8_with_replacement(self, client, client_server):
        r = client.get(client_server.url("/bytes/300"))
        assert r.encoding == "utf-8"
        assert r.text == pattern_bytes(300).decode("utf-8", errors="replace")
        r.encoding = "latin-1"
        assert r.text == pattern_bytes(300).decode("latin-1")

    def test_json(self, client, client_server):
        assert client.get(client_server.url("/json")).json() == {
            "name": "tovrel", "list": [1, 2, 3], "text": "sm\u00f8rrebr\u00f8d"}

    def test_repeated_headers_and_cookies(self, client, client_server):
        r = client.get(client_server.url("/repeated"))
        assert r.headers["x-multi"] == "one, two"
        assert r.headers.get_list("X-MULTI") == ["one", "two"]
        assert r.headers.get_list("set-cookie") == ["a=1; Path=/", "b=2; Path=/; HttpOnly"]
        assert ("x-multi", "two") in r.headers.multi_items()
        assert r.cookies == {"a": "1", "b": "2"}

    def test_interim_response_is_not_the_response(self, client, client_server):
        r = client.get(client_server.url("/interim"))
        assert (r.status_code, r.text) == (200, "after hints")
        assert "link" not in r.headers

    @pytest.mark.parametrize("status, kind", [(404, "Client error"), (418, "Client error"), (500, "Server error"),
                                              (503, "Server error")])
    def test_raise_for_status(self, client, client_server, status, kind):
        url = client_server.url(f"/status/{status}")
        r = client.get(url)
        with pytest.raises(tovrel.HTTPStatusError) as info:
            r.raise_for_status()
        exc = info.value
        message = f"{kind} '{status} {r.reason_phrase}' for url '{url}'"
        assert exc.args == (22, message) and str(exc) == message
        assert exc.code == 22 and exc.response is r and exc.request.url == url
        assert isinstance(exc, tovrel.RequestError) and isinstance(exc, tovrel.error)

    @pytest.mark.parametrize("status", [200, 204, 302, 304])
    def test_raise_for_status_passes_below_400(self, client, client_server, status):
        r = client.get(client_server.url(f"/status/{status}"), follow_redirects=False)
        assert r.raise_for_status() is r


class TestRedirects:
    def test_relative_location(self, client, client_server):
        r = client.get(client_server.url("/redirect?to=/bytes/5"))
        assert (r.status_code, r.content, r.redirect_count) == (200, pattern_bytes(5), 1)
        assert r.url == client_server.url("/bytes/5")

    def test_chain(self, client, client_server):
        inner = "/redirect?to=/bytes/7%26x=1&code=307"
        r = client.get(client_server.url("/redirect?code=301&to=" + inner.replace("?", "%3F").replace("&", "%26")))
        assert (r.content, r.redirect_count) == (pattern_bytes(7), 2)

    def test_the_redirects_own_body_is_dropped(self, client, client_server):
        assert client.get(client_server.url("/redirect-body?to=/bytes/3")).content == pattern_bytes(3)

    # what the final request of a redirect is: browsers' rules
    @pytest.mark.parametrize("code, method, final_method, body_kept", [
        (301, "POST", "GET", False),
        (302, "POST", "GET", False),
        (303, "POST", "GET", False),
        (303, "PUT", "GET", False),
        (303, "DELETE", "GET", False),
        (307, "POST", "POST", True),
        (307, "PATCH", "PATCH", True),
        (308, "POST", "POST", True),
        (308, "PUT", "PUT", True),
        (301, "PUT", "PUT", True),
        (302, "GET", "GET", False),
    ])
    def test_method_rules(self, client, client_server, code, method, final_method, body_kept):
        content = b"payload" if method != "GET" else None
        r = client.request(method, client_server.url(f"/redirect?to=/echo&code={code}"), content=content)
        reply = echo_of(r)
        assert reply["method"] == final_method
        assert base64.b64decode(reply["body"]) == (b"payload" if body_kept else b"")
        assert (r.request.method, r.request.url) == (final_method, client_server.url("/echo"))

    def test_too_many(self, client_server):
        with tovrel.Client(max_redirects=3) as c:
            with pytest.raises(tovrel.TooManyRedirects) as info:
                c.get(client_server.url("/loop"))
        assert info.value.args == (tovrel.E_TOO_MANY_REDIRECTS, "Maximum (3) redirects followed")

    def test_not_followed(self, client_server):
        url = client_server.url("/redirect?to=/bytes/5")
        with tovrel.Client(follow_redirects=False) as c:
            r = c.get(url)
            assert (r.status_code, r.is_redirect, r.headers["location"]) == (302, True, "/bytes/5")
            assert c.get(url, follow_redirects=True).status_code == 200
        assert tovrel.get(url, follow_redirects=False).status_code == 302


class TestCookies:
    def test_kept_by_a_client(self, client, client_server):
        client.get(client_server.url("/cookies?flavour=oat&size=big"))
        assert echo_of(client.get(client_server.url("/echo")))["headers"]["cookie"] == "flavour=oat; size=big"
        assert client.cookies == {"flavour": "oat", "size": "big"}

    def test_not_shared_between_clients(self, client_server):
        with tovrel.Client() as first, tovrel.Client() as second:
            first.get(client_server.url("/cookies?mine=1"))
            assert "cookie" not in echo_of(second.get(client_server.url("/echo")))["headers"]
            assert second.cookies == {}

    def test_given_cookies(self, client_server):
        with tovrel.Client(cookies={"a": "1", "b": "2"}) as c:
            assert echo_of(c.get(client_server.url("/echo")))["headers"]["cookie"] == "a=1; b=2"
            reply = echo_of(c.get(client_server.url("/echo"), cookies={"b": "3", "c": "4"}))
            assert reply["headers"]["cookie"] == "a=1; b=3; c=4"
        assert echo_of(tovrel.get(client_server.url("/echo"), cookies={"x": "y"}))["headers"]["cookie"] == "x=y"


class TestBodies:
    def test_form(self, client, client_server):
        reply = echo_of(client.post(client_server.url("/echo"), data={"a": "1 2", "b": ["x", "y"], "n": 5}))
        assert base64.b64decode(reply["body"]) == b"a=1+2&b=x&b=y&n=5"
        assert reply["headers"]["content-type"] == "application/x-www-form-urlencoded"

    def test_json(self, client, client_server):
        reply = echo_of(client.put(client_server.url("/echo"), json={"k": ["v", 1, None], "t": "\u00e9"}))
        assert base64.b64decode(reply["body"]) == '{"k":["v",1,null],"t":"\u00e9"}'.encode()
        assert reply["headers"]["content-type"] == "application/json"

    @pytest.mark.parametrize("content, sent", [
        (b"raw bytes", b"raw bytes"),
        ("caf\u00e9", "caf\u00e9".encode()),
        (bytearray(b"array"), b"array"),
        (b"", b""),
    ])
    def test_content(self, client, client_server, content, sent):
        reply = echo_of(client.post(client_server.url("/echo"), content=content))
        assert base64.b64decode(reply["body"]) == sent
        assert reply["headers"]["content-length"] == str(len(sent))
        # not the form libcurl would declare by default
        assert "content-type" not in reply["headers"]

    def test_large_body_is_sent_without_waiting_for_100_continue(self, client, client_server):
        body = pattern_bytes(3 << 20)
        reply = echo_of(client.post(client_server.url("/echo"), content=body))
        assert reply["sha256"] == hashlib.sha256(body).hexdigest()
        assert "expect" not in reply["headers"]

    def test_multipart(self, client, client_server, tmp_path):
        path = tmp_path / "report.csv"
        path.write_bytes(b"a,b\n1,2\n")
        with open(path, "rb") as f:
            r = client.post(client_server.url("/form"), data={"field": "value", "multi": ["1", "2"]}, files={
                "upload": f,
                "memory": ("notes.txt", b"in memory", "text/x-notes"),
                "guessed": ("picture.png", b"\x89PNG"),
                "bare": b"bare bytes",
            })
        parts = {p["name"] + (str(i) if p["name"] == "multi" else ""): p
                 for i, p in enumerate(decode_parts(r.json()["parts"]))}
        assert r.json()["content_type"].startswith("multipart/form-data; boundary=")
        assert parts["field"]["data"] == b"value" and parts["field"]["filename"] is None
        assert [p["data"] for n, p in parts.items() if n.startswith("multi")] == [b"1", b"2"]
        assert (parts["upload"]["filename"], parts["upload"]["content_type"], parts["upload"]["data"]) == (
            "report.csv", "text/csv", b"a,b\n1,2\n")
        assert (parts["memory"]["filename"], parts["memory"]["content_type"], parts["memory"]["data"]) == (
            "notes.txt", "text/x-notes", b"in memory")
        assert parts["guessed"]["content_type"] == "image/png"
        assert (parts["bare"]["filename"], parts["bare"]["content_type"]) == ("upload", "application/octet-stream")

    def test_streamed_upload_from_a_generator(self, client, client_server):
        pieces = [pattern_bytes(n, n) for n in (1, 70000, 0, 5, 200000)]

        def generate():
            yield from pieces

        reply = echo_of(client.post(client_server.url("/echo"), content=generate()))
        body = b"".join(pieces)
        assert (reply["length"], reply["sha256"]) == (len(body), hashlib.sha256(body).hexdigest())
        assert reply["headers"]["transfer-encoding"] == "chunked"
        assert reply["method"] == "POST"

    def test_upload_from_a_file_has_a_length(self, client, client_server, tmp_path):
        path = tmp_path / "body.bin"
        path.write_bytes(pattern_bytes(300000))
        with open(path, "rb") as f:
            f.read(1000)
            reply = echo_of(client.put(client_server.url("/echo"), content=f))
        assert reply["headers"]["content-length"] == "299000"
        assert reply["sha256"] == hashlib.sha256(pattern_bytes(300000)[1000:]).hexdigest()

    def test_a_failing_generator_raises_its_own_exception(self, client, client_server):
        def generate():
            yield b"first"
            raise ValueError("no more data")

        with pytest.raises(ValueError, match="no more data"):
            client.post(client_server.url("/echo"), content=generate())
        # the client carries on
        assert client.get(client_server.url("/bytes/3")).content == pattern_bytes(3)

    def test_generator_of_the_wrong_type(self, client, client_server):
        with pytest.raises(TypeError, match="^content must yield bytes, not str$"):
            client.post(client_server.url("/echo"), content=iter(["text"]))


class TestAuth:
    def test_basic(self, client_server):
        with tovrel.Client(auth=("user", "p\u00e4ss".encode())) as c:
            header = echo_of(c.get(client_server.url("/echo")))["headers"]["authorization"]
            assert header == "Basic " + base64.b64encode("user:p\u00e4ss".encode()).decode()
            assert "authorization" not in echo_of(c.get(client_server.url("/echo"), auth=None))["headers"]

    def test_digest(self, client, client_server):
        url = client_server.url("/digest/alice/secret")
        r = client.get(url, auth=tovrel.DigestAuth("alice", "secret"))
        assert r.json() == {"authenticated": "alice"}
        assert client.get(url, auth=tovrel.DigestAuth("alice", "wrong")).status_code == 401
        assert client.get(url).status_code == 401


class TestDecompression:
    @pytest.mark.parametrize("scheme", ["gzip", "deflate", "br", "zstd"])
    def test_each_scheme(self, client, client_server, scheme):
        if scheme == "br":
            pytest.importorskip("brotli")
        r = client.get(client_server.url(f"/encoded/{scheme}?size=50000"))
        assert r.content == pattern_bytes(50000)
        assert r.headers["content-encoding"] == scheme

    @pytest.mark.parametrize("scheme", ["gzip", "zstd"])
    def test_off(self, client_server, scheme):
        with tovrel.Client(decompress=False) as c:
            r = c.get(client_server.url(f"/encoded/{scheme}?size=5000"))
            assert r.content == ENCODERS[scheme](pattern_bytes(5000))
            assert "accept-encoding" not in echo_of(c.get(client_server.url("/echo")))["headers"]

    def test_asks_for_every_scheme(self, client, client_server):
        offered = echo_of(client.get(client_server.url("/echo")))["headers"]["accept-encoding"]
        assert {s.strip() for s in offered.split(",")} >= {"gzip", "deflate", "br", "zstd"}


class TestHeaders:
    def test_case_insensitive_mapping(self):
        h = tovrel.Headers([("Content-Type", "text/plain"), ("X-A", "1"), ("x-a", "2")])
        assert h["content-type"] == "text/plain" and h["X-A"] == "1, 2"
        assert list(h) == ["content-type", "x-a"] and len(h) == 2
        assert "CONTENT-TYPE" in h and "missing" not in h
        assert h.get("missing", "d") == "d"
        h["x-A"] = "3"
        assert h.raw == [("Content-Type", "text/plain"), ("x-A", "3")]
        h.add("X-A", "4")
        assert h.get_list("x-a") == ["3", "4"]
        del h["X-a"]
        assert h == {"content-type": "text/plain"}
        with pytest.raises(KeyError):
            h["x-a"]

    def test_bytes_and_split_values(self):
        h = tovrel.Headers({b"Accept": b"a, b,c"})
        assert h.get_list("accept", split_commas=True) == ["a", "b", "c"]
        assert h.copy() == h and h.copy() is not h
