/*
 * Test-only, preloaded (LD_PRELOAD) into the loopback test server: the folder that
 * VELTRIM_NO_HARD_LINKS names behaves like a file system with neither hard links nor
 * rename flags, as many FUSE and network mounts are. A hard link to a name anywhere
 * below it fails with EPERM and a rename with flags (RENAME_NOREPLACE among them) with
 * EINVAL, as such a mount answers; a plain rename and every call elsewhere go through
 * unchanged. With VELTRIM_NO_HARD_LINKS_RENAME_FAILS set as well, a plain rename to a
 * name below the folder fails with EIO, as when such a mount drops its connection.
 * Only the process it is preloaded into is affected: its children start without it.
 * Listed after another preloaded library, it answers that library's calls.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int (*real_link)(const char*, const char*);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);

/* The next definition of `name` after this library's own; a function pointer is
 * copied out of dlsym's object pointer, as ISO C allows no cast between them. */
static void resolve(void* out, const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(out, &found, sizeof found);
}

static void resolve_all(void) {
    resolve(&real_link, "link");
    resolve(&real_linkat, "linkat");
    resolve(&real_rename, "rename");
    resolve(&real_renameat, "renameat");
    resolve(&real_renameat2, "renameat2");
}

__attribute__((constructor)) static void start(void) {
    if (real_link == NULL) resolve_all();
    unsetenv("LD_PRELOAD");
}

/* The folder `dirfd` stands for ("." for AT_FDCWD). */
static int folder_of(int dirfd, char* out, size_t size) {
    char link[64];
    ssize_t length;
    if (dirfd == AT_FDCWD) return getcwd(out, size) != NULL;
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    length = readlink(link, out, size - 1);
    if (length < 0) return 0;
    out[length] = '\0';
    return 1;
}

/* Whether the name `path`, seen from `dirfd`, would lie in the folder that
 * VELTRIM_NO_HARD_LINKS names or below it, both with their folders resolved (the name
 * itself need not exist). */
static int lies_below_folder(int dirfd, const char* path) {
    const char* folder = getenv("VELTRIM_NO_HARD_LINKS");
    char joined[PATH_MAX * 2];
    char parent[PATH_MAX];
    char resolved_parent[PATH_MAX];
    char resolved_folder[PATH_MAX];
    char* slash;
    size_t length;
    if (folder == NULL || path == NULL) return 0;
    if (path[0] == '/') {
        if (strlen(path) >= sizeof joined) return 0;
        strcpy(joined, path);
    } else {
        if (!folder_of(dirfd, parent, sizeof parent)) return 0;
        if ((size_t)snprintf(joined, sizeof joined, "%s/%s", parent, path) >= sizeof joined)
            return 0;
    }
    slash = strrchr(joined, '/');
    *slash = '\0';
    if (realpath(joined[0] == '\0' ? "/" : joined, resolved_parent) == NULL ||
        realpath(folder, resolved_folder) == NULL) {
        return 0;
    }
    length = strlen(resolved_folder);
    if (length == 1) return 1; /* the root: everything lies below it */
    return strncmp(resolved_parent, resolved_folder, length) == 0 &&
           (resolved_parent[length] == '\0' || resolved_parent[length] == '/');
}

int link(const char* from, const char* to) {
    if (real_link == NULL) resolve_all();
    if (lies_below_folder(AT_FDCWD, to)) {
        errno = EPERM;
        return -1;
    }
    return real_link(from, to);
}

int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
    if (real_link == NULL) resolve_all();
    if (lies_below_folder(to_dirfd, to)) {
        errno = EPERM;
        return -1;
    }
    return real_linkat(from_dirfd, from, to_dirfd, to, flags);
}

/* Whether a rename to `to` is refused, setting errno as the mount would. */
static int rename_refused(int to_dirfd, const char* to, unsigned int flags) {
    if (!lies_below_folder(to_dirfd, to)) return 0;
    if (flags != 0) {
        errno = EINVAL;
        return 1;
    }
    if (getenv("VELTRIM_NO_HARD_LINKS_RENAME_FAILS") != NULL) {
        errno = EIO;
        return 1;
    }
    return 0;
}

int rename(const char* from, const char* to) {
    if (real_link == NULL) resolve_all();
    if (rename_refused(AT_FDCWD, to, 0)) return -1;
    return real_rename(from, to);
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    if (real_link == NULL) resolve_all();
    if (rename_refused(to_dirfd, to, 0)) return -1;
    return real_renameat(from_dirfd, from, to_dirfd, to);
}

int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned int flags) {
    if (real_link == NULL) resolve_all();
    if (rename_refused(to_dirfd, to, flags)) return -1;
    return real_renameat2(from_dirfd, from, to_dirfd, to, flags);
}
