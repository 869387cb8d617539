"""Streamed responses of Client.stream() and AsyncClient.stream(): the body
read as it arrives, in constant memory, and abandoned cleanly."""

import asyncio
import hashlib

import pytest

import tovrel
from support.client_servers import SANITIZED, pattern_digest, rss_bytes
from support.servers import pattern_bytes

pytestmark = pytest.mark.timeout(120)

BIG = 256 << 20


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 100))


class TestSync:
    def test_headers_first_then_the_body(self, client, client_server):
        with client.stream("GET", client_server.url("/chunked/100000?size=999")) as r:
            assert r.status_code == 200 and r.headers["transfer-encoding"] == "chunked"
            assert not r.is_stream_consumed
            with pytest.raises(RuntimeError, match="without having called `read\\(\\)`"):
                r.content
            chunks = list(r.iter_bytes())
        assert b"".join(chunks) == pattern_bytes(100000)
        assert r.is_closed and r.elapsed.total_seconds() > 0

    def test_read_then_iterate_again(self, client, client_server):
        with client.stream("GET", client_server.url("/bytes/5000")) as r:
            assert r.read() == pattern_bytes(5000)
            assert r.content == pattern_bytes(5000)
            assert b"".join(r.iter_bytes(1000)) == pattern_bytes(5000)

    def test_a_stream_is_read_once(self, client, client_server):
        with client.stream("GET", client_server.url("/bytes/5000")) as r:
            for _ in r.iter_bytes():
                pass
            with pytest.raises(RuntimeError, match="^Attempted to read or stream content, but the content has "
                                                   "already been streamed.$"):
                list(r.iter_bytes())

    @pytest.mark.parametrize("size", [1, 7, 4096, 100000])
    def test_chunk_size(self, client, client_server, size):
        with client.stream("GET", client_server.url("/chunked/30000?size=1000")) as r:
            pieces = list(r.iter_bytes(size))
        assert b"".join(pieces) == pattern_bytes(30000)
        assert all(len(p) == size for p in pieces[:-1]) and 0 < len(pieces[-1]) <= size

    def test_lines(self, client, client_server):
        text = "one\ntwo\r\nthree\rfour\n\nsix"
        with client.stream("GET", client_server.url("/text"), params={"value": text}) as r:
            assert list(r.iter_lines()) == ["one", "two", "three", "four", "", "six"]

    def test_leaving_early_abandons_the_transfer(self, client, client_server):
        with client.stream("GET", client_server.url("/slow?chunks=50&size=1000&delay=0.2")) as r:
            first = next(r.iter_bytes())
        assert first == pattern_bytes(1000)[:len(first)]
        # the handle went back to the pool in a state fit for the next request
        assert client.get(client_server.url("/bytes/10")).content == pattern_bytes(10)

    @pytest.mark.parametrize("path, status", [
        ("/redirect?to=/bytes/5", 200),
        ("/interim", 200),
        ("/digest/u/p", 200),
        ("/status/404", 404),
        ("/redirect?to=/bytes/5", 302),
    ])
    def test_the_final_response_is_the_one_given(self, client, client_server, path, status):
        with client.stream("GET", client_server.url(path), auth=tovrel.DigestAuth("u", "p"),
                           follow_redirects=status != 302) as r:
            assert r.status_code == status
            r.read()

    def test_timeout_covers_the_reading(self, client, client_server):
        with client.stream("GET", client_server.url("/slow?chunks=20&size=100&delay=0.2"), timeout=1) as r:
            with pytest.raises(tovrel.TimeoutError) as info:
                r.read()
        assert info.value.code == tovrel.E_OPERATION_TIMEDOUT

    def test_failure_before_the_headers(self, client):
        with pytest.raises(tovrel.ConnectError):
            with client.stream("GET", "http://127.0.0.1:1/"):
                pass

    def test_async_reading_of_a_sync_stream(self, client, client_server):
        with client.stream("GET", client_server.url("/bytes/10")) as r:
            with pytest.raises(RuntimeError, match="^Attempted to call an async iterator on a sync stream.$"):
                run(r.aread())

    @pytest.mark.refleak_once
    @pytest.mark.timeout(300)
    def test_256_mib_in_constant_memory(self, client, client_server):
        digest = hashlib.sha256()
        before = peak = rss_bytes()
        received = 0
        with client.stream("GET", client_server.url(f"/stream/{BIG}")) as r:
            for chunk in r.iter_bytes():
                digest.update(chunk)
                received += len(chunk)
                if received % (8 << 20) < len(chunk):
                    peak = max(peak, rss_bytes())
        assert received == BIG
        assert digest.hexdigest() == pattern_digest(BIG)
        # the server (in this process) holds a 1 MiB piece at a time
        if not SANITIZED:
            assert peak - before < 48 << 20, f"grew by {(peak - before) >> 20} MiB"


