"""One URL's transfer: its Curl handle, where its body and headers go, and
what happens when it ends (retry, error message, -w output)."""

import argparse
import ctypes
import os
import sys
import time
from typing import BinaryIO

import tovrel

from tovrel._cli import request, writeout
from tovrel._cli.messages import Messages
from tovrel._cli.options import Job

# curl's first wait before a retry, doubled each time up to the longest
RETRY_FIRST_WAIT = 1.0
RETRY_LONGEST_WAIT = 600.0

TRANSIENT_ERRORS = {tovrel.E_OPERATION_TIMEDOUT, tovrel.E_COULDNT_RESOLVE_HOST,
                    tovrel.E_COULDNT_RESOLVE_PROXY, tovrel.E_FTP_ACCEPT_TIMEOUT}
TRANSIENT_STATUSES = {408, 429, 500, 502, 503, 504, 522, 524}


class Output:
    """Where a body goes: standard output, or a file made at the first
    write (so that a failed transfer leaves no file behind)."""

    def __init__(self, path: str | None, stdout: BinaryIO, *, append: bool = False,
                 create_dirs: bool = False) -> None:
        self.path = path
        self.stream: BinaryIO | None = stdout if path is None else None
        self.file: BinaryIO | None = None
        self.append = append
        self.create_dirs = create_dirs
        self.bytes = 0  # written by this transfer
        self.start = 0  # the file's size when the transfer began
        if append:
            self.open()

    def open(self) -> BinaryIO:
        if self.stream is None:
            assert self.path is not None
            if self.create_dirs and os.path.dirname(self.path):
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
            # unbuffered: a write error shows at the write that meets it
            self.stream = self.file = open(self.path, "ab" if self.append else "wb", buffering=0)
            self.start = self.file.tell()
        return self.stream

    def write(self, data: bytes) -> None:
        self.open().write(data)
        self.bytes += len(data)

    def rewind(self) -> None:
        """Drop what this attempt wrote to a file, before a retry."""
        if self.file is None or not self.bytes:
            return
        self.bytes = 0
        self.file.flush()
        self.file.truncate(self.start)
        self.file.seek(self.start)

    def close(self, succeeded: bool) -> None:
        """Flush; a successful transfer that wrote nothing still leaves its
        (empty) file, as with curl."""
        if succeeded and self.path is not None:
            self.open()
        if self.file is not None:
            self.file.close()
            self.file = None
            self.stream = None
        elif self.stream is not None:
            self.stream.flush()


