#!/usr/bin/env bash
# Fetches one of Debian's source packages into the cache, checks it against the
# checksums of its .dsc and unpacks it. Prints the unpacked source directory.
#
#   debian-source.sh PACKAGE DEBIAN_VERSION SUITE NAME    (unpacked as $LP_CACHE/src/NAME)
#
# The deb-src entry reuses the Debian mirror address that the machine's own apt
# sources already name; it lives in a private apt directory so the machine's
# package lists are left alone.
set -euo pipefail
package=$1 version=$2 suite=$3 name=$4
LP_CACHE="${LP_CACHE:-$HOME/.cache/lumoplayer}"

src_dir="$LP_CACHE/src/$name"
if [[ -f "$src_dir/.verified" ]]; then
  echo "debian-source: cached $src_dir" >&2
  echo "$src_dir"
  exit 0
fi

mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  # first URIs line of a stanza whose suites are not the security ones
  mirror=$(awk '/^URIs:/{u=$2} /^Suites:/{ if ($0 !~ /security/ && u!="") {print u; exit} }' "$f")
  [[ -n $mirror ]] && break
done
if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
  mirror=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
fi
[[ -n $mirror ]] || { echo "debian-source: no Debian mirror found in the apt sources" >&2; exit 1; }

apt_dir="$LP_CACHE/apt-src/$suite"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
echo "deb-src $mirror $suite main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
echo "debian-source: fetching $package $version ($suite source)" >&2
apt-get "${apt_opts[@]}" update -qq >&2

work="$LP_CACHE/src/fetch.$$"
rm -rf "$work"; mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source --only-source --download-only "$package=$version" >&2)

dsc=$(ls "$work"/"$package"_*.dsc)
# Every file the .dsc lists must match its SHA-256 before anything is unpacked.
awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && NF==3 {print $1"  "$3}' "$dsc" > "$work/SHA256SUMS"
[[ -s "$work/SHA256SUMS" ]] || { echo "debian-source: no checksums in $dsc" >&2; exit 1; }
(cd "$work" && sha256sum --quiet -c SHA256SUMS >&2)
echo "debian-source: checksums of $(wc -l < "$work/SHA256SUMS") files verified" >&2

(cd "$work" && dpkg-source -x "$(basename "$dsc")" unpacked >&2)
rm -rf "$src_dir"
mv "$work/unpacked" "$src_dir"
rm -rf "$work"
touch "$src_dir/.verified"
echo "$src_dir"
