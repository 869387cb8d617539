"""Download a file with a progress bar.

    python examples/download_progress.py http://127.0.0.1:PORT/download out.bin
"""

import sys
import time

import tovrel


def show_progress(done, total, width=40):
    if total > 0:
        filled = width * done // total
        bar = "#" * filled + "." * (width - filled)
        sys.stderr.write(f"\r[{bar}] {100 * done // total:3d}%")


def download(url, path):
    started = time.monotonic()
    with open(path, "wb") as out, tovrel.Client(timeout=None) as client:
        # the body arrives piece by piece, never whole in memory
        with client.stream("GET", url) as r:
            r.raise_for_status()
            total = int(r.headers.get("content-length", 0))
            done = 0
            for chunk in r.iter_bytes():
                out.write(chunk)
                done += len(chunk)
                show_progress(done, total)
    sys.stderr.write("\n")
    return done, time.monotonic() - started


def main():
    url, path = sys.argv[1:3]
    size, seconds = download(url, path)
    print(f"saved {size} bytes to {path} in {seconds:.2f} s")


if __name__ == "__main__":
    main()
