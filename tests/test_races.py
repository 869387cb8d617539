"""Threads racing one object: every call works or is refused cleanly, bodies
stay exact, and nothing crashes or deadlocks.

The threads run in a child interpreter (support/hammer.py), where a crash
or a deadlock ends the child instead of the test session."""

import pytest

from support import children

SECONDS = 3


@pytest.mark.timeout(SECONDS + 120)
@pytest.mark.parametrize("group", ["curl", "multi", "share"])
def test_threads_hammering_one_object(http_server, group):
    proc = children.run_script("hammer.py", group, http_server.url("/bytes/10"), str(SECONDS),
                               timeout=SECONDS + 100)
    assert (proc.returncode, proc.stdout) == (0, ""), proc.stderr
