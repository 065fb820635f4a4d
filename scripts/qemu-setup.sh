#!/usr/bin/env bash
# Prepares the QEMU guest that runs velmora-cli on real Linux serial drivers
# (tests/qemu): Debian's generic kernel, taken as a package and not installed,
# and a busybox initrd holding velmora-cli, its libraries and the modules for
# the FTDI adapter, xHCI and the 9p share.
#   scripts/qemu-setup.sh [BUILD_DIR]   (default: build; takes BUILD_DIR/tools/velmora-cli)
# Writes build-qemu/vmlinux, build-qemu/initrd.cpio and, with Debian's udev,
# build-qemu/initrd-udev.cpio; the packages stay in build-qemu/cache, so a
# second run fetches nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
out=build-qemu
cache=$out/cache
cli=$build/tools/velmora-cli
# Loaded in this order with their dependencies first.
modules=(xhci-pci ftdi_sio virtio_pci 9pnet_virtio 9p)

[[ -x $cli ]] || { echo "qemu-setup: $cli is missing; build it first (scripts/build.sh $build)" >&2; exit 1; }
scripts/install-deps.sh qemu
mkdir -p "$cache"

# Exit status 75 says the guest cannot be made here (no package to be had).
download() {
  (cd "$cache" && apt-get download -q "$1") >"$cache/download.log" 2>&1 ||
    { echo "qemu-setup: cannot download $1 (see $cache/download.log), and none is cached" >&2; exit 75; }
}

# The kernel package the metapackage linux-image-amd64 names, downloaded once.
fetch_kernel() {
  local deb
  deb=$(ls "$cache"/linux-image-[0-9]*-amd64_*.deb 2>/dev/null | tail -n 1 || true)
  if [[ -z $deb ]]; then
    echo "qemu-setup: downloading Debian's generic kernel into $cache" >&2
    download linux-image-amd64
    local meta name
    meta=$(ls "$cache"/linux-image-amd64_*.deb | tail -n 1)
    name=$(dpkg-deb -f "$meta" Depends | sed -E 's/^(linux-image-[^ ,]+).*/\1/')
    download "$name"
    deb=$(ls "$cache/${name}"_*.deb)
  fi
  echo "$deb"
}

# The package unpacked once, with a modules.dep made by busybox (the package has none).
unpack_kernel() {
  local deb=$1 root=$out/kernel
  if [[ ! -f $root/.unpacked || $root/.unpacked -ot $deb ]]; then
    rm -rf "$root" && mkdir -p "$root"
    dpkg-deb -x "$deb" "$root"
    busybox depmod -b "$root" "$(ls "$root/lib/modules")"
    touch "$root/.unpacked"
  fi
}

# The ELF kernel inside the xz-compressed vmlinuz, which QEMU boots directly
# (PVH), skipping the decompressor: half the boot time under TCG.
extract_vmlinux() {
  local vmlinuz offset
  vmlinuz=$(ls "$out"/kernel/boot/vmlinuz-*)
  [[ -s $out/vmlinux && $out/vmlinux -nt $vmlinuz ]] && return
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
  tail -c "+$((offset + 1))" "$vmlinuz" | xz -dc --single-stream >"$out/vmlinux.tmp" 2>/dev/null || true
  [[ $(head -c 4 "$out/vmlinux.tmp" | od -An -c | tr -d ' ') == 177ELF ]] ||
    { echo "qemu-setup: no ELF kernel found in $vmlinuz" >&2; exit 1; }
  mv "$out/vmlinux.tmp" "$out/vmlinux"
}

