"""Threads hammering one Curl, one CurlMulti or one CurlShare.

Run in a child interpreter by test_races.py:

    python hammer.py GROUP URL SECONDS

GROUP is ``curl``, ``multi`` or ``share``; URL answers with as many pattern
bytes as its last path segment says (and sets the cookies its query names).  For SECONDS a few threads call random
methods of the shared object and of the handles around it, the interpreter
switching threads as often as it can.  Every call either works, delivering
the exact body where it transfers one, or is refused with one of the
library's own refusals.  Anything else is printed, one line each, and the
exit status is 1; a crash kills the child, and a deadlock makes it dump
every thread's stack and exit.
"""

import faulthandler
import random
import sys
import threading
import time
import urllib.parse

import tovrel
from support.servers import pattern_bytes

THREADS = 4

# What a busy, closed or foreign object answers.
REFUSALS = {
    template.format(name)
    for template in (
        "cannot invoke {}() - perform() is currently running",
        "cannot invoke {}() - no curl handle",
        "cannot invoke {}() - multi_perform() is currently running",
        "cannot invoke {}() - no multi handle",
        "cannot invoke {}() - no share handle",
    )
    for name in ("perform", "pause", "unpause", "close", "duphandle", "setopt", "reset", "getinfo", "select",
                 "timeout", "info_read", "share", "unshare")
} | {
    "cannot add/remove handle - multi_perform() already running",
    "cannot add/remove handle - multi-stack is closed",
    "cannot add/remove handle - perform() of curl object already running",
    "cannot add/remove handle - curl object already on another multi-stack",
    "curl object already closed",
    "curl object already on this multi-stack",
    "curl object not on this multi-stack",
    "cloning curl failed",
    "Curl object already sharing. Unshare first.",
    "CurlShare is closed",
} | {
    f"cannot close CurlShare: still in use by {n} active Curl object{'' if n == 1 else 's'}"
    for n in range(1, 8 * THREADS)
}

# libcurl's own answers to a handle used where it cannot be (performed while
# on a stack, between a reset and its new URL, paused with no connection)
# and to a share whose data kinds change while handles are attached to it.
LIBCURL_ERRORS = {
    (tovrel.E_FAILED_INIT, "easy handle already used in multi handle"),
    (tovrel.E_URL_MALFORMAT, "No URL set"),
    (tovrel.E_BAD_FUNCTION_ARGUMENT, "pause/unpause failed"),
    (2, "Share currently in use"),  # CURLSHE_IN_USE
}
# Until a transfer starts libcurl writes no second message into a handle's
# error buffer; the code's own text stands in for it then.
LIBCURL_ERRORS |= {(code, tovrel.easy_strerror(code)) for code in (tovrel.E_FAILED_INIT, tovrel.E_URL_MALFORMAT)}

problems: list[str] = []


def problem(text):
    problems.append(text)


class Refused:
    """What a refused call returns."""


REFUSED = Refused()


def call(function, *args):
    """``function(*args)``, or REFUSED when it was refused as it may be."""
    try:
        return function(*args)
    except tovrel.error as exc:
        if not (len(exc.args) == 1 and exc.args[0] in REFUSALS) and exc.args not in LIBCURL_ERRORS:
            problem(f"{function.__qualname__}: tovrel.error{exc.args}")
    except Exception as exc:
        problem(f"{function.__qualname__}: {type(exc).__name__}: {exc}")
    return REFUSED


class ThreadOffset(threading.local):
    value = 0


class SharedOffset:
    value = 0


