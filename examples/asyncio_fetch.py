"""Fetch several URLs concurrently from asyncio code.

    python examples/asyncio_fetch.py http://127.0.0.1:PORT/hello http://127.0.0.1:PORT/download
"""

import asyncio
import hashlib
import sys

import tovrel


async def fetch(client, url):
    """The size and digest of ``url``'s body; the event loop runs other
    work meanwhile."""
    digest, size = hashlib.sha256(), 0
    async with client.stream("GET", url) as r:
        r.raise_for_status()  # a 4xx or 5xx status raises tovrel.HTTPStatusError
        async for chunk in r.aiter_bytes():
            digest.update(chunk)
            size += len(chunk)
    return url, size, digest.hexdigest()[:16]


async def main(urls):
    async with tovrel.AsyncClient(timeout=30) as client:
        jobs = [fetch(client, url) for url in urls]
        for result in await asyncio.gather(*jobs, return_exceptions=True):
            if isinstance(result, tovrel.RequestError):
                print(f"failed: {result}")
            elif isinstance(result, BaseException):
                raise result
            else:
                url, size, digest = result
                print(f"{url}: {size} bytes, sha256 {digest}...")


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