# Appends MODULE's dependencies, then MODULE, to the load order (once each).
declare -a load_order=()
add_module() {
  local moddir=$1 rel=$2 dep line
  [[ " ${load_order[*]} " == *" $rel "* ]] && return
  line=$(grep -E "^$rel:" "$moddir/modules.dep")
  for dep in ${line#*:}; do add_module "$moddir" "$dep"; done
  load_order+=("$rel")
}

module_path() {
  local moddir=$1 name=$2 pattern
  pattern=$(sed 's/[-_]/[-_]/g' <<<"$name")
  grep -oE "^[^:]*/${pattern}\.ko:" "$moddir/modules.dep" | head -n 1 | tr -d :
}

make_initrd() {
  local root=$out/initrd-root moddir
  moddir=$(ls -d "$out"/kernel/lib/modules/*)
  rm -rf "$root" && mkdir -p "$root"/{bin,modules,proc,sys,dev,share,tmp,usr/bin}
  cp /bin/busybox "$root/bin/busybox"
  ln -s busybox "$root/bin/sh"
  cp tests/qemu/guest_init.sh "$root/init"
  chmod +x "$root/init"
  for name in "${modules[@]}"; do
    local rel
    rel=$(module_path "$moddir" "$name")
    [[ -n $rel ]] || { echo "qemu-setup: module $name not in the kernel package" >&2; exit 1; }
    add_module "$moddir" "$rel"
  done
  for rel in "${load_order[@]}"; do
    cp "$moddir/$rel" "$root/modules/"
    basename "$rel" >>"$root/modules/order"
  done
  cp "$cli" "$root/usr/bin/velmora-cli"
  # The libraries velmora-cli links, at the paths the dynamic loader looks in.
  ldd "$cli" | grep -oE '/[^ ]+' | while read -r lib; do
    mkdir -p "$root/$(dirname "$lib")"
    cp -L "$lib" "$root/$lib"
  done
  (cd "$root" && find . | cpio -o -H newc --quiet) >"$out/initrd.cpio.tmp"
  mv "$out/initrd.cpio.tmp" "$out/initrd.cpio"
}

# Debian's udev for the scenario that checks what udev makes of the adapter
# (the /dev/serial/by-id names, the dialout group): the package unpacked
# once, its part of the initrd appended to the first (the kernel unpacks
# both). udevadm needs no library of the package's own, so the host's serve.
# Where the package cannot be had, the file initrd-udev.missing says why and
# that scenario is skipped.
make_udev_initrd() {
  local deb root=$out/udev-root
  rm -f "$out/initrd-udev.missing"
  deb=$(ls "$cache"/udev_*.deb 2>/dev/null | tail -n 1 || true)
  if [[ -z $deb ]]; then
    echo "qemu-setup: downloading Debian's udev into $cache" >&2
    if ! (cd "$cache" && apt-get download -q udev) >"$cache/download-udev.log" 2>&1; then
      echo "the udev package cannot be downloaded (see $cache/download-udev.log), and none is cached" \
        >"$out/initrd-udev.missing"
      rm -f "$out/initrd-udev.cpio"
      return
    fi
    deb=$(ls "$cache"/udev_*.deb | tail -n 1)
  fi
  if [[ ! -f $out/udev.cpio || $out/udev.cpio -ot $deb ]]; then
    rm -rf "$root" "$out/udev-deb" && mkdir -p "$root"/{etc,run,usr/bin,lib/systemd,lib/udev}
    dpkg-deb -x "$deb" "$out/udev-deb"
    cp "$out/udev-deb/bin/udevadm" "$root/usr/bin/udevadm"
    ln -s /usr/bin/udevadm "$root/lib/systemd/systemd-udevd"
    cp -r "$out/udev-deb/lib/udev/rules.d" "$root/lib/udev/"
    cp -r "$out/udev-deb/etc/udev" "$root/etc/"
    printf 'root:x:0:0:root:/:/bin/sh\n' >"$root/etc/passwd"
    printf 'root:x:0:\ndialout:x:20:\n' >"$root/etc/group"
    ldd "$root/usr/bin/udevadm" | grep -oE '/[^ ]+' | while read -r lib; do
      mkdir -p "$root/$(dirname "$lib")"
      cp -L "$lib" "$root/$lib"
    done
    (cd "$root" && find . | cpio -o -H newc --quiet) >"$out/udev.cpio"
  fi
  cat "$out/initrd.cpio" "$out/udev.cpio" >"$out/initrd-udev.cpio"
}

deb=$(fetch_kernel)
unpack_kernel "$deb"
extract_vmlinux
make_initrd
make_udev_initrd
echo "qemu-setup: $out/vmlinux and $out/initrd.cpio ready ($(basename "$deb"))"