class Body:
    """Checks each chunk of a response against the expected bytes as it
    arrives; a status line starts a new response.

    For a handle that several threads perform in turn the position is kept
    per thread (each thread checks the transfers it runs), and transfers a
    stack drives, from whichever thread, are not followed."""

    def __init__(self, curl, expected, per_thread=False):
        self.curl = curl
        # how often the handle has been put on a stack
        self.round = 0
        self.expected = expected
        self.per_thread = per_thread
        self.offset = ThreadOffset() if per_thread else SharedOffset()

    def following(self):
        return not self.per_thread or self.curl.multi() is None

    def header(self, line):
        if line.startswith(b"HTTP/") and self.following():
            self.offset.value = 0

    def write(self, data):
        if not self.following():
            return
        start = self.offset.value
        if self.expected[start:start + len(data)] != data:
            problem(f"body: the {len(data)} bytes at {start} are not the expected ones")
        self.offset.value = start + len(data)

    def check_complete(self, what):
        if self.offset.value != len(self.expected):
            problem(f"{what}: {self.offset.value} of {len(self.expected)} bytes")


def configure(curl, url, per_thread=False):
    """Install the callbacks of a Body checker (the one ``curl`` already has,
    after a reset) and the URL; the URL goes last, so that no transfer runs
    without the checker."""
    body = getattr(curl, "body", None)
    if body is None or body.curl is not curl:
        size = int(urllib.parse.urlsplit(url).path.rsplit("/", 1)[1])
        body = curl.body = Body(curl, pattern_bytes(size), per_thread)
    curl.setopt(tovrel.HEADERFUNCTION, body.header)
    curl.setopt(tovrel.WRITEFUNCTION, body.write)
    curl.setopt(tovrel.URL, url)
    return curl


def perform_exactly(curl, what="perform"):
    """Perform standalone; a transfer that succeeded delivered the whole body."""
    body = curl.body
    if call(curl.perform) is None:
        body.check_complete(what)


class Slot:
    """The group's one shared object; whoever closes it puts a new one here."""

    def __init__(self, make):
        self.make = make
        self.current = make()

    def close(self):
        closing = self.current
        if call(closing.close) is not REFUSED:
            self.current = self.make()


# ---------------------------------------------------------------------------
# the groups: each returns its operations, run at random by every thread


def curl_group(url):
    """One Curl: performed, paused, copied, reset, closed, put on a stack."""
    shared = Slot(lambda: configure(tovrel.Curl(), url, per_thread=True))
    stack = tovrel.CurlMulti()

    def duplicate():
        copy = call(shared.current.duphandle)
        if copy is REFUSED:
            return
        configure(copy, url)
        perform_exactly(copy, "perform of a copy")
        copy.close()

    def reset():
        curl = shared.current
        if call(curl.reset) is None:
            call(configure, curl, url, True)

    def drive():
        call(stack.perform)
        call(stack.select, 0.001)
        call(stack.info_read)

    return [
        lambda: perform_exactly(shared.current),
        lambda: perform_exactly(shared.current),
        lambda: call(shared.current.pause, tovrel.PAUSE_CONT),
        lambda: call(shared.current.unpause),
        duplicate,
        lambda: call(configure, shared.current, url, True),
        reset,
        shared.close,
        lambda: call(shared.current.getinfo, tovrel.RESPONSE_CODE),
        lambda: call(stack.add_handle, shared.current),
        lambda: call(stack.remove_handle, shared.current),
        drive,
    ]


