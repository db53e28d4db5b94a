#!/bin/sh
# Fetches and unpacks Debian's source package PACKAGE into DIR with apt-get, for the builds that
# need a library compiled for their own target or as a static library (libspng for the Windows and
# 32-bit builds, and for a native brisel linked statically):
#
#   cmake/fetch-debian-source.sh PACKAGE DIR
#
# apt-get works with package lists of its own below DIR, so the system's apt state is neither read
# nor changed and no root is needed; the lists are checked against Debian's archive keyring and
# the files against the lists, as for any package. The suite is the machine's own (from
# /etc/os-release); TARSIO_DEBIAN_MIRROR names another mirror. Needs apt and dpkg-dev. Exits
# non-zero when the package cannot be had (offline, say).
set -eu
package=$1
dir=$2
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?no Debian release named in /etc/os-release}")
mirror=${TARSIO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
dir=$(cd "$dir" && pwd)
echo "deb-src [signed-by=$keyring] $mirror $codename main" >"$dir/apt/sources.list"
set -- -o "Dir::Etc::SourceList=$dir/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null \
  -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache" -o Debug::NoLocking=true
# As root apt would hand the download to its own user, which may not enter this directory.
[ "$(id -u)" -ne 0 ] || set -- "$@" -o APT::Sandbox::User=root
# apt-get update leaves out, with a warning, the lists it could not download; without a list of
# sources (no network, say) apt-get source would only ask for deb-src lines.
apt-get -qq "$@" update
if ! ls "$dir"/apt/lists/*_Sources* >/dev/null 2>&1; then
  echo "fetch-debian-source.sh: no list of $codename's source packages could be had from" \
    "$mirror" >&2
  exit 1
fi
cd "$dir"
apt-get -qq "$@" source "$package"
