"""Check that every ELF file in a wheel runs where the wheel's tag promises.

    python3.15 wheel/elfcheck.py WHEEL

Read with objdump from binutils, as auditwheel is not at hand.  For the tag
manylinux_2_NN_x86_64, each ELF file must

- need no glibc symbol version newer than 2.NN, and no other versioned
  library (a GLIBCXX_ or GCC_ version would mean a shared C++ runtime);
- name only the C library's own parts as shared libraries it needs;
- leave undefined only symbols of the C library (versioned) or of the
  interpreter (Py..., _Py...), which loads the module;
- export nothing but its module's entry point PyInit_..., so the libraries
  linked into it (libcurl, OpenSSL, ...) cannot meet another copy in the
  process.

Prints what each file needs; exits non-zero naming every breach.
"""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

ALLOWED_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                     "ld-linux-x86-64.so.2"}
# objdump -T: address, flags, section, size or alignment, [version], name
SYMBOL = re.compile(r"^[0-9a-f]+ (?P<flags>.{7}) (?P<section>\S+)\s+[0-9a-f]+\s+"
                    r"(?:\((?P<version>[^)]*)\)\s+|(?P<plain>\S+)\s+)?(?P<name>\S+)$")


def wheel_platform(path):
    match = re.search(r"-manylinux_(\d+)_(\d+)_x86_64\.whl$", path)
    if match is None:
        sys.exit(f"elfcheck.py: {os.path.basename(path)} has no manylinux_X_Y_x86_64 tag")
    return int(match[1]), int(match[2])


def dynamic_symbols(path):
    """(name, version or None, defined, weak) of each dynamic symbol."""
    output = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True).stdout
    for line in output.splitlines():
        match = SYMBOL.match(line)
        if match is None:
            continue
        version = match["version"] or match["plain"]
        if version in (None, "Base"):
            version = None
        flags, section = match["flags"], match["section"]
        yield match["name"], version, section != "*UND*", "w" in flags[1]


def needed_libraries(path):
    output = subprocess.run(["objdump", "-p", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s+NEEDED\s+(\S+)$", output, re.M)


def check_elf(path, glibc):
    """The breaches of one ELF file, and a summary line of what it needs."""
    problems = []
    newest = (0, 0)
    for name, version, defined, weak in dynamic_symbols(path):
        if defined:
            if not name.startswith("PyInit_"):
                problems.append(f"exports {name}")
            continue
        if version is None:
            if not (weak or name.startswith(("Py", "_Py"))):
                problems.append(f"leaves {name} undefined, for no known library")
            continue
        match = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", version)
        if match is None:
            problems.append(f"needs {name}@{version}")
            continue
        needs = (int(match[1]), int(match[2]))
        newest = max(newest, needs)
        if needs > glibc:
            problems.append(f"needs {name}@{version}, newer than glibc {glibc[0]}.{glibc[1]}")
    libraries = needed_libraries(path)
    problems += [f"needs the shared library {lib}" for lib in libraries if lib not in ALLOWED_LIBRARIES]
    summary = f"glibc {newest[0]}.{newest[1]} at most; shared libraries: {', '.join(libraries)}"
    return problems, summary


def main():
    wheel = sys.argv[1]
    glibc = wheel_platform(wheel)
    failed = False
    checked = 0
    with tempfile.TemporaryDirectory() as folder, zipfile.ZipFile(wheel) as archive:
        for info in archive.infolist():
            with archive.open(info) as member:
                if member.read(4) != b"\x7fELF":
                    continue
            path = archive.extract(info, folder)
            problems, summary = check_elf(path, glibc)
            checked += 1
            print(f"elfcheck: {info.filename}: {summary}")
            for problem in problems:
                print(f"elfcheck: {info.filename} {problem}", file=sys.stderr)
            failed = failed or bool(problems)
    if checked == 0:
        sys.exit("elfcheck.py: no ELF file in the wheel")
    if failed:
        sys.exit(f"elfcheck.py: {os.path.basename(wheel)} breaks its manylinux_{glibc[0]}_{glibc[1]} tag")
    print(f"elfcheck: {checked} ELF file(s) fit manylinux_{glibc[0]}_{glibc[1]}_x86_64")


if __name__ == "__main__":
    main()
