/*
 * Test-only, preloaded (LD_PRELOAD) into the desktop program: the folder that
 * VELTRIM_NO_SOCKET_FILES names behaves like a file system that cannot hold a socket
 * (FAT or exFAT on a USB disk, many network and FUSE mounts). Binding a Unix socket to
 * a path anywhere below it fails with EIO, as such a mount answers; every other bind,
 * abstract addresses included, goes through unchanged. Only the process it is
 * preloaded into is affected: its children start without it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int (*real_bind)(int, __CONST_SOCKADDR_ARG, socklen_t);

static void resolve(void) {
    void* found = dlsym(RTLD_NEXT, "bind");
    memcpy(&real_bind, &found, sizeof found);
}

__attribute__((constructor)) static void start(void) {
    if (real_bind == NULL) resolve();
    unsetenv("LD_PRELOAD");
}

/* Whether the socket file `path` would lie in `folder` or below it, both with their
 * folders resolved (the folder may not exist yet when the process starts). */
static int lies_below(const char* path, const char* folder) {
    char parent[PATH_MAX];
    char resolved_parent[PATH_MAX];
    char resolved_folder[PATH_MAX];
    char* slash;
    size_t length;
    if (strlen(path) >= sizeof parent) return 0;
    strcpy(parent, path);
    slash = strrchr(parent, '/');
    if (slash == NULL) {
        if (getcwd(parent, sizeof parent) == NULL) return 0;
    } else {
        *slash = '\0';
    }
    if (realpath(parent[0] == '\0' ? "/" : parent, resolved_parent) == NULL ||
        realpath(folder, resolved_folder) == NULL) {
        return 0;
    }
    length = strlen(resolved_folder);
    return strncmp(resolved_parent, resolved_folder, length) == 0 &&
           (resolved_parent[length] == '\0' || resolved_parent[length] == '/');
}

/* Declared as the C library declares it (a transparent union of address kinds). */
int bind(int fd, __CONST_SOCKADDR_ARG any_address, socklen_t size) {
    const struct sockaddr* address = any_address.__sockaddr__;
    const char* folder = getenv("VELTRIM_NO_SOCKET_FILES");
    if (real_bind == NULL) resolve();
    if (folder != NULL && address != NULL && address->sa_family == AF_UNIX &&
        size > offsetof(struct sockaddr_un, sun_path)) {
        const struct sockaddr_un* unix_address = (const struct sockaddr_un*)address;
        char path[sizeof unix_address->sun_path + 1];
        const size_t path_size = size - offsetof(struct sockaddr_un, sun_path);
        /* A path, not an abstract name (which starts with a NUL byte). */
        if (unix_address->sun_path[0] != '\0' && path_size <= sizeof unix_address->sun_path) {
            memcpy(path, unix_address->sun_path, path_size);
            path[path_size] = '\0';
            if (lies_below(path, folder)) {
                errno = EIO;
                return -1;
            }
        }
    }
    return real_bind(fd, any_address, size);
}
