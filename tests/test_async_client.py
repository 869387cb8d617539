"""AsyncClient: the client's requests as coroutines on tovrel.aio, many at
once, cancelled, and under asyncio.timeout()."""

import asyncio
import socket

import pytest

import tovrel
from support.client_servers import echo_of, gate_waiting
from support.servers import GATES, free_port, pattern_bytes

pytestmark = pytest.mark.timeout(120)


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 100))


async def until(condition, limit=30):
    for _ in range(int(limit / 0.01)):
        if condition():
            return
        await asyncio.sleep(0.01)
    raise AssertionError("condition never met")


@pytest.mark.refleak_once
def test_500_concurrent_requests(client_server):
    sizes = [1 + 97 * i for i in range(500)]

    async def main():
        async with tovrel.AsyncClient() as c:
            responses = await asyncio.gather(*(c.get(client_server.url(f"/bytes/{n}")) for n in sizes))
            return [r.content for r in responses], c._session.active

    bodies, active = run(main())
    assert bodies == [pattern_bytes(n) for n in sizes]
    assert active == 0


def test_cancelled_requests_leave_no_handle_behind(client_server, gates):
    names = [gates.name(i) for i in range(20)]

    async def main():
        async with tovrel.AsyncClient() as c:
            tasks = [asyncio.ensure_future(c.get(client_server.url(f"/gate/{name}"))) for name in names]
            await until(lambda: all(gate_waiting(name) for name in names))
            for task in tasks[::2]:
                task.cancel()
            for name in names:
                GATES.open(name)
            results = await asyncio.gather(*tasks, return_exceptions=True)
            # cancelled tasks left the stack at once; the rest completed
            assert c._session.active == 0
            assert all(isinstance(r, asyncio.CancelledError) for r in results[::2])
            assert all(r.text == "opened" for r in results[1::2])
            # every handle came back fit for use
            again = await asyncio.gather(*(c.get(client_server.url(f"/bytes/{n}")) for n in range(1, 21)))
            return [r.content for r in again]

    assert run(main()) == [pattern_bytes(n) for n in range(1, 21)]


def test_asyncio_timeout(client_server, gates):
    name = gates.name()

    async def main():
        async with tovrel.AsyncClient() as c:
            with pytest.raises(TimeoutError) as info:
                async with asyncio.timeout(0.5):
                    await c.get(client_server.url(f"/gate/{name}"))
            # asyncio's own timeout, not a transfer failure
            assert not isinstance(info.value, tovrel.RequestError)
            assert c._session.active == 0
            return (await c.get(client_server.url("/bytes/4"))).content

    assert run(main()) == pattern_bytes(4)


@pytest.mark.parametrize("whose", ["client", "request"])
def test_timeout_raises_the_request_error(client_server, gates, whose):
    async def main():
        async with tovrel.AsyncClient(timeout=0.5 if whose == "client" else 30) as c:
            # requests that end in time leave no deadline to strike later
            for _ in range(3):
                await c.get(client_server.url("/bytes/1"), **({"timeout": 0.5} if whose == "request" else {}))
            await asyncio.sleep(0.8)
            await c.get(client_server.url(f"/gate/{gates.name()}"),
                        **({"timeout": 0.5} if whose == "request" else {}))

    with pytest.raises(tovrel.TimeoutError) as info:
        run(main())
    assert info.value.args == (tovrel.E_OPERATION_TIMEDOUT, "Operation timed out after 500 milliseconds")


def test_bodies_cookies_and_auth(client_server):
    async def main():
        async with tovrel.AsyncClient(auth=("u", "p")) as c:
            await c.get(client_server.url("/cookies?k=v"))
            posted = await c.post(client_server.url("/echo"), json={"x": 1})
            streamed = await c.put(client_server.url("/echo"), content=iter([b"a", b"bc"]))
            digest = await c.get(client_server.url("/digest/u/p"), auth=tovrel.DigestAuth("u", "p"))
            return echo_of(posted), echo_of(streamed), digest.json(), c.cookies

    posted, streamed, digest, cookies = run(main())
    assert posted["headers"]["cookie"] == "k=v" and posted["length"] == 7
    assert posted["headers"]["authorization"] == "Basic dTpw"
    assert (streamed["method"], streamed["length"]) == ("PUT", 3)
    assert digest == {"authenticated": "u"}
    assert cookies == {"k": "v"}


# a port of its own each time
@pytest.mark.refleak_once
@pytest.mark.parametrize("streamed", [False, True])
def test_retries_until_the_server_listens(streamed):
    port = free_port()
    server = socket.socket()

    async def main():
        async def listen_later():
            await asyncio.sleep(0.2)
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind(("127.0.0.1", port))
            server.listen()
            loop = asyncio.get_running_loop()
            conn, _ = await loop.sock_accept(server)
            await loop.sock_recv(conn, 65536)
            await loop.sock_sendall(conn, b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            conn.close()

        listening = asyncio.ensure_future(listen_later())
        server.setblocking(False)
        async with tovrel.AsyncClient(retries=3) as c:
            if streamed:
                async with c.stream("GET", f"http://127.0.0.1:{port}/") as r:
                    text = (await r.aread()).decode()
            else:
                text = (await c.get(f"http://127.0.0.1:{port}/")).text
        await listening
        return text

    try:
        assert run(main()) == "ok"
    finally:
        server.close()


@pytest.mark.parametrize("retries", [0, 2])
def test_refused_connection(refused_url, retries):
    async def main():
        async with tovrel.AsyncClient(retries=retries) as c:
            await c.get(refused_url)

    with pytest.raises(tovrel.ConnectError) as info:
        run(main())
    assert info.value.code == tovrel.E_COULDNT_CONNECT


def test_closed_client():
    async def main():
        c = tovrel.AsyncClient()
        await c.aclose()
        await c.get("http://127.0.0.1:1/")

    with pytest.raises(RuntimeError, match="^Cannot send a request, as the client has been closed.$"):
        run(main())


def test_a_client_belongs_to_its_loop(client_server):
    c = tovrel.AsyncClient()
    assert run(c.get(client_server.url("/bytes/3"))).content == pattern_bytes(3)
    with pytest.raises(RuntimeError, match="^a Session is bound to the event loop it was first used on$"):
        run(c.get(client_server.url("/bytes/3")))
    run(c.aclose())
    assert c.is_closed
