#!/usr/bin/env bash
# Warns on the terminal when this user cannot open the serial devices a
# technician uses: USB and ACM adapters and the devices named by Ports/COMn
# entries of the tool's settings. The tool says the same in its own boxes.
# Never advises joining root's group: that would hand out far more than a
# serial line; a device only root may open needs a udev rule instead.
[ "$(id -u)" -eq 0 ] && exit 0
shopt -s nullglob
settings="${XDG_CONFIG_HOME:-$HOME/.config}/vk83tool.ini"
devices=(/dev/ttyUSB* /dev/ttyACM*)
if [ -r "$settings" ]; then
  while IFS= read -r d; do
    [ -n "$d" ] && devices+=("$d")
  done < <(awk '/^\[/{s=$0} s=="[Ports]" && /^COM[0-9]+=/{sub(/^[^=]*=/, ""); print}' "$settings")
fi
[ ${#devices[@]} -eq 0 ] && exit 0

me=$(id -un)
my_groups=" $(id -nG) "
join_groups=() relogin_groups=() udev_devices=()
for d in "${devices[@]}"; do
  [ -e "$d" ] || continue
  [ -r "$d" ] && [ -w "$d" ] && continue
  g=$(stat -L -c %G "$d")
  gperm=$(stat -L -c %A "$d" | cut -c5-6)
  if [ "$g" = root ] || [ "$gperm" != rw ]; then
    udev_devices+=("$d")
  elif [[ "$my_groups" == *" $g "* ]]; then
    [[ " ${relogin_groups[*]} " == *" $g "* ]] || relogin_groups+=("$g")
  else
    [[ " ${join_groups[*]} " == *" $g "* ]] || join_groups+=("$g")
  fi
done
for g in "${join_groups[@]}"; do
  echo "warning: you cannot open the serial devices of group '$g' (e.g. USB RS-485 adapters)." >&2
  echo "         Fix: sudo usermod -aG $g $me   then log out and in again." >&2
done
for g in "${relogin_groups[@]}"; do
  echo "warning: you are in group '$g' but this session is not yet: log out and in again." >&2
done
if [ ${#udev_devices[@]} -gt 0 ]; then
  echo "warning: only root may open ${udev_devices[*]}." >&2
  echo "         Give the adapter a serial group with a udev rule, e.g. /etc/udev/rules.d/99-vk83.rules:" >&2
  echo '           SUBSYSTEM=="tty", ATTRS{idVendor}=="1a86", GROUP="dialout", MODE="0660"' >&2
  echo "         (idVendor from 'udevadm info -a -n <device>'), then: sudo udevadm control --reload," >&2
  echo "         re-plug the adapter, and join that group as above if you are not in it." >&2
fi
exit 0
