/*
 * Starts helper programs with posix_spawnp, each leading a new process group, with standard input
 * and error sent to /dev/null and standard output sent to a given descriptor or to /dev/null. end
 * kills a whole group and reaps its leader. process_tree finds a process and its descendants by
 * reading /proc. Every setup failure goes through fail, which ends the program, so callers only
 * ever get a usable pid or path back.
 */
#pragma once

// Child processes of the window benchmarks: programs started in a process group of
// their own (so that ending one ends the web processes it started), the processes
// below one, and temporary folders.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltrim::bench {

// Prints the message to standard error and exits with code 1, so start and fresh_folder never hand
// back a failed result.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Started in a process group of its own, so that ending it ends the web processes too.
inline pid_t start(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment, int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a new group whose id equals its own pid; end's kill(-pid) relies on
    // that.
    posix_spawnattr_setpgroup(&attributes, 0);

    // The child gets only these variables, with nothing inherited from this process, and env
    // points into these strings, so they must stay alive until the spawn call returns.
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    const int failed =
        ::posix_spawnp(&pid, argv.at(0).c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // argv must not be empty: at(0) is both the program that is looked up and the child's first
    // argument.
    if (failed != 0) fail("cannot start " + argv.at(0) + " (scripts/setup installs Xvfb)");
    return pid;
}

// A negative pid signals every process in that group, including processes the child started
// without leaving the group; waitpid reaps only the leader.
inline void end(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

inline std::filesystem::path fresh_folder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the path of the folder it created.
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary folder");
    return pattern;
}

// `root` and every process below it, from the kernel's process table.
inline std::set<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // "PPid:" is five characters, so the rest is whitespace and the number, and stoi skips
            // the whitespace.
            if (line.starts_with("PPid:")) parents[std::stoi(name)] = std::stoi(line.substr(5));
        }
    }
    std::set<pid_t> tree{root};
    // The map visits pids in numeric order, not from parent to child, so passes repeat until none
    // adds a pid. For example, with root 10, child 50 and grandchild 20, the first pass skips 20
    // and adds 50, and the second pass adds 20.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents) {
            if (tree.contains(parent) && tree.insert(pid).second) grew = true;
        }
    }
    return tree;
}

}  // namespace veltrim::bench
