#!/usr/bin/env bash
# Installs everything KelvraStudio needs to build, run and test on Debian 12.
# Idempotent: on a machine that has it all, it only checks and returns.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${KELVRA_BUILD_ROOT:-$here/build}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git make ca-certificates
  # window system, drawing, text
  libgtk-3-dev libcairo2-dev libpango1.0-dev
  fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji webp-pixbuf-loader
  # libraries
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev openssl
  libre2-dev libpcre2-dev libonig-dev libasio-dev libsodium-dev libicu-dev
  libx11-dev libxtst-dev libxdamage-dev libwebkit2gtk-4.1-dev libzip-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev xvfb xauth imagemagick x11-utils
  python3 python3-onnx python3-numpy
  # programs the editor drives
  ripgrep clangd python3-pylsp nodejs
)

missing=()
for p in "${packages[@]}"; do
  # dpkg-query is fast; only packages not fully installed go to apt.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ships with Debian's nodejs only as a separate package; some machines have
# a nodejs that bundles it.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi

# The TypeScript language server comes from npm. It drives tsserver, which
# TypeScript 7 no longer ships: keep TypeScript at 5.
npm_root="$(npm root -g 2>/dev/null || true)"
ts_major=""
if [ -n "$npm_root" ] && [ -f "$npm_root/typescript/package.json" ]; then
  ts_major="$(sed -n 's/.*"version": *"\([0-9]*\)\..*/\1/p' "$npm_root/typescript/package.json" | head -n 1)"
fi
if ! command -v typescript-language-server >/dev/null 2>&1 || [ "$ts_major" != "5" ]; then
  echo "install-deps: installing typescript-language-server with typescript@5"
  $SUDO npm install -g --ignore-scripts --no-audit --no-fund typescript-language-server "typescript@5" >/dev/null
fi

# ONNX Runtime: the shared library inside the onnxruntime-node npm package,
# checked against its known digest and kept in the build tree.
ort_version="1.30.0"
ort_sha256="ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23"
ort_dir="$build_root/onnxruntime"
ort_lib="$ort_dir/libonnxruntime.so.1"
if [ ! -f "$ort_lib" ] || [ "$(sha256sum "$ort_lib" | cut -d' ' -f1)" != "$ort_sha256" ]; then
  echo "install-deps: fetching onnxruntime-node@$ort_version"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent --ignore-scripts "onnxruntime-node@$ort_version" >/dev/null)
  tar -xzf "$work"/onnxruntime-node-*.tgz -C "$work" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  got="$(sha256sum "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" | cut -d' ' -f1)"
  if [ "$got" != "$ort_sha256" ]; then
    echo "install-deps: libonnxruntime.so.1 digest mismatch ($got)" >&2
    exit 1
  fi
  mkdir -p "$ort_dir"
  install -m 0644 "$work/package/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$ort_lib.tmp"
  mv -f "$ort_lib.tmp" "$ort_lib"
fi

# Grammars and colour themes for the code blocks in chat replies: two npm
# packages of plain data, checked against known digests, unpacked into the
# build tree with a generated index. Nothing from them is executed.
tm_grammars="tm-grammars@1.32.22"
tm_grammars_sha256="6d75b2699fe65499bfb81d7e002d79116f2e9d56c417d3fcdd128c239db9e1b1"
tm_themes="tm-themes@1.12.12"
tm_themes_sha256="5356259b4fdb1b5a769eb2df5b7223ebac5190a15987520c0e453d5cdb2c1cca"
tm_dir="$build_root/textmate"
tm_stamp="$tm_dir/.installed"
tm_want="$tm_grammars_sha256 $tm_themes_sha256 $(sha256sum "$here/scripts/textmate_index.py" | cut -c1-16)"
if [ ! -f "$tm_stamp" ] || [ "$(cat "$tm_stamp")" != "$tm_want" ]; then
  echo "install-deps: fetching $tm_grammars and $tm_themes"
  tm_work="$(mktemp -d)"
  (cd "$tm_work" && npm pack --silent --ignore-scripts "$tm_grammars" "$tm_themes" >/dev/null)
  for pair in "tm-grammars-*.tgz:$tm_grammars_sha256" "tm-themes-*.tgz:$tm_themes_sha256"; do
    got="$(sha256sum "$tm_work"/${pair%%:*} | cut -d' ' -f1)"
    if [ "$got" != "${pair##*:}" ]; then
      echo "install-deps: ${pair%%:*} digest mismatch ($got)" >&2
      rm -rf "$tm_work"
      exit 1
    fi
  done
  mkdir -p "$tm_work/g" "$tm_work/t" "$tm_work/out/themes"
  tar -xzf "$tm_work"/tm-grammars-*.tgz -C "$tm_work/g"
  tar -xzf "$tm_work"/tm-themes-*.tgz -C "$tm_work/t"
  python3 "$here/scripts/textmate_index.py" "$tm_work/g/package" "$tm_work/index.json"
  mv "$tm_work/g/package/grammars" "$tm_work/out/grammars"
  mv "$tm_work/index.json" "$tm_work/out/grammars/index.json"
  cp "$tm_work/g/package/LICENSE" "$tm_work/out/grammars/LICENSE"
  cp "$tm_work/t/package/themes/github-light.json" "$tm_work/t/package/themes/solarized-dark.json" "$tm_work/out/themes/"
  rm -rf "$tm_dir"
  mkdir -p "$(dirname "$tm_dir")"
  mv "$tm_work/out" "$tm_dir"
  echo "$tm_want" > "$tm_stamp"
  rm -rf "$tm_work"
fi
