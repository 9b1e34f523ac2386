/* SPDX-License-Identifier: MIT */
/* Loaded with LD_PRELOAD into the dcr command by its tests: fsync and
   fdatasync fail with EIO, as on a disk whose write-back fails. */
#include <errno.h>

int fsync(int fd);
int fdatasync(int fd);

int fsync(int fd) {
    (void)fd;
    errno = EIO;
    return -1;
}

int fdatasync(int fd) {
    (void)fd;
    errno = EIO;
    return -1;
}
