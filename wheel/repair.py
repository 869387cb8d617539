"""Make the wheel meson-python built into the one users install.

    python3.15 wheel/repair.py WHEEL OUTDIR --platform TAG --licenses DIR
        --bundled-licenses SPDX...

The copy written to OUTDIR carries the platform tag TAG (manylinux_2_NN_x86_64:
the libraries it links against are those of that C library) in its name and
its WHEEL file, and the license texts of the libraries linked into the module,
one folder per library under DIR, in .dist-info/licenses/bundled/, named by
License-File entries of its metadata, whose License-Expression joins the
package's own with theirs (SPDX identifiers).  RECORD is written anew.
Prints the path of the new wheel.
"""

import argparse
import base64
import hashlib
import os
import re
import sys
import zipfile


def record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode()


def bundled_licenses(folder):
    """(path under licenses/, bytes) for every file under ``folder``."""
    for library in sorted(os.listdir(folder)):
        for name in sorted(os.listdir(os.path.join(folder, library))):
            with open(os.path.join(folder, library, name), "rb") as f:
                yield f"bundled/{library}/{name}", f.read()


def retag(wheel_text, platform):
    tags = re.findall(r"^Tag: (.+)$", wheel_text, re.M)
    if len(tags) != 1 or not tags[0].endswith("-linux_x86_64"):
        sys.exit(f"repair.py: expected one linux_x86_64 tag, found {tags}")
    return wheel_text.replace(tags[0], tags[0].removesuffix("linux_x86_64") + platform)


def relicense(metadata, bundled, paths):
    """The metadata whose License-Expression also names the ``bundled``
    licenses, with a License-File line for each path, after the header lines
    (the body, the long description, follows an empty line)."""
    head, sep, body = metadata.partition("\n\n")
    match = re.search(r"^License-Expression: (.*)$", head, re.M)
    if match is None:
        sys.exit("repair.py: the metadata has no License-Expression")
    own = match[1] if " " not in match[1] else f"({match[1]})"
    expression = " AND ".join(sorted({own, *bundled}))
    head = head[:match.start(1)] + expression + head[match.end(1):]
    lines = "".join(f"\nLicense-File: {path}" for path in paths)
    return head + lines + sep + body


def repair(source, outdir, platform, licenses, bundled):
    name = os.path.basename(source)
    if not name.endswith("-linux_x86_64.whl"):
        sys.exit(f"repair.py: {name} is not a linux_x86_64 wheel")
    target = os.path.join(outdir, name.removesuffix("linux_x86_64.whl") + platform + ".whl")
    extra = list(bundled_licenses(licenses))

    with zipfile.ZipFile(source) as wheel:
        infos = wheel.infolist()
        contents = {info.filename: wheel.read(info) for info in infos}
    dist_info = next(n.split("/")[0] for n in contents if n.split("/")[0].endswith(".dist-info"))
    record = f"{dist_info}/RECORD"

    contents[f"{dist_info}/WHEEL"] = retag(contents[f"{dist_info}/WHEEL"].decode(), platform).encode()
    metadata = contents[f"{dist_info}/METADATA"].decode()
    contents[f"{dist_info}/METADATA"] = relicense(metadata, bundled, [p for p, _ in extra]).encode()
    names = [n for n in contents if n != record]
    for path, data in extra:
        names.append(f"{dist_info}/licenses/{path}")
        contents[names[-1]] = data

    # the metadata folder goes last, RECORD at its very end
    names.sort(key=lambda n: n.startswith(dist_info + "/"))
    rows = [f"{n},{record_hash(contents[n])},{len(contents[n])}" for n in names]
    contents[record] = ("\n".join(rows + [f"{record},,"]) + "\n").encode()
    modes = {info.filename: info.external_attr for info in infos}

    partial = target + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for n in names + [record]:
            info = zipfile.ZipInfo(n, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = modes.get(n, 0o644 << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, contents[n])
    os.replace(partial, target)
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("wheel")
    parser.add_argument("outdir")
    parser.add_argument("--platform", required=True)
    parser.add_argument("--licenses", required=True)
    parser.add_argument("--bundled-licenses", nargs="+", required=True)
    args = parser.parse_args()
    print(repair(args.wheel, args.outdir, args.platform, args.licenses, args.bundled_licenses))


if __name__ == "__main__":
    main()
