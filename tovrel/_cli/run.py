"""Running the jobs: one after the other, or at once through one
CurlMulti (-Z); the exit status is curl's."""

import argparse
import os
import sys
import time
from collections import deque
from typing import BinaryIO

import tovrel

from tovrel._cli.progress import Progress
from tovrel._cli.messages import Messages
from tovrel._cli.transfer import Output, Transfer


class BrokenPipe(Exception):
    """Standard output was closed by its reader: the run ends quietly."""


def progress_mode(args: argparse.Namespace, stdout_is_output: bool) -> str | None:
    """The progress shown: libcurl's "meter" (curl's default), a "bar" (-#)
    or None.  Only on a terminal, never with -s or -v, and never while the
    body itself goes to the terminal."""
    if args.silent or args.verbose or not args.progress_meter:
        return None
    if not sys.stderr.isatty() or (stdout_is_output and sys.stdout.isatty()):
        return None
    return "bar" if args.progress_bar else "meter"


class Runner:
    def __init__(self, args: argparse.Namespace, stdout: BinaryIO, messages: Messages) -> None:
        self.args = args
        self.stdout = stdout
        self.messages = messages
        self.dump = self.dump_output()
        self.mode = progress_mode(args, any(job.output is None for job in args.jobs))

    def dump_output(self) -> Output | None:
        target = self.args.dump_header
        if target is None:
            return None
        if target == "%":
            return Output(None, sys.stderr.buffer)
        return Output(None if target == "-" else target, self.stdout, create_dirs=self.args.create_dirs)

    def start(self, job, share, progress: Progress | None) -> Transfer:
        transfer = Transfer(self.args, job, self.messages, self.stdout, share)
        transfer.dump = self.dump
        if progress is not None:
            transfer.curl.setopt(tovrel.XFERINFOFUNCTION, progress.callback(job.index))
        if progress is not None or self.mode == "meter":
            transfer.curl.setopt(tovrel.NOPROGRESS, 0)
        return transfer

    def make(self, job, share, progress: Progress | None) -> Transfer | None:
        """The transfer of a job, or None when it could not be set up (its
        error told, its status kept)."""
        try:
            return self.start(job, share, progress)
        except tovrel.error as exc:
            code, message = exc.args
            self.messages.error(f"({code}) {message}")
            self.result = code
        except OSError as exc:
            self.messages.error(f"({tovrel.E_WRITE_ERROR}) cannot write {exc.filename}: {exc.strerror}")
            self.result = tovrel.E_WRITE_ERROR
        return None

    def run(self) -> int:
        self.result = 0
        with tovrel.CurlShare() as share:
            share.share(tovrel.LOCK_DATA_COOKIE, tovrel.LOCK_DATA_DNS, tovrel.LOCK_DATA_SSL_SESSION,
                        tovrel.LOCK_DATA_CONNECT, tovrel.LOCK_DATA_PSL)
            try:
                if self.args.parallel:
                    self.parallel(share)
                else:
                    self.serial(share)
            finally:
                if self.dump is not None:
                    self.dump.close(succeeded=True)
        return self.result

    @staticmethod
    def ended(transfer: Transfer, code: int, message: str) -> float | None:
        """The end of an attempt: the wait before retrying, or None."""
        wait = transfer.ended(code, message)
        if transfer.broken_pipe():
            raise BrokenPipe
        return wait

    def serial(self, share: tovrel.CurlShare) -> None:
        for job in self.args.jobs:
            progress = Progress(sys.stderr) if self.mode == "bar" else None
            transfer = self.make(job, share, progress)
            if transfer is None:
                continue
            try:
                while True:
                    try:
                        transfer.curl.perform()
                        code, message = 0, ""
                    except tovrel.error as exc:
                        code, message = exc.args
                    wait = self.ended(transfer, code, message)
                    if wait is None:
                        break
                    time.sleep(wait)
            finally:
                if progress is not None:
                    progress.close()
                transfer.close()
            self.result = transfer.result

    def parallel(self, share: tovrel.CurlShare) -> None:
        progress = Progress(sys.stderr) if self.mode is not None else None
        pending = deque(self.args.jobs)
        waiting: list[tuple[float, Transfer]] = []  # retries, with the time they may start
        running: dict[int, Transfer] = {}
        failures = []
        with tovrel.CurlMulti() as multi:
            try:
                while pending or waiting or running:
                    now = time.monotonic()
                    for due, transfer in [w for w in waiting if w[0] <= now]:
                        waiting.remove((due, transfer))
                        multi.add_handle(transfer.curl)
                        running[id(transfer.curl)] = transfer
                    while pending and len(running) < self.args.parallel_max:
                        started = self.make(pending.popleft(), share, progress)
                        if started is not None:
                            multi.add_handle(started.curl)
                            running[id(started.curl)] = started
                    multi.perform()
                    _, done, failed = multi.info_read()
                    ended = [(c, 0, "") for c in done] + failed
                    for curl, code, message in ended:
                        transfer = running.pop(id(curl))
                        multi.remove_handle(curl)
                        wait = self.ended(transfer, code, message)
                        if wait is not None:
                            waiting.append((time.monotonic() + wait, transfer))
                            continue
                        if transfer.result:
                            failures.append(transfer.result)
                        transfer.close()
                    if ended:
                        continue
                    if running:
                        multi.select(1.0)
                    elif waiting:
                        time.sleep(max(0.0, min(due for due, _ in waiting) - time.monotonic()))
            finally:
                for transfer in running.values():
                    multi.remove_handle(transfer.curl)
                    transfer.close()
                for _, transfer in waiting:
                    transfer.close()
                if progress is not None:
                    progress.close()
        if failures:
            self.result = failures[-1]


def quiet_stdout() -> None:
    """After a broken pipe: nothing more reaches the reader, and the
    interpreter's last flush cannot fail."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)
