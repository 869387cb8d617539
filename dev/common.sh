# Shared by the dev/ scripts: where the project's Debian root lives and how to
# tell whether this host can build natively.  Sourced, never run.

DEV_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$DEV_DIR")

# Bump when the way a root is made changes, so old roots are not reused.
ROOT_RECIPE=1

# TOVREL_CACHE_DIR, when set, names it outright: commands run inside the root
# see the host's cache at the same path.
tovrel_cache_dir() {
    echo "${TOVREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tovrel}"
}

# A package list (dev/packages unless given) without comments or blank
# lines, one name a line.
tovrel_packages() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "${1:-$DEV_DIR/packages}" | grep -v '^$'
}

tovrel_root_dir() {
    local key
    key=$( { echo "recipe $ROOT_RECIPE"; tovrel_packages; } | tovrel_recipe_key)
    echo "$(tovrel_cache_dir)/root-$key"
}

# Written last into a finished root; a root without it is never used.
ROOT_MARKER=.tovrel-root-complete

# tovrel_build_once DIR LOCK COMMAND [ARG...]: make DIR unless it is already
# complete, by running COMMAND ARG... PARTIAL, which fills the fresh
# directory PARTIAL; only then is PARTIAL marked complete and renamed DIR,
# so an interrupted build is never mistaken for a good one.  Runs for the
# same DIR wait for each other on the file LOCK.
tovrel_build_once() {
    local dir=$1 lock=$2
    shift 2
    [ -f "$dir/$ROOT_MARKER" ] && return 0
    mkdir -p "$(dirname "$dir")"
    (
        exec 9>"$lock"
        flock 9
        [ -f "$dir/$ROOT_MARKER" ] && exit 0   # another run finished it meanwhile
        # Leftovers of interrupted builds are removed, never reused.
        rm -rf "$dir".partial-*
        partial="$dir.partial-$BASHPID"
        trap 'rm -rf "$partial"' EXIT
        mkdir "$partial"
        "$@" "$partial"
        touch "$partial/$ROOT_MARKER"
        mv -T "$partial" "$dir"
        trap - EXIT
    )
}

# A short key naming the recipe read from standard input: a directory built
# from a recipe is named by its key, so a changed recipe gets a new one.
tovrel_recipe_key() {
    sha256sum | cut -c1-16
}

# Roots are made with mmdebstrap, as root (chroot, mounts).
tovrel_need_mmdebstrap() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "$(basename "$0"): building a root needs root (chroot, mounts)" >&2
        exit 1
    fi
    command -v mmdebstrap >/dev/null 2>&1 && return 0
    echo "$(basename "$0"): installing mmdebstrap on the host" >&2
    apt-get -o Acquire::Check-Valid-Until=false update -qq >&2
    if apt-get install -s -y mmdebstrap | grep '^Inst ' | awk '{print $2}' | tovrel_forbidden_packages | grep -q .; then
        echo "$(basename "$0"): refusing: mmdebstrap would pull in a libcurl Python binding" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >&2
}

# True when the host itself has what the build needs.
tovrel_host_is_native() {
    command -v python3.15 >/dev/null 2>&1 &&
        command -v meson >/dev/null 2>&1 &&
        command -v pkg-config >/dev/null 2>&1 &&
        pkg-config --atleast-version=8.21.0 libcurl 2>/dev/null &&
        pkg-config --atleast-version=3 openssl 2>/dev/null
}

# Existing Python bindings of libcurl must never enter the root.
tovrel_forbidden_packages() {
    grep -E -i '(^|[^a-z])py(thon[0-9.]*-)?curl|^python[0-9.]*-[a-z0-9.-]*curl' || true
}
