"""Mistakes a user makes with the high-level client.  Each is on a line
marked with what mypy --strict must report there: ``# error: CODE 'part of
the message'``, once for each error the line gets.  The unmarked lines are
correct and must pass."""

import asyncio

import tovrel


def fetch(url: str) -> None:
    # arguments of the wrong type
    tovrel.get(url, timeout="5")  # error: arg-type '"timeout"'
    tovrel.get(url, headers=5)  # error: arg-type '"headers"'
    tovrel.get(url, params=3.5)  # error: arg-type '"params"'
    tovrel.post(url, data=b"a=1")  # error: arg-type '"data"'
    tovrel.post(url, content=["a", "b"])  # error: list-item 'List item 0 has incompatible type "str"; expected "bytes"' error: list-item 'List item 1'
    tovrel.get(url, auth="user:password")  # error: arg-type '"auth"'
    tovrel.get(url, follow_redirect=False)  # error: call-arg 'Unexpected keyword argument "follow_redirect"'
    tovrel.get(url, json={"a": 1})  # error: call-arg 'Unexpected keyword argument "json"'
    tovrel.Client(http_version=2)  # error: arg-type '"http_version"'
    tovrel.Client(http_version="2.0")  # error: arg-type '"http_version"'
    tovrel.Client(verify=None)  # error: arg-type '"verify"'
    tovrel.Client("https://example.org/")  # error: call-arg 'Too many positional arguments for "Client"'

    # results read as what they are not
    r = tovrel.get(url)
    status: str = r.status_code  # error: assignment 'expression has type "int", variable has type "str"'
    body: str = r.content  # error: assignment 'expression has type "bytes", variable has type "str"'
    text: bytes = r.text  # error: assignment 'expression has type "str", variable has type "bytes"'
    total: int = r.elapsed  # error: assignment 'expression has type "timedelta", variable has type "int"'
    r.status  # error: attr-defined 'has no attribute "status"'
    r.json  # no call: a bound method, not an error

    with tovrel.Client() as client:
        for chunk in client.stream("GET", url):  # error: attr-defined 'has no attribute "__iter__" (not iterable)'
            print(chunk)


async def fetch_async(url: str) -> None:
    async with tovrel.AsyncClient() as client:
        r = client.get(url)
        r.status_code  # error: attr-defined '"Coroutine[Any, Any, Response]" has no attribute "status_code"'
        r2 = await client.get(url)
        async with client.stream("GET", url) as s:
            for chunk in s.iter_bytes():
                print(chunk)
        print(r2.text)


asyncio.run(fetch_async("http://127.0.0.1/"))
