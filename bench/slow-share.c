/* A model of a photo share on a LAN: a pass-through FUSE file system over a
   folder that waits a set time before it answers each request, and serves
   requests side by side (libfuse's thread pool). Only for the benchmark
   (bench/share.sh); nothing of Lintwick uses it.

     slow-share [--delay-us N] SOURCE MOUNTPOINT [FUSE options...]

   N defaults to 1000 (1 ms, a round trip on a LAN). The files' owners,
   permissions, times, extended attributes, links and renames (with
   renameat2's flags) pass through to SOURCE; run it as root with
   -o allow_other,default_permissions to let other users see it as they would
   a share. */

#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static int sourceFd = -1;
static char sourcePath[PATH_MAX];
static long delayMicroseconds = 1000;

/* Every request waits the round trip first; the sleeping thread holds no lock,
   so requests in flight wait side by side. */
static void roundTrip (void)
{
    struct timespec wait = { delayMicroseconds / 1000000, (delayMicroseconds % 1000000) * 1000 };

    while (nanosleep (&wait, &wait) != 0 && errno == EINTR)
        ;
}

/* The path below SOURCE, for the *at calls. */
static const char* relative (const char* path)
{
    return path[1] == '\0' ? "." : path + 1;
}

/* The whole path, for the calls that have no *at form (extended attributes). */
static int fullPath (char* into, const char* path)
{
    return snprintf (into, PATH_MAX, "%s%s", sourcePath, path) < PATH_MAX ? 0 : -ENAMETOOLONG;
}

static int result (int rc) { return rc < 0 ? -errno : rc; }

static void* shareInit (struct fuse_conn_info* connection, struct fuse_config* config)
{
    /* Lookups in one folder side by side, as a share's server answers them
       (without it the kernel asks one at a time per folder). */
    if (connection->capable & FUSE_CAP_PARALLEL_DIROPS)
        connection->want |= FUSE_CAP_PARALLEL_DIROPS;

    config->use_ino = 1;       /* hard links show as one file */
    config->nullpath_ok = 0;
    return NULL;
}

static int shareGetattr (const char* path, struct stat* info, struct fuse_file_info* file)
{
    roundTrip();
    return result (file != NULL ? fstat ((int) file->fh, info) : fstatat (sourceFd, relative (path), info, AT_SYMLINK_NOFOLLOW));
}

static int shareAccess (const char* path, int mask)
{
    roundTrip();
    return result (faccessat (sourceFd, relative (path), mask, AT_EACCESS));
}

static int shareReadlink (const char* path, char* buffer, size_t size)
{
    roundTrip();
    const ssize_t got = readlinkat (sourceFd, relative (path), buffer, size - 1);

    if (got < 0)
        return -errno;

    buffer[got] = '\0';
    return 0;
}

