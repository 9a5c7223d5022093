#pragma once
// A forked child process for tests that need a second process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace xfr::services::test {

// A forked process running `body`, talking to the test through two pipes
// (one line per message). It ends with _exit: nothing of the test's state
// is torn down twice.
class Child {
  public:
    template <class Body>
    explicit Child(Body body) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            in_ = down[0];
            out_ = up[1];
            body(*this);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        in_ = up[0];
        out_ = down[1];
    }
    ~Child() {
        close(out_);
        close(in_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Say(const std::string& line) {
        std::string l = line + "\n";
        if (write(out_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return;
    }
    // The next line; empty at the end of the pipe.
    std::string Hear() {
        std::string line;
        char c;
        while (read(in_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    int Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool reaped_ = false;
};

}  // namespace xfr::services::test
