"""The binary wheel installed and at work on a machine without libcurl.

    python3.15 /check/check.py WHEEL

Run by wheel/check as root inside a throwaway overlay of a minimal Debian
root, where only loopback is up.  It checks that the machine has no libcurl
and no compiler, installs WHEEL into a fresh venv with pip from no index,
starts loopback servers (the test suite's HTTP and HTTPS servers, nginx for
HTTP/2 over TLS) trusted through a throwaway CA, and runs check_client.py
with the venv's interpreter from a folder outside any checkout: first the
transfers, then HTTPS with no CA option against each place the module
looks for the system's CA store.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from support.certs import Authority  # noqa: E402
from support.nginxserver import Nginx  # noqa: E402
from support.servers import COMPRESSIBLE_TEXT, HttpServer, HttpsServer  # noqa: E402

TEXT = "tovrel from the wheel"
COMPILER = re.compile(r"^(gcc|g\+\+|cpp|clang|tcc|cc)(-[0-9.]+)?$")


def run(command, timeout, **kwargs):
    """Run a command, its output passed through; fail the check if it fails."""
    completed = subprocess.run(command, timeout=timeout, stdin=subprocess.DEVNULL, **kwargs)
    if completed.returncode != 0:
        sys.exit(f"wheel-check: failed: {' '.join(command)}")


def check_machine():
    packages = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\n"], capture_output=True, text=True,
                              check=True, timeout=60).stdout.split()
    found = [p for p in packages if p.startswith("libcurl") or COMPILER.match(p)]
    found += [c for c in ("curl", "cc", "gcc", "g++", "c++", "clang") if shutil.which(c)]
    found += glob.glob("/usr/lib/*/libcurl*") + glob.glob("/usr/lib/libcurl*")
    if found:
        sys.exit(f"wheel-check: this machine should have no libcurl and no compiler, but has {found}")
    print(f"wheel-check: {len(packages)} packages installed, no libcurl, no compiler", flush=True)


def install(wheel):
    venv = "/opt/venv"
    run([sys.executable, "-m", "venv", venv], timeout=300)
    run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "--no-index", "--no-cache-dir",
         "--quiet", wheel], timeout=300)
    print(f"wheel-check: installed {os.path.basename(wheel)} into a venv", flush=True)
    return os.path.join(venv, "bin", "python")


def client(python, servers_file, *args, env=None):
    # -P and a folder of its own: nothing but the venv provides tovrel
    elsewhere = tempfile.mkdtemp(prefix="user-")
    run([python, "-P", os.path.join(HERE, "check_client.py"), servers_file, *args], timeout=300,
        cwd=elsewhere, env={"PATH": "/usr/bin:/bin", "HOME": elsewhere, "LANG": "C.UTF-8", **(env or {})})


def place_ca(path, pem):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(pem)


def check_default_trust(python, servers_file, ca_file, pem):
    print("wheel-check: HTTPS with no CA option, the system's CA store without the throwaway CA", flush=True)
    client(python, servers_file, "--default", "refused")
    print("wheel-check: the CA named by SSL_CERT_FILE", flush=True)
    client(python, servers_file, "--default", "ok", env={"SSL_CERT_FILE": ca_file})
    # this root is a throwaway overlay: the system's store may go
    stores = ["/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"]
    for store in stores:
        if os.path.lexists(store):
            os.remove(store)
    for store in stores:
        place_ca(store, pem)
        print(f"wheel-check: the CA in {store}", flush=True)
        client(python, servers_file, "--default", "ok")
        os.remove(store)


def main():
    wheel = sys.argv[1]
    check_machine()
    python = install(wheel)

    authority = Authority()
    state = tempfile.mkdtemp(prefix="servers-")
    ca_file = os.path.join(state, "ca.pem")
    with open(ca_file, "wb") as f:
        f.write(authority.pem)
    docroot = os.path.join(state, "docroot")
    os.mkdir(docroot)
    os.chmod(state, 0o755)
    with open(os.path.join(docroot, "h2.txt"), "w") as f:
        f.write(TEXT)

    started = []
    try:
        http = HttpServer()
        started.append(http)
        https = HttpsServer(authority)
        started.append(https)
        nginx = Nginx(docroot, *authority.issue("127.0.0.1"), quic=False)
        started.append(nginx)
        servers = {"http": http.url("").rstrip("/"), "https": https.url("").rstrip("/"),
                   "h2": nginx.url("", scheme="https").rstrip("/"), "h2_body": TEXT,
                   "text": TEXT.replace(" ", "-"), "compressed": COMPRESSIBLE_TEXT.decode(),
                   "ca_file": ca_file}
        servers_file = os.path.join(state, "servers.json")
        with open(servers_file, "w") as f:
            json.dump(servers, f)

        print("wheel-check: transfers from the installed wheel", flush=True)
        client(python, servers_file)
        check_default_trust(python, servers_file, ca_file, authority.pem)
    finally:
        for server in reversed(started):
            server.close()
    print("wheel-check: passed", flush=True)


if __name__ == "__main__":
    main()
