// A forked child driven by the test over two pipes (record-manager process
// tests).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace xfr::btrieve::test {

// Two pipes between the test and one forked child.
class Child {
  public:
    template <typename Fn>
    explicit Child(Fn body) {
        if (pipe(down_) != 0 || pipe(up_) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(down_[1]);
            close(up_[0]);
            const int rc = body(*this);
            _exit(rc);  // never run the parent's destructors in the child
        }
        close(down_[0]);
        close(up_[1]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(down_[1]);
        close(up_[0]);
    }

    // Parent side.
    int16_t Ask(char command) {
        Send(down_[1], command);
        int16_t st = -1;
        ReadAll(up_[0], &st, sizeof st);
        return st;
    }
    // Sends a command without waiting for an answer.
    void Tell(char command) { Send(down_[1], command); }
    void Kill() {
        kill(pid_, SIGKILL);
        Wait();
    }
    int Wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The next n bytes the child writes (fewer if it ends).
    std::string Read(std::size_t n) {
        std::string out(n, '\0');
        if (!ReadAll(up_[0], out.data(), n)) out.clear();
        return out;
    }
    // Everything the child wrote (until it ended).
    std::string Drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(up_[0], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }

    // Child side.
    char Next() {
        char c = 'Q';
        ReadAll(down_[0], &c, 1);
        return c;
    }
    void Reply(int16_t st) { write(up_[1], &st, sizeof st); }
    void Write(const void* p, std::size_t n) { write(up_[1], p, n); }

  private:
    static void Send(int fd, char c) { write(fd, &c, 1); }
    static bool ReadAll(int fd, void* p, std::size_t n) {
        auto* b = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = read(fd, b, n);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    int down_[2] = {-1, -1};
    int up_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace xfr::btrieve::test
