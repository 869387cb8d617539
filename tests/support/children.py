"""Test servers and scripts in child processes of this interpreter.

A server whose threads and bookkeeping live in this process would show in
the reference counts of leak-hunting runs and share the interpreter lock
with the code under test; in a child it does neither.  A server child
prints its port as its first line of output.  A script (hammer.py,
allocfail.py) runs in a child where a crash ends the child, not the
test session.
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# the folder the support package is imported from
TESTS = os.path.dirname(HERE)


def environment():
    """This process's environment, with the support package importable."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [TESTS, os.environ.get("PYTHONPATH")])))


def start(args, *, stdin=subprocess.DEVNULL):
    """Start ``python args...`` with the support package importable: (process, port)."""
    process = subprocess.Popen([sys.executable, *args], stdin=stdin, stdout=subprocess.PIPE, env=environment(),
                               text=True)
    return process, int(process.stdout.readline())


def run_script(name, *args, timeout):
    """Run support/``name`` with ``args`` to its end: the CompletedProcess,
    its output captured as text."""
    return subprocess.run([sys.executable, os.path.join(HERE, name), *args], capture_output=True, text=True,
                          env=environment(), timeout=timeout)


def wait_or_kill(process, timeout=10):
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop(process):
    process.terminate()
    wait_or_kill(process)
    process.stdout.close()
