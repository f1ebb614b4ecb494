#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test with a /dev/shm of its own: an empty tmpfs in a mount namespace
# of its own, gone when the test's last process ends. JACK keeps all of a
# user's state there: the servers' sockets and shared memory, and one
# metadata database (jack_db-<uid>) that every JACK server and client of the
# user opens. Shared by the tests that ctest runs side by side, that database
# broke in two ways: a server stopping in one test deleted it while a process
# of another was building it again (left half built, every JACK process after
# died of SIGBUS), and, kept, the mutexes of killed servers and clients piled
# up in it until no process could open it. Private, each test has its own.
set -e
setup='mount -t tmpfs -o mode=1777 ritmolino-test-shm /dev/shm && exec "$@"'
if [ "$(id -u)" = 0 ]; then
  exec unshare --mount sh -c "$setup" sh "$@"
fi
exec unshare --user --map-root-user --mount sh -c "$setup" sh "$@"
