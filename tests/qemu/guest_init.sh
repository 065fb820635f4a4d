#!/bin/sh
# The guest's first process: loads the drivers, mounts the host's share, runs
# the scenario the host put there (share/scenario.sh) and reports back through
# the share (log, status) and QEMU's exit status (isa-debug-exit).
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts

# Leaves QEMU with status (CODE << 1) | 1: 1 when the scenario passed.
leave() {
  sync
  printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}

while read -r module; do
  insmod "/modules/$module" || { echo "guest: insmod $module failed"; leave 2; }
done </modules/order
mount -t 9p -o trans=virtio,version=9p2000.L,msize=131072 share /share ||
  { echo "guest: the host's share did not mount"; leave 2; }
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s" | tee /share/boot.log

cd /share
sh ./scenario.sh >/share/guest.log 2>&1
status=$?
cat /share/guest.log
echo "$status" >/share/status
echo "guest: scenario ended with $status after $(cut -d' ' -f1 /proc/uptime) s"
cd /
umount /share
[ "$status" -eq 0 ] && leave 0
leave 1
