"""Progress on the terminal: libcurl's own meter (curl's default), or a bar
with bytes, percent, speed and time left for -#.

The bar is tqdm's where tqdm is installed, else a plain one of our own.
"""

import os
import time
from typing import TextIO

# The bar appears once a transfer has run this long: short ones draw nothing.
BAR_AFTER = 0.5


def human(amount: float) -> str:
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if amount < 1024 or unit == "TiB":
            return f"{amount:.0f} {unit}" if unit == "B" else f"{amount:.1f} {unit}"
        amount /= 1024
    raise AssertionError("unreachable")


def clock(seconds: float) -> str:
    seconds = int(seconds)
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def terminal_sized(stream: TextIO) -> bool:
    try:
        return all(os.get_terminal_size(stream.fileno()))
    except (OSError, ValueError):
        return False


class PlainBar:
    """A one-line bar: [#####.....]  45% 4.5 MiB/10.0 MiB 3.2 MiB/s 0:00:02 left."""

    def __init__(self, stream: TextIO, width: int = 30) -> None:
        self.stream = stream
        self.width = width
        self.started = time.monotonic()
        self.drawn = False

    def show(self, done: int, total: int) -> None:
        elapsed = time.monotonic() - self.started
        if elapsed < BAR_AFTER:
            return
        speed = done / elapsed if elapsed else 0.0
        if total > 0:
            filled = self.width * min(done, total) // total
            left = clock((total - done) / speed) if speed else "-:--:--"
            text = (f"[{'#' * filled}{'.' * (self.width - filled)}] {100 * done // total:3d}% "
                    f"{human(done)}/{human(total)} {human(speed)}/s {left} left")
        else:
            text = f"{human(done)} {human(speed)}/s"
        self.stream.write(f"\r{text}\x1b[K")
        self.stream.flush()
        self.drawn = True

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\n")
            self.stream.flush()


class TqdmBar:
    """The same bar drawn by tqdm."""

    def __init__(self, stream: TextIO, tqdm) -> None:
        tqdm.monitor_interval = 0  # no monitor thread
        # a terminal that does not tell its size is taken as 80x24 (tqdm
        # would draw nothing on a screen of no rows)
        size = {} if terminal_sized(stream) else {"ncols": 80, "nrows": 24}
        self.bar = tqdm(file=stream, unit="B", unit_scale=True, unit_divisor=1024, delay=BAR_AFTER,
                        dynamic_ncols=not size, mininterval=0.1, leave=True, **size)

    def show(self, done: int, total: int) -> None:
        if total > 0 and self.bar.total != total:
            self.bar.total = total
        self.bar.update(done - self.bar.n)

    def close(self) -> None:
        self.bar.close()


def make_bar(stream: TextIO):
    try:
        from tqdm import tqdm  # type: ignore[import-untyped]
    except ImportError:
        return PlainBar(stream)
    return TqdmBar(stream, tqdm)


class Progress:
    """The XFERINFOFUNCTION of every transfer of a run, feeding one bar
    with their sums (parallel transfers share it)."""

    def __init__(self, stream: TextIO) -> None:
        self.bar = make_bar(stream)
        self.transfers: dict[int, tuple[int, int]] = {}

    def callback(self, key: int):
        def xferinfo(download_total: int, downloaded: int, upload_total: int, uploaded: int) -> int:
            # an upload with nothing coming back yet shows the upload
            if not download_total and not downloaded and upload_total:
                self.transfers[key] = (uploaded, upload_total)
            else:
                self.transfers[key] = (downloaded, download_total)
            try:
                self.update()
            except OSError:
                pass  # a terminal gone: the transfer goes on
            return 0

        return xferinfo

    def update(self) -> None:
        done = sum(d for d, _ in self.transfers.values())
        totals = [t for _, t in self.transfers.values()]
        self.bar.show(done, sum(totals) if all(totals) else 0)

    def close(self) -> None:
        self.bar.close()
