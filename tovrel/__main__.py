"""``python -m tovrel URL... [options]``: a curl-like command line.

It takes curl's everyday options (see ``python -m tovrel --help``) and
exits with curl's status: libcurl's result code of the failed transfer, 2
for bad arguments.  The work is done in ``tovrel._cli``.
"""

import signal
import sys

from tovrel._cli import main

if __name__ == "__main__":
    # Ctrl-C ends the process at once, also while libcurl waits on the
    # network, and quietly: as with curl, the shell sees status 130.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
