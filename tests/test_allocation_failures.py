"""Every public operation with one allocation failing, for every allocation
in turn: MemoryError or success, never a crash, a SystemError or an
exception lost or put in MemoryError's place, and the objects still work.

The operations run in a child interpreter (support/allocfail.py): the allocation
hook would fail this process's test servers too, and a crash there ends
only the child."""

import pytest

from support import children


def run_group(*args):
    proc = children.run_script("allocfail.py", *args, timeout=280)
    # stderr ends with the attempt that was running when a crash came
    assert (proc.returncode, proc.stdout) == (0, ""), proc.stderr[-3000:]


@pytest.mark.refleak_once
@pytest.mark.timeout(300)
@pytest.mark.parametrize("group", ["curl", "multi", "share", "mime"])
def test_allocation_failures(http_server, group):
    run_group(group, http_server.url(""))


@pytest.mark.refleak_once
@pytest.mark.timeout(300)
def test_allocation_failures_on_websockets(http_server, ws_server):
    cainfo = dict(ws_server.client_options).get("CAINFO_BLOB", b"")
    run_group("websocket", http_server.url(""), ws_server.url("echo"), cainfo.decode())
