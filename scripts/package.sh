#!/usr/bin/env bash
# Builds the Debian package build/lumoplayer_VERSION_ARCH.deb: lumoapp and
# flv-encrypt in /usr/bin, the desktop entry, the AppStream metainfo, the icon in
# the hicolor theme (made here from the packaging icon) and the man pages.
# Builds the programs first unless LP_PACKAGE_NO_BUILD=1 (the test command has
# just built them). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."

name=lumoplayer
app_id=com.lumoapp.app
version=$(node -p 'require("./package.json").version')
project_version=$(sed -nE 's/^project\(LumoPlayer VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[[ $version == "$project_version" ]] || {
  echo "package: package.json has version $version, CMakeLists.txt $project_version" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="build/${name}_${version}_${arch}.deb"
# What WebKitGTK needs at run time for the MSE and WebCodecs paths (loaded as
# plugins, so no library dependency shows them).
runtime_depends="gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav"
icon_sizes=(16 24 32 48 64 128 256)

if [[ ${LP_PACKAGE_NO_BUILD:-0} != 1 ]]; then
  bash scripts/deps.sh >&2
  bash scripts/build.sh >&2
fi

stage=build/package/root
rm -rf build/package
mkdir -p "$stage/DEBIAN"
usr="$stage/usr"

install -D -m 755 -s build/bin/lumoapp "$usr/bin/lumoapp"
install -D -m 755 -s build/bin/flv-encrypt "$usr/bin/flv-encrypt"
install -D -m 644 packaging/$app_id.desktop "$usr/share/applications/$app_id.desktop"
install -D -m 644 packaging/$app_id.metainfo.xml "$usr/share/metainfo/$app_id.metainfo.xml"
for size in "${icon_sizes[@]}"; do
  dir="$usr/share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  convert shell/icons/128x128@2x.png -resize "${size}x${size}" -depth 8 -strip "$dir/$app_id.png"
done
for page in lumoapp flv-encrypt; do
  install -D -m 644 packaging/$page.1 "$usr/share/man/man1/$page.1"
  gzip -9n "$usr/share/man/man1/$page.1"
done
install -D -m 644 packaging/copyright "$usr/share/doc/$name/copyright"

# Library dependencies of the two programs, as dpkg-shlibdeps computes them
# (it wants a debian/control beside it).
shlib_dir=build/package/shlibs
mkdir -p "$shlib_dir/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$shlib_dir/debian/control"
shlib_depends=$(cd "$shlib_dir" && dpkg-shlibdeps -O -e "$OLDPWD/$usr/bin/lumoapp" -e "$OLDPWD/$usr/bin/flv-encrypt" \
  2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlib_depends ]] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

cat > "$stage/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: Orvane <lumoplayer@orvane.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $shlib_depends, $runtime_depends
Section: video
Priority: optional
Homepage: https://www.orvane.com/
Description: player for live audio and video streams
 LumoPlayer plays live FLV streams over HTTP(S) or WebSocket with low delay:
 H.264 and H.265 video with AAC or G.711 audio, SM4-encrypted streams,
 software decoding or the system's own video decoders, screenshots and
 recording to MP4.
 .
 The package also holds flv-encrypt, which encrypts FLV streams for the player.
EOF

dpkg-deb --build --root-owner-group "$stage" "$deb" >&2
echo "$deb"