class Transfer:
    """One job: the Curl handle configured for it and its outputs."""

    def __init__(self, args: argparse.Namespace, job: Job, messages: Messages, stdout: BinaryIO,
                 share: tovrel.CurlShare | None) -> None:
        self.args = args
        self.job = job
        self.messages = messages
        self.stdout = stdout
        self.result = 0
        self.message = ""
        self.retries_left = args.retry
        self.retries = 0
        self.wait = args.retry_delay or RETRY_FIRST_WAIT
        self.started = time.monotonic()
        self.write_error: OSError | None = None
        self.response_headers: list[bytes] = []
        self.delivered = 0
        resume_from = self.resume_offset()
        self.output = Output(job.output, stdout, append=resume_from > 0 and job.output is not None,
                             create_dirs=args.create_dirs)
        self.dump: Output | None = None
        self.curl = tovrel.Curl()
        if share is not None:
            self.curl.setopt(tovrel.SHARE, share)
        request.configure(self.curl, args, job.url, resume_from)
        self.curl.setopt(tovrel.WRITEFUNCTION, self.on_body)
        # the headers serve -i, -D, -w and Retry-After
        self.curl.setopt(tovrel.HEADERFUNCTION, self.on_header)

    def resume_offset(self) -> int:
        wanted = self.args.continue_at
        if wanted == "-":
            path = self.job.output
            return os.path.getsize(path) if path is not None and os.path.isfile(path) else 0
        return wanted or 0

    # -- callbacks: never raise, an exception would be printed by the core

    def on_body(self, data: bytes) -> int | None:
        try:
            self.output.write(data)
        except OSError as exc:
            self.write_error = exc
            return 0
        self.delivered += len(data)
        return None

    def on_header(self, line: bytes) -> int | None:
        if line.startswith(b"HTTP/"):
            self.response_headers = []
        elif line.strip():
            self.response_headers.append(line)
        try:
            if self.dump is not None:
                self.dump.write(line)
            if self.args.include or self.args.head:
                self.output.write(line)
                self.delivered += len(line)
        except OSError as exc:
            self.write_error = exc
            return 0
        return None

    # -- the end of an attempt

    def header(self, name: str) -> str | None:
        wanted = name.strip().lower().encode()
        for line in reversed(self.response_headers):
            key, _, value = line.partition(b":")
            if key.strip().lower() == wanted:
                return value.strip().decode("utf-8", "replace")
        return None

    def retry_reason(self) -> str | None:
        code = self.result
        if code in TRANSIENT_ERRORS:
            return ": timeout"
        if self.args.retry_connrefused and code == tovrel.E_COULDNT_CONNECT:
            return ": connection refused"
        scheme = self.job.url.split("://", 1)[0].lower() if "://" in self.job.url else "http"
        if code in (0, tovrel.E_HTTP_RETURNED_ERROR) and scheme in ("http", "https"):
            if self.curl.getinfo(tovrel.RESPONSE_CODE) in TRANSIENT_STATUSES:
                return ": HTTP error"
        if code and self.args.retry_all_errors:
            return "(retrying all errors)"
        return None

    def retry_wait(self) -> float | None:
        """Seconds to wait before trying again, or None when done."""
        if not self.retries_left or self.write_error is not None:
            return None
        max_time = self.args.retry_max_time
        if max_time and time.monotonic() - self.started >= max_time:
            return None
        reason = self.retry_reason()
        if reason is None:
            return None
        wait = self.wait
        if reason == ": HTTP error":
            after = self.header("Retry-After")
            if after is not None and after.isdigit() and int(after) > wait:
                wait = float(after)
                if max_time and time.monotonic() - self.started + wait > max_time:
                    self.messages.warn("The Retry-After: time would make this command line exceed "
                                       "the maximum allowed time for retries.")
                    return None
        left = self.retries_left
        shown = f"{wait:g} second{'' if wait == 1 else 's'}" if wait == int(wait) else f"{wait:.3f} seconds"
        self.messages.warn(f"Problem {reason}. Retrying in {shown}. {left} retr{'ies' if left > 1 else 'y'} left.")
        self.retries_left -= 1
        self.retries += 1
        if not self.args.retry_delay:
            self.wait = min(self.wait * 2, RETRY_LONGEST_WAIT)
        self.output.rewind()
        return wait

    def ended(self, code: int, message: str) -> float | None:
        """Take the attempt's result; the wait before a retry, or None
        when the transfer is over (its message and -w output given)."""
        self.result, self.message = code, message
        if code == tovrel.E_WRITE_ERROR and self.write_error is not None:
            self.message = self.cannot_write(self.write_error)
        if not code and self.args.fail_with_body:
            status = self.curl.getinfo(tovrel.RESPONSE_CODE)
            if status >= 400:
                self.result = tovrel.E_HTTP_RETURNED_ERROR
                self.message = f"The requested URL returned error: {status}"
        if self.result and not self.broken_pipe():
            self.messages.error(f"({self.result}) {self.message}")
        wait = self.retry_wait()
        if wait is None:
            self.finish()
        return wait

    def broken_pipe(self) -> bool:
        return isinstance(self.write_error, BrokenPipeError) and self.output.path is None

    def cannot_write(self, failure: OSError) -> str:
        return f"cannot write {failure.filename or self.output.path or 'standard output'}: {failure.strerror}"

    def finish(self) -> None:
        try:
            self.output.close(succeeded=not self.result)
        except OSError as exc:
            self.write_error = exc
            if not self.result:
                self.result, self.message = tovrel.E_WRITE_ERROR, self.cannot_write(exc)
                if not self.broken_pipe():
                    self.messages.error(f"({self.result}) {self.message}")
        if self.args.write_out and not self.broken_pipe():
            self.write_out()

    def write_out(self) -> None:
        facts = {
            "exitcode": self.result, "errormsg": self.message if self.result else None, "url": self.job.url,
            "urlnum": self.job.index, "filename_effective": self.job.output, "num_headers":
            len(self.response_headers), "num_retries": self.retries, "size_delivered": self.delivered,
        }
        values = writeout.collect(self.curl, facts)
        pieces = writeout.render(self.args.write_out, values, self.header, bool(self.result),
                                 lambda text: self.messages.say(f"tovrel: {text}"))
        for stream, text in pieces:
            data = text.encode("utf-8", "surrogateescape")
            try:
                if stream == "stdout":
                    self.stdout.write(data)
                    self.stdout.flush()
                else:
                    sys.stderr.buffer.write(data)
                    sys.stderr.flush()
            except OSError as exc:
                self.write_error = exc
                return

    def close(self) -> None:
        """The end of the handle, where libcurl writes the cookie jar, as
        curl writes it after each transfer."""
        to_stdout = self.args.cookie_jar == "-"
        if to_stdout:
            self.stdout.flush()
        self.curl.close()
        if to_stdout:
            # libcurl writes "-" through the C library's stdout, which
            # buffers apart from Python's
            ctypes.CDLL(None).fflush(None)
