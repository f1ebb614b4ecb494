/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Loaded into the test suites' JACK servers (LD_PRELOAD): the server's
 * orderly stop may not delete the metadata database that libjack keeps for
 * the whole user in /dev/shm/jack_db-<uid>.
 *
 * Why: every JACK server and client of a user shares that one database, but
 * each server deletes it when it stops in order, while its clients may still
 * use it. The next process to open a client builds it again; when that
 * overlaps the stop, the database is left half built, and every JACK process
 * that opens it afterwards dies of SIGBUS inside libdb. Each test has a
 * /dev/shm of its own (private-shm.sh), so this can only happen within one
 * test, where a server stops while the program under test reconnects; kept,
 * the database is built once per test and then only used.
 *
 * Built without the sanitizers: it runs inside jackd, which is not. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

static int sharedDatabase(const char* path)
{
    return path != NULL && strstr(path, "/jack_db-") != NULL;
}

#define KEEP(call)                                                          \
    int call(const char* path)                                              \
    {                                                                       \
        static int (*next)(const char*);                                    \
        if (sharedDatabase(path))                                           \
            return 0;                                                       \
        if (next == NULL)                                                   \
            next = (int (*)(const char*))dlsym(RTLD_NEXT, #call);           \
        return next(path);                                                  \
    }

KEEP(unlink)
KEEP(rmdir)
KEEP(remove)
