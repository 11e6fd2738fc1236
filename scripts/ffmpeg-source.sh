#!/usr/bin/env bash
# Fetches Debian's FFmpeg 7.1 source package into the cache and checks it
# against the checksums of its .dsc. Prints the unpacked source directory.
#
# The deb-src entry reuses the Debian mirror address that the machine's own apt
# sources already name; it lives in a private apt directory so the machine's
# package lists are left alone.
set -euo pipefail
source "$(dirname "$0")/ffmpeg-common.sh"

src_dir="$LP_CACHE/src/ffmpeg-$FFMPEG_UPSTREAM"
if [[ -f "$src_dir/.verified" ]]; then
  echo "ffmpeg-source: cached $src_dir" >&2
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
[[ -n $mirror ]] || { echo "ffmpeg-source: no Debian mirror found in the apt sources" >&2; exit 1; }

apt_dir="$LP_CACHE/apt-src"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
echo "deb-src $mirror $FFMPEG_SUITE main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
echo "ffmpeg-source: fetching ffmpeg $FFMPEG_DEBIAN_VERSION ($FFMPEG_SUITE source)" >&2
apt-get "${apt_opts[@]}" update -qq >&2

work="$LP_CACHE/src/fetch.$$"
rm -rf "$work"; mkdir -p "$work"
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "ffmpeg=$FFMPEG_DEBIAN_VERSION" >&2)

dsc=$(ls "$work"/ffmpeg_*.dsc)
# Every file the .dsc lists must match its SHA-256 before anything is unpacked.
awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && NF==3 {print $1"  "$3}' "$dsc" > "$work/SHA256SUMS"
[[ -s "$work/SHA256SUMS" ]] || { echo "ffmpeg-source: no checksums in $dsc" >&2; exit 1; }
(cd "$work" && sha256sum --quiet -c SHA256SUMS >&2)
echo "ffmpeg-source: checksums of $(wc -l < "$work/SHA256SUMS") files verified" >&2

(cd "$work" && dpkg-source -x "$(basename "$dsc")" unpacked >&2)
rm -rf "$src_dir"
mv "$work/unpacked" "$src_dir"
rm -rf "$work"
touch "$src_dir/.verified"
echo "$src_dir"
