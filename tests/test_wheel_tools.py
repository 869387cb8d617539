"""The tools make wheel runs on the wheel meson-python builds: repair.py
(tag, licenses, RECORD) and elfcheck.py (what its ELF files need)."""

import base64
import hashlib
import os
import subprocess
import sys
import zipfile

import pytest

import tovrel._tovrel

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DIST_INFO = "tovrel-0.1.0.dist-info"
METADATA = ("Metadata-Version: 2.4\nName: tovrel\nVersion: 0.1.0\nLicense-Expression: MIT\n"
            "License-File: LICENSE\n\n# tovrel\n\nLicense-Expression: not a header\n")


def tool(name, *args):
    return subprocess.run([sys.executable, os.path.join(REPO, "wheel", name), *map(str, args)],
                          capture_output=True, text=True, timeout=120)


def make_wheel(path, files):
    with zipfile.ZipFile(path, "w") as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return path


def record_hash(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@pytest.fixture
def repaired(tmp_path):
    raw = make_wheel(tmp_path / "tovrel-0.1.0-cp315-cp315-linux_x86_64.whl", {
        "tovrel/__init__.py": "",
        f"{DIST_INFO}/WHEEL": "Wheel-Version: 1.0\nRoot-Is-Purelib: false\nTag: cp315-cp315-linux_x86_64\n",
        f"{DIST_INFO}/METADATA": METADATA,
        f"{DIST_INFO}/licenses/LICENSE": "MIT\n",
        f"{DIST_INFO}/RECORD": "stale\n",
    })
    for library, text in [("curl", "curl license\n"), ("zlib", "zlib license\n")]:
        (tmp_path / "licenses" / library).mkdir(parents=True)
        (tmp_path / "licenses" / library / "COPYING").write_text(text)
    (tmp_path / "out").mkdir()
    done = tool("repair.py", raw, tmp_path / "out", "--platform", "manylinux_2_31_x86_64",
                "--licenses", tmp_path / "licenses", "--bundled-licenses", "curl", "Zlib", "MIT")
    assert done.returncode == 0, done.stderr
    path = done.stdout.strip()
    assert path == str(tmp_path / "out" / "tovrel-0.1.0-cp315-cp315-manylinux_2_31_x86_64.whl")
    with zipfile.ZipFile(path) as wheel:
        return {name: wheel.read(name) for name in wheel.namelist()}


def test_repair_tags_the_wheel(repaired):
    assert b"Tag: cp315-cp315-manylinux_2_31_x86_64\n" in repaired[f"{DIST_INFO}/WHEEL"]


def test_repair_adds_licenses_to_the_metadata(repaired):
    assert repaired[f"{DIST_INFO}/licenses/bundled/curl/COPYING"] == b"curl license\n"
    assert repaired[f"{DIST_INFO}/licenses/bundled/zlib/COPYING"] == b"zlib license\n"
    head, _, body = repaired[f"{DIST_INFO}/METADATA"].decode().partition("\n\n")
    assert head.splitlines()[3:] == ["License-Expression: MIT AND Zlib AND curl", "License-File: LICENSE",
                                     "License-File: bundled/curl/COPYING", "License-File: bundled/zlib/COPYING"]
    assert body == "# tovrel\n\nLicense-Expression: not a header\n"


def test_repair_records_every_file(repaired):
    names = list(repaired)
    assert names[-1] == f"{DIST_INFO}/RECORD"
    rows = [line.rsplit(",", 2) for line in repaired[names[-1]].decode().splitlines()]
    assert [row[0] for row in rows] == names
    for name, digest, size in rows[:-1]:
        assert (digest, int(size)) == (record_hash(repaired[name]), len(repaired[name])), name
    assert rows[-1][1:] == ["", ""]


def test_elfcheck_refuses_a_module_that_needs_the_system_libcurl(tmp_path):
    # the development build links libcurl, OpenSSL and the C++ runtime shared
    module = tovrel._tovrel.__file__
    with open(module, "rb") as f:
        content = f.read()
    wheel = make_wheel(tmp_path / "tovrel-0.1.0-cp315-cp315-manylinux_2_31_x86_64.whl",
                       {"tovrel/" + os.path.basename(module): content})
    done = tool("elfcheck.py", wheel)
    assert done.returncode != 0
    assert "needs the shared library libcurl.so.4" in done.stderr
    assert "breaks its manylinux_2_31 tag" in done.stderr
