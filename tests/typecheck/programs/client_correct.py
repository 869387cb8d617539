"""Programs that use the high-level client as its documentation says: mypy
--strict must pass them."""

import asyncio
import datetime

import tovrel


def fetch(url: str) -> dict[str, float]:
    r = tovrel.get(url, params={"q": "tovrel", "page": 2}, headers={"Accept": "application/json"}, timeout=5)
    status: int = r.status_code
    body: bytes = r.content
    text: str = r.text
    elapsed: datetime.timedelta = r.elapsed
    cookies = r.headers.get_list("set-cookie")
    print(status, len(body), text[:10], elapsed, cookies, r.http_version, r.url, r.is_success)
    r.raise_for_status()
    return r.timings


def upload(url: str) -> None:
    timeout = tovrel.Timeout(total=30, connect=5)
    with tovrel.Client(base_url=url, timeout=timeout, http_version="2", verify=b"-----BEGIN", retries=2) as client:
        client.post("/form", data={"name": "tovrel", "tags": ["a", "b"]})
        client.post("/json", json={"name": "tovrel"})
        client.put("/raw", content=b"bytes")
        client.put("/chunks", content=iter([b"a", b"b"]))
        client.post("/files", files={"notes": ("notes.txt", b"in memory", "text/plain")})
        client.get("/private", auth=("user", "password"))
        client.get("/digest", auth=tovrel.DigestAuth("user", "password"))
        with client.stream("GET", "/big") as r:
            for chunk in r.iter_bytes():
                print(len(chunk))
        try:
            client.get("/missing").raise_for_status()
        except tovrel.HTTPStatusError as exc:
            print(exc.code, exc.response.status_code, exc.request.url)
        except tovrel.TimeoutError:
            print("too slow")
        except tovrel.RequestError as exc:
            print(exc.code, exc)


async def fetch_many(urls: list[str]) -> list[int]:
    async with tovrel.AsyncClient(timeout=10) as client:
        responses = await asyncio.gather(*(client.get(u) for u in urls))
        async with client.stream("GET", urls[0]) as r:
            async for chunk in r.aiter_bytes():
                print(len(chunk))
        return [r.status_code for r in responses]