static int shareReaddir (const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                         struct fuse_file_info* file, enum fuse_readdir_flags flags)
{
    (void) offset; (void) file; (void) flags;
    roundTrip();

    const int fd = openat (sourceFd, relative (path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    DIR* folder = fdopendir (fd);

    if (folder == NULL)
    {
        close (fd);
        return -errno;
    }

    /* No file types: some NFS servers give none either, and a walk must
       then ask for each (the folder walker's fstatat). */
    for (struct dirent* entry; (entry = readdir (folder)) != NULL;)
        if (fill (buffer, entry->d_name, NULL, 0, 0) != 0)
            break;

    closedir (folder);
    return 0;
}

static int shareMkdir (const char* path, mode_t mode)   { roundTrip(); return result (mkdirat (sourceFd, relative (path), mode)); }
static int shareUnlink (const char* path)               { roundTrip(); return result (unlinkat (sourceFd, relative (path), 0)); }
static int shareRmdir (const char* path)                { roundTrip(); return result (unlinkat (sourceFd, relative (path), AT_REMOVEDIR)); }
static int shareSymlink (const char* to, const char* path) { roundTrip(); return result (symlinkat (to, sourceFd, relative (path))); }
static int shareLink (const char* from, const char* to) { roundTrip(); return result (linkat (sourceFd, relative (from), sourceFd, relative (to), 0)); }

static int shareRename (const char* from, const char* to, unsigned int flags)
{
    roundTrip();
    return result (renameat2 (sourceFd, relative (from), sourceFd, relative (to), flags));
}

static int shareChmod (const char* path, mode_t mode, struct fuse_file_info* file)
{
    roundTrip();
    return result (file != NULL ? fchmod ((int) file->fh, mode) : fchmodat (sourceFd, relative (path), mode, 0));
}

static int shareChown (const char* path, uid_t owner, gid_t group, struct fuse_file_info* file)
{
    roundTrip();
    return result (file != NULL ? fchown ((int) file->fh, owner, group)
                                : fchownat (sourceFd, relative (path), owner, group, AT_SYMLINK_NOFOLLOW));
}

static int shareTruncate (const char* path, off_t size, struct fuse_file_info* file)
{
    roundTrip();

    if (file != NULL)
        return result (ftruncate ((int) file->fh, size));

    const int fd = openat (sourceFd, relative (path), O_WRONLY | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    const int rc = result (ftruncate (fd, size));
    close (fd);
    return rc;
}

static int shareUtimens (const char* path, const struct timespec times[2], struct fuse_file_info* file)
{
    roundTrip();
    return result (file != NULL ? futimens ((int) file->fh, times)
                                : utimensat (sourceFd, relative (path), times, AT_SYMLINK_NOFOLLOW));
}

static int shareOpen (const char* path, struct fuse_file_info* file)
{
    roundTrip();
    const int fd = openat (sourceFd, relative (path), (file->flags & ~O_NOFOLLOW) | O_CLOEXEC);

    if (fd < 0)
        return -errno;

    file->fh = (uint64_t) fd;
    return 0;
}

static int shareCreate (const char* path, mode_t mode, struct fuse_file_info* file)
{
    roundTrip();
    const int fd = openat (sourceFd, relative (path), file->flags | O_CLOEXEC, mode);

    if (fd < 0)
        return -errno;

    file->fh = (uint64_t) fd;
    return 0;
}

static int shareRead (const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void) path;
    roundTrip();
    return result ((int) pread ((int) file->fh, buffer, size, offset));
}

static int shareWrite (const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* file)
{
    (void) path;
    roundTrip();
    return result ((int) pwrite ((int) file->fh, buffer, size, offset));
}

static int shareStatfs (const char* path, struct statvfs* info)
{
    (void) path;
    roundTrip();
    return result (fstatvfs (sourceFd, info));
}

static int shareFlush (const char* path, struct fuse_file_info* file)
{
    (void) path; (void) file;
    roundTrip();
    return 0;
}

static int shareRelease (const char* path, struct fuse_file_info* file)
{
    (void) path;
    close ((int) file->fh);
    return 0;
}

static int shareFsync (const char* path, int dataOnly, struct fuse_file_info* file)
{
    (void) path;
    roundTrip();
    return result (dataOnly ? fdatasync ((int) file->fh) : fsync ((int) file->fh));
}

static int shareFallocate (const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* file)
{
    (void) path;
    roundTrip();
    return result (fallocate ((int) file->fh, mode, offset, length));
}

static int shareSetxattr (const char* path, const char* name, const char* value, size_t size, int flags)
{
    char whole[PATH_MAX];
    roundTrip();
    return fullPath (whole, path) != 0 ? -ENAMETOOLONG : result (lsetxattr (whole, name, value, size, flags));
}

static int shareGetxattr (const char* path, const char* name, char* value, size_t size)
{
    char whole[PATH_MAX];
    roundTrip();
    return fullPath (whole, path) != 0 ? -ENAMETOOLONG : result ((int) lgetxattr (whole, name, value, size));
}

static int shareListxattr (const char* path, char* list, size_t size)
{
    char whole[PATH_MAX];
    roundTrip();
    return fullPath (whole, path) != 0 ? -ENAMETOOLONG : result ((int) llistxattr (whole, list, size));
}

static int shareRemovexattr (const char* path, const char* name)
{
    char whole[PATH_MAX];
    roundTrip();
    return fullPath (whole, path) != 0 ? -ENAMETOOLONG : result (lremovexattr (whole, name));
}

static const struct fuse_operations operations = {
    .init = shareInit,
    .getattr = shareGetattr,
    .access = shareAccess,
    .readlink = shareReadlink,
    .readdir = shareReaddir,
    .mkdir = shareMkdir,
    .unlink = shareUnlink,
    .rmdir = shareRmdir,
    .symlink = shareSymlink,
    .link = shareLink,
    .rename = shareRename,
    .chmod = shareChmod,
    .chown = shareChown,
    .truncate = shareTruncate,
    .utimens = shareUtimens,
    .open = shareOpen,
    .create = shareCreate,
    .read = shareRead,
    .write = shareWrite,
    .statfs = shareStatfs,
    .flush = shareFlush,
    .release = shareRelease,
    .fsync = shareFsync,
    .fallocate = shareFallocate,
    .setxattr = shareSetxattr,
    .getxattr = shareGetxattr,
    .listxattr = shareListxattr,
    .removexattr = shareRemovexattr,
};

int main (int argc, char* argv[])
{
    int first = 1;

    if (argc > 2 && strcmp (argv[1], "--delay-us") == 0)
    {
        delayMicroseconds = atol (argv[2]);
        first = 3;
    }

    if (argc - first < 2 || delayMicroseconds < 0)
    {
        fprintf (stderr, "usage: %s [--delay-us N] SOURCE MOUNTPOINT [FUSE options...]\n", argv[0]);
        return 2;
    }

    if (realpath (argv[first], sourcePath) == NULL || (sourceFd = open (sourcePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
    {
        perror (argv[first]);
        return 1;
    }

    umask (0);

    /* FUSE gets the program's name, the mount point and the options. */
    argv[first] = argv[0];
    return fuse_main (argc - first, argv + first, &operations, NULL);
}