class TestAsync:
    def test_aiter_bytes(self, client_server):
        async def main():
            async with tovrel.AsyncClient() as c:
                async with c.stream("GET", client_server.url("/chunked/300000?size=4000")) as r:
                    assert r.status_code == 200
                    return b"".join([chunk async for chunk in r.aiter_bytes()]), r

        body, r = run(main())
        assert body == pattern_bytes(300000)
        assert r.is_closed and r.elapsed.total_seconds() > 0

    def test_lines_and_aread(self, client_server):
        async def main():
            async with tovrel.AsyncClient() as c:
                async with c.stream("GET", client_server.url("/text"), params={"value": "a\nb\r\nc"}) as r:
                    lines = [line async for line in r.aiter_lines()]
                async with c.stream("GET", client_server.url("/bytes/3000")) as r:
                    return lines, await r.aread()

        assert run(main()) == (["a", "b", "c"], pattern_bytes(3000))

    @pytest.mark.refleak_once
    def test_a_slow_reader_pauses_the_transfer(self, client_server):
        size = 64 << 20

        async def main():
            async with tovrel.AsyncClient() as c:
                async with c.stream("GET", client_server.url(f"/stream/{size}")) as r:
                    digest, received, before = hashlib.sha256(), 0, rss_bytes()
                    peak = before
                    async for chunk in r.aiter_bytes():
                        if not received:
                            # long enough for the whole body to arrive, were
                            # the transfer not paused
                            await asyncio.sleep(2)
                        digest.update(chunk)
                        received += len(chunk)
                        peak = max(peak, rss_bytes())
                    return digest.hexdigest(), received, peak - before

        digest, received, growth = run(main())
        assert (digest, received) == (pattern_digest(size), size)
        if not SANITIZED:
            assert growth < 24 << 20, f"grew by {growth >> 20} MiB"

    def test_leaving_early_and_cancelling(self, client_server):
        async def main():
            async with tovrel.AsyncClient() as c:
                async with c.stream("GET", client_server.url("/slow?chunks=50&size=1000&delay=0.2")) as r:
                    async for _ in r.aiter_bytes():
                        break
                task = asyncio.ensure_future(read_all(c))
                await asyncio.sleep(0.3)
                task.cancel()
                with pytest.raises(asyncio.CancelledError):
                    await task
                assert c._session.active == 0
                return (await c.get(client_server.url("/bytes/10"))).content

        async def read_all(c):
            async with c.stream("GET", client_server.url("/slow?chunks=50&size=1000&delay=0.2")) as r:
                return await r.aread()

        assert run(main()) == pattern_bytes(10)

    def test_timeout_covers_the_reading(self, client_server):
        async def main():
            async with tovrel.AsyncClient(timeout=1) as c:
                async with c.stream("GET", client_server.url("/slow?chunks=20&size=100&delay=0.2")) as r:
                    await r.aread()

        with pytest.raises(tovrel.TimeoutError) as info:
            run(main())
        assert info.value.args == (tovrel.E_OPERATION_TIMEDOUT, "Operation timed out after 1000 milliseconds")

    def test_sync_reading_of_an_async_stream(self, client_server):
        async def main():
            async with tovrel.AsyncClient() as c:
                async with c.stream("GET", client_server.url("/bytes/10")) as r:
                    with pytest.raises(RuntimeError, match="^Attempted to call a sync iterator on an async stream.$"):
                        r.read()

        run(main())
