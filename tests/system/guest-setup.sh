#!/bin/sh
# Inside the guest, from the test's data disk (/mnt/t): the package as an
# administrator installs it, a broker that wants a login, the login as the
# unit's credential, and the options of every port.
set -eu
export DEBIAN_FRONTEND=noninteractive
# Its dependencies are in the image already: dpkg alone, as without a network.
dpkg -i /mnt/t/vk83ctl.deb

cat >/etc/mosquitto/conf.d/vk83-test.conf <<'CONF'
listener 1883 127.0.0.1
allow_anonymous false
password_file /etc/mosquitto/passwd
CONF
mosquitto_passwd -c -b /etc/mosquitto/passwd gateway 'gateway pass'
mosquitto_passwd -b /etc/mosquitto/passwd reader 'reader pass'
chown mosquitto:mosquitto /etc/mosquitto/passwd
chmod 600 /etc/mosquitto/passwd
systemctl restart mosquitto

install -m 600 /dev/null /etc/vk83tool/mqtt.credentials
printf 'gateway\ngateway pass\n' >/etc/vk83tool/mqtt.credentials
cat >/etc/vk83tool/watch.conf <<'CONF'
VK83_MQTT=mqtt://127.0.0.1/vk83
VK83_OPTIONS=--interval 1 -a 1 --name kiln
CONF
