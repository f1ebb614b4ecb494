#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test in a network namespace of its own, with only loopback up and
# multicast routed over it. Link peers find each other by multicast on every
# interface they see: here they see each other and nothing beyond the
# machine, and parallel tests cannot join each other's sessions.
set -e
setup='ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec "$@"'
if [ "$(id -u)" = 0 ]; then
  exec unshare --net sh -c "$setup" sh "$@"
fi
exec unshare --user --map-root-user --net sh -c "$setup" sh "$@"
