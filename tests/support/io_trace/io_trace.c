/*
 * Test-only, preloaded (LD_PRELOAD) into the loopback test server: writes to the file
 * that VELTRIM_IO_TRACE names one line for each file-system call that decides whether a
 * commit or an imported file survives a power cut, once the call has succeeded:
 *
 *   unlink PATH          a name removed (SQLite's rollback journal ends a commit so)
 *   sync dir PATH        a folder synced (fsync or fdatasync)
 *   sync file PATH       a file synced
 *   link FROM TO         a second name given to a file
 *   rename FROM TO       a file moved to another name
 *
 * Paths are absolute with their folders resolved. Lines of all threads go to one file
 * opened for appending, each in one write, in the order the calls returned. Only the
 * process it is preloaded into is traced: its children start without it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int trace_fd = -1;

static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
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
    resolve(&real_unlink, "unlink");
    resolve(&real_unlinkat, "unlinkat");
    resolve(&real_fsync, "fsync");
    resolve(&real_fdatasync, "fdatasync");
    resolve(&real_link, "link");
    resolve(&real_linkat, "linkat");
    resolve(&real_rename, "rename");
    resolve(&real_renameat, "renameat");
    resolve(&real_renameat2, "renameat2");
}

__attribute__((constructor)) static void start_trace(void) {
    if (real_unlink == NULL) resolve_all();
    const char* path = getenv("VELTRIM_IO_TRACE");
    if (path != NULL) trace_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    unsetenv("LD_PRELOAD");
}

#define ENSURE_RESOLVED()                       \
    do {                                        \
        if (real_unlink == NULL) resolve_all(); \
    } while (0)

/* The folder `dirfd` stands for ("." for AT_FDCWD), resolved. */
static void folder_of(int dirfd, char* out, size_t size) {
    char link[64];
    ssize_t length;
    if (dirfd == AT_FDCWD) {
        if (getcwd(out, size) == NULL) out[0] = '\0';
        return;
    }
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    length = readlink(link, out, size - 1);
    out[length < 0 ? 0 : length] = '\0';
}

/* PATH seen from `dirfd`, made absolute, with its folder resolved (the name itself
 * may be gone already). */
static void absolute(int dirfd, const char* path, char* out, size_t size) {
    char joined[PATH_MAX * 2];
    char folder[PATH_MAX * 2];
    char* slash;
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        folder_of(dirfd, folder, PATH_MAX);
        snprintf(joined, sizeof joined, "%.*s/%s", PATH_MAX, folder, path);
    }
    slash = strrchr(joined, '/');
    *slash = '\0';
    if (realpath(joined[0] == '\0' ? "/" : joined, folder) == NULL)
        memcpy(folder, joined, sizeof folder);
    snprintf(out, size, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, slash + 1);
}

static void record(const char* kind, const char* first, const char* second) {
    char line[PATH_MAX * 3];
    int length;
    if (trace_fd < 0) return;
    if (second != NULL) {
        length = snprintf(line, sizeof line, "%s %s %s\n", kind, first, second);
    } else {
        length = snprintf(line, sizeof line, "%s %s\n", kind, first);
    }
    if (length <= 0) return;
    if ((size_t)length >= sizeof line) length = (int)sizeof line - 1;
    if (write(trace_fd, line, (size_t)length) < 0) return;
}

static void record_path(const char* kind, int dirfd, const char* path) {
    char full[PATH_MAX * 2];
    absolute(dirfd, path, full, sizeof full);
    record(kind, full, NULL);
}

static void record_paths(const char* kind, int from_dirfd, const char* from, int to_dirfd,
                         const char* to) {
    char first[PATH_MAX * 2];
    char second[PATH_MAX * 2];
    absolute(from_dirfd, from, first, sizeof first);
    absolute(to_dirfd, to, second, sizeof second);
    record(kind, first, second);
}

static void record_sync(int fd) {
    char link[64];
    char path[PATH_MAX];
    ssize_t length;
    struct stat info;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, path, sizeof path - 1);
    path[length < 0 ? 0 : length] = '\0';
    record(fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) ? "sync dir" : "sync file", path, NULL);
}

int unlink(const char* path) {
    int done;
    ENSURE_RESOLVED();
    done = real_unlink(path);
    if (done == 0) record_path("unlink", AT_FDCWD, path);
    return done;
}

int unlinkat(int dirfd, const char* path, int flags) {
    int done;
    ENSURE_RESOLVED();
    done = real_unlinkat(dirfd, path, flags);
    if (done == 0 && (flags & AT_REMOVEDIR) == 0) record_path("unlink", dirfd, path);
    return done;
}

int fsync(int fd) {
    int done;
    ENSURE_RESOLVED();
    done = real_fsync(fd);
    if (done == 0) record_sync(fd);
    return done;
}

int fdatasync(int fd) {
    int done;
    ENSURE_RESOLVED();
    done = real_fdatasync(fd);
    if (done == 0) record_sync(fd);
    return done;
}

int link(const char* from, const char* to) {
    int done;
    ENSURE_RESOLVED();
    done = real_link(from, to);
    if (done == 0) record_paths("link", AT_FDCWD, from, AT_FDCWD, to);
    return done;
}

int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
    int done;
    ENSURE_RESOLVED();
    done = real_linkat(from_dirfd, from, to_dirfd, to, flags);
    if (done == 0) record_paths("link", from_dirfd, from, to_dirfd, to);
    return done;
}

int rename(const char* from, const char* to) {
    int done;
    ENSURE_RESOLVED();
    done = real_rename(from, to);
    if (done == 0) record_paths("rename", AT_FDCWD, from, AT_FDCWD, to);
    return done;
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    int done;
    ENSURE_RESOLVED();
    done = real_renameat(from_dirfd, from, to_dirfd, to);
    if (done == 0) record_paths("rename", from_dirfd, from, to_dirfd, to);
    return done;
}

int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned int flags) {
    int done;
    ENSURE_RESOLVED();
    done = real_renameat2(from_dirfd, from, to_dirfd, to, flags);
    if (done == 0) record_paths("rename", from_dirfd, from, to_dirfd, to);
    return done;
}
