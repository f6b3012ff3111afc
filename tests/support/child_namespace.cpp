#include "child_namespace.h"

#include "scratch_directory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rail::test {

namespace {

// The first byte the child writes to its parent: what follows is a refusal or the body's text.
constexpr char refused_mark = 'R';
constexpr char said_mark = 'S';

void write_all(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

std::string system_error(const std::string& call) {
    return call + " was refused: " + std::strerror(errno);
}

// Runs `prepare` and then `body` in a child process. `prepare` makes the namespaces and returns
// an empty text, or what the system refused.
ChildRun run_in_child(const std::function<std::string()>& prepare,
                      const std::function<std::string()>& body) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        throw std::runtime_error("run_in_child: no pipe");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("run_in_child: cannot fork");
    if (child == 0) {
        ::close(channel[0]);
        int status = 0;
        if (const std::string why = prepare(); !why.empty()) {
            write_all(channel[1], refused_mark + why);
        } else {
            try {
                write_all(channel[1], said_mark + body());
            } catch (const std::exception& failure) {
                write_all(channel[1], said_mark + std::string("exception: ") + failure.what());
                status = 1;
            }
        }
        // Without the exit handlers of the test program, which are the parent's to run.
        _exit(status);
    }
    ::close(channel[1]);
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(channel[0], chunk, sizeof chunk)) != 0) {
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!text.empty() && text.front() == refused_mark) {
        run.refused = true;
        run.why = text.substr(1);
    } else if (!text.empty()) {
        run.said = text.substr(1);
    }
    return run;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

// Makes every mount of this process's (new) mount namespace private, so that the mounts made
// in it stay in it. In a chroot, / may be no mount point, and the system refuses to change it.
// A bind mount of / onto itself would make it one, but where the mount around the chroot is
// shared that bind shows in the system's own namespace too (and undoing it there takes the
// chroot's other mounts with it). So this process, in its own namespace only, leaves the
// chroot, makes the mounts private from the system's root and goes back in. `below_root` is
// a directory below the root.
std::string make_mounts_private(const std::string& below_root) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return {};
    if (errno != EINVAL)
        return system_error("making / private");
    const int chroot_root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (chroot_root < 0)
        return system_error("opening / (no mount point, as in a chroot)");
    // A chroot into a directory below leaves the working directory outside the new root, and
    // ".." from there climbs to the system's root.
    bool out = chdir("/") == 0 && chroot(below_root.c_str()) == 0;
    for (int i = 0; out && i < 256; ++i)
        out = chdir("..") == 0;
    out = out && chroot(".") == 0;
    const bool made_private =
        out && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    const int error = errno;
    const bool back = fchdir(chroot_root) == 0 && chroot(".") == 0 && chdir("/") == 0;
    ::close(chroot_root);
    errno = error;
    if (!back)
        _exit(125); // outside the chroot: this child must run nothing more
    if (!made_private)
        return system_error("/ is no mount point (as in a chroot); making the mounts around it "
                            "private");
    return {};
}

} // namespace

ChildRun run_with_own_hosts(const std::string& hosts, const std::function<std::string()>& body) {
    const ScratchDirectory directory;
    const std::string hosts_file = directory.path() + "/hosts";
    const std::string nsswitch_file = directory.path() + "/nsswitch.conf";
    write_file(hosts_file, hosts);
    write_file(nsswitch_file, "hosts: files\n");
    const auto prepare = [&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0)
            return system_error("unshare(CLONE_NEWNS)");
        if (const std::string why = make_mounts_private(directory.path()); !why.empty())
            return why;
        if (mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            return system_error("a bind mount on /etc/hosts");
        if (mount(nsswitch_file.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
            return system_error("a bind mount on /etc/nsswitch.conf");
        return {};
    };
    return run_in_child(prepare, body);
}

ChildRun run_without_network(const std::function<std::string()>& body) {
    const auto prepare = []() -> std::string {
        if (unshare(CLONE_NEWNET) != 0)
            return system_error("unshare(CLONE_NEWNET)");
        return {};
    };
    return run_in_child(prepare, body);
}

} // namespace rail::test
