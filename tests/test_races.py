"""Threads racing one object: every call works or is refused cleanly, bodies
stay exact, and nothing crashes or deadlocks.

The threads run in a child interpreter (hammer.py), where a crash or a
deadlock ends the child instead of the test session."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SECONDS = 3


@pytest.mark.timeout(SECONDS + 120)
@pytest.mark.parametrize("group", ["curl", "multi", "share"])
def test_threads_hammering_one_object(http_server, group):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")])))
    proc = subprocess.run([sys.executable, os.path.join(HERE, "hammer.py"), group, http_server.url("/bytes/10"),
                           str(SECONDS)], capture_output=True, text=True, env=env, timeout=SECONDS + 100)
    assert (proc.returncode, proc.stdout) == (0, ""), proc.stderr