def multi_group(url):
    """One CurlMulti: driven, closed, handles added, removed, closed and paused.

    Each thread owns two handles and alone adds them; any thread drives the
    stack, reads what finished and removes any handle.  A finished transfer
    must have delivered its whole body when its owner looks."""
    shared = Slot(tovrel.CurlMulti)
    finished = set()
    owned = threading.local()
    everyone = []

    def mine():
        if not hasattr(owned, "handles"):
            owned.handles = [configure(tovrel.Curl(), url) for _ in range(2)]
            everyone.extend(owned.handles)
        return owned.handles

    def look_after_mine():
        for i, curl in enumerate(mine()):
            if (curl, curl.body.round) in finished:
                finished.discard((curl, curl.body.round))
                curl.body.check_complete("a transfer on the stack")
                if call(shared.current.remove_handle, curl) is REFUSED:
                    finished.add((curl, curl.body.round))
            if curl.closed:
                mine()[i] = curl = configure(tovrel.Curl(), url)
                everyone.append(curl)
            if curl.multi() is None:
                curl.body.round += 1
                call(shared.current.add_handle, curl)

    def read():
        # A transfer reported finished is the one of the round its handle
        # was in before info_read(): by the time the reader files it, the
        # handle may have been removed, added again by its owner and be
        # half way through its next transfer.
        rounds = {curl: curl.body.round for curl in list(everyone)}
        result = call(shared.current.info_read)
        if result is REFUSED:
            return
        _, done, failed = result
        finished.update((curl, rounds[curl]) for curl in done if curl in rounds)
        for _, code, message in failed:
            problem(f"a transfer on the stack failed: {code} {message}")

    def drive():
        call(shared.current.perform)
        call(shared.current.select, 0.001)
        read()

    return [
        look_after_mine,
        look_after_mine,
        drive,
        drive,
        read,
        lambda: call(shared.current.remove_handle, random.choice(everyone or mine())),
        shared.close,
        lambda: call(random.choice(mine()).close),
        lambda: call(random.choice(everyone or mine()).pause, tovrel.PAUSE_CONT),
        lambda: call(shared.current.setopt, tovrel.M_MAXCONNECTS, 4),
        lambda: call(shared.current.timeout),
    ]


def share_group(url):
    """One CurlShare: handles attached and detached while they perform and
    while their shared cookies are read, data kinds shared and unshared,
    handles and the share closed."""
    # plenty of cookies: libcurl holds the share's cookie lock while it
    # takes them in
    url += "?" + "&".join(f"cookie{n}=value{n}" for n in range(30))
    kinds = [tovrel.LOCK_DATA_COOKIE, tovrel.LOCK_DATA_DNS, tovrel.LOCK_DATA_SSL_SESSION, tovrel.LOCK_DATA_CONNECT]

    def new_share():
        share = tovrel.CurlShare()
        share.share(*kinds)
        return share

    shared = Slot(new_share)
    # each thread's handle of the moment
    handles = {}

    def mine():
        curl = handles.get(threading.get_ident())
        if curl is None or curl.closed:
            curl = handles[threading.get_ident()] = configure(tovrel.Curl(), url)
            curl.setopt(tovrel.COOKIEFILE, "")
        return curl

    def anyones():
        return random.choice(list(handles.values()) or [mine()])

    def duplicate():
        copy = call(mine().duphandle)
        if copy is not REFUSED:
            copy.close()

    return [
        lambda: perform_exactly(mine()),
        lambda: perform_exactly(mine()),
        lambda: call(anyones().setopt, tovrel.SHARE, shared.current),
        lambda: call(anyones().setopt, tovrel.SHARE, None),
        lambda: call(mine().setopt, tovrel.SHARE, shared.current),
        lambda: call(anyones().getinfo, tovrel.INFO_COOKIELIST),
        lambda: call(anyones().getinfo, tovrel.INFO_COOKIELIST),
        lambda: call(anyones().close),
        lambda: call(shared.current.share, random.choice(kinds)),
        lambda: call(shared.current.unshare, random.choice(kinds)),
        shared.close,
        lambda: call(mine().close),
        duplicate,
    ]


GROUPS = {"curl": curl_group, "multi": multi_group, "share": share_group}


def main(group, url, seconds):
    # a deadlock ends the child with every thread's stack on stderr
    faulthandler.dump_traceback_later(seconds + 30, exit=True)
    operations = GROUPS[group](url)
    deadline = time.monotonic() + seconds

    def worker(seed):
        chance = random.Random(seed)
        while time.monotonic() < deadline:
            operation = chance.choice(operations)
            try:
                operation()
            except Exception as exc:
                problem(f"{operation.__qualname__}: {type(exc).__name__}: {exc}")

    sys.setswitchinterval(1e-6)
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    sys.setswitchinterval(0.005)
    for text in sorted(set(problems)):
        print(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], float(sys.argv[3])))
