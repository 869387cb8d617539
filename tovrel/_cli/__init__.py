"""The command line, ``python -m tovrel``: curl's everyday options on the
library's own Curl, CurlMulti and CurlMime objects.

``main`` returns curl's exit status: 0, the libcurl result code of the
failed transfer (the last one when several fail), 2 for bad arguments,
130 after Ctrl-C.  Errors are one line on standard error,
``tovrel: (CODE) MESSAGE``.
"""

import signal
import sys
from collections.abc import Sequence

import tovrel

from tovrel._cli.options import UsageError, parse
from tovrel._cli.run import BrokenPipe, Runner, quiet_stdout

# The exit status after Ctrl-C, as a shell reports a process SIGINT ended.
EXIT_INTERRUPTED = 128 + signal.SIGINT


def main(argv: Sequence[str] | None = None) -> int:
    try:
        args = parse(list(sys.argv[1:] if argv is None else argv))
        return Runner(args, sys.stdout.buffer, args.messages).run()
    except UsageError as exc:  # bad arguments, or a file one names that cannot be read
        exc.tell()
        return exc.status
    except BrokenPipe:
        quiet_stdout()
        return tovrel.E_WRITE_ERROR
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
