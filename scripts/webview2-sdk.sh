#!/usr/bin/env bash
# Restores the WebView2 SDK that shell/platform/win32/webview2-sdk.csproj pins
# (NuGet, through dotnet restore) into the cache, keyed by its version. Prints
# the SDK's build/native folder (include/WebView2.h, x64/WebView2Loader.dll).
set -euo pipefail
cd "$(dirname "$0")/.."
LP_CACHE="${LP_CACHE:-$HOME/.cache/lumoplayer}"
project=shell/platform/win32/webview2-sdk.csproj
version=$(sed -nE 's/.*Include="Microsoft.Web.WebView2" Version="([^"]+)".*/\1/p' "$project")
[[ -n $version ]] || { echo "webview2-sdk: no version in $project" >&2; exit 1; }
native="$LP_CACHE/webview2-$version/microsoft.web.webview2/$version/build/native"
if [[ -f $native/include/WebView2.h && -f $native/x64/WebView2Loader.dll ]]; then
  echo "webview2-sdk: cached $version" >&2
  echo "$native"
  exit 0
fi
command -v dotnet > /dev/null || { echo "webview2-sdk: dotnet is needed to restore the SDK from NuGet" >&2; exit 1; }
echo "webview2-sdk: restoring Microsoft.Web.WebView2 $version" >&2
work=$(mktemp -d)
cp "$project" "$work/"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/$(basename "$project")" \
  --packages "$LP_CACHE/webview2-$version" >&2
rm -rf "$work"
[[ -f $native/include/WebView2.h ]] || { echo "webview2-sdk: the package has no $native/include/WebView2.h" >&2; exit 1; }
echo "$native"
