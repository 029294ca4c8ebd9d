#!/usr/bin/env bash
# Runs the README's test command as a newcomer would on a fresh Debian 12 machine: builds a
# minimal Debian 12 root with debootstrap, puts a clean clone of this checkout's HEAD into it
# and runs scripts/test.sh there, with nothing else installed. Before that, the same root builds
# the package with scripts/package.sh, which must need none of the test tools. Prints the
# result and the time taken. Not part of CI: it downloads and builds everything, which takes long.
#   sudo scripts/fresh-machine-check.sh [FOLDER]
# FOLDER (default: a new temporary folder) receives the root; it is removed after a pass unless
# KEEP_ROOT=1. The run's output goes to build/fresh-machine-check.log. MIRROR chooses the Debian
# archive (default: deb.debian.org).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run it as root: debootstrap and chroot need it" >&2; exit 2; }
project="$PWD"
mirror="${MIRROR:-http://deb.debian.org/debian}"
work="${1:-$(mktemp -d /var/tmp/quorvane-fresh.XXXXXX)}"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
root="$work/root"
mkdir -p build
log="$PWD/build/fresh-machine-check.log"
started=$(date +%s)

say() { printf '== %s (%ds)\n' "$*" $(($(date +%s) - started)); }

mounted=()
cleanup() {
  # Whatever the tests left running inside the root goes before its file systems do.
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -9 "${process#/proc/}" 2>/dev/null
  done
  sleep 1
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf --one-file-system "$work"
}
trap cleanup EXIT

say "debootstrap bookworm (minbase) into $root from $mirror"
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }
# The archive with its security updates, as a fresh installation lists it.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"

say "a clean clone of HEAD ($(git rev-parse --short HEAD))"
git clone -q --no-local --no-hardlinks "$project" "$root/root/quorvane-reader"

# A machine's own kernel interfaces; nothing of this machine's files.
mount_into() {
  mkdir -p "$root$2"
  mount "${@:3}" "$1" "$root$2"
  mounted+=("$root$2")
}
# The root is a mount point of its own, as / is on a machine: the web engine's sandbox
# (bubblewrap) makes / a slave mount, which fails on a folder that is not one.
mount --bind "$root" "$root"
mount --make-private "$root"
mounted+=("$root")
mount_into proc /proc -t proc
mount_into sysfs /sys -t sysfs
mount_into /dev /dev --rbind
mount --make-rslave "$root/dev"
mount_into tmpfs /tmp -t tmpfs
mount_into tmpfs /run -t tmpfs

# A newcomer's shell in the root: root's, as in CI, with nothing of this machine's environment.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb /bin/bash -c "cd /root/quorvane-reader && $1" >>"$log" 2>&1
}
: >"$log"
elapsed() { local s=$(($(date +%s) - started)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

say "scripts/package.sh in the fresh root, without the test tools"
no_test_tools='for tool in libgtest-dev libgmock-dev xvfb; do
  if dpkg -s "$tool" >/dev/null 2>&1; then echo "the release build installed $tool"; exit 1; fi
done'
if ! in_root "scripts/package.sh && $no_test_tools"; then
  tail -40 "$log"
  printf '\nfresh Debian 12 root: scripts/package.sh failed or installed test tools after %s (log: %s)\n' \
    "$(elapsed)" "$log"
  KEEP_ROOT=1
  exit 1
fi

say "scripts/test.sh in the fresh root"
status=0
in_root scripts/test.sh || status=$?
tail -40 "$log"
printf '\nfresh Debian 12 root: package built without test tools; scripts/test.sh exited with %d after %s in all (log: %s)\n' \
  "$status" "$(elapsed)" "$log"
[ "$status" -eq 0 ] || { KEEP_ROOT=1; echo "the root stays in $root"; }
exit "$status"
