#pragma once
// Shared fixture of the xbutil end-to-end tests: a temporary folder, the real
// xbutil binary run on real files, and direct engine access to put records
// in and read them back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"

namespace xbutil_test {

namespace fs = std::filesystem;
namespace bt = xfr::btrieve;

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class XbutilTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "xbutil-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs build/bin/xbutil with the arguments; output captured in files.
    RunResult Run(const std::vector<std::string>& args) const {
        const std::string bin = XFR760_BINARY_DIR "/bin/xbutil";
        const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(out.c_str(), "wb", stdout) || !freopen(err.c_str(), "wb", stderr))
                _exit(127);
            setenv("XFR760_PREFIX", dir_.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(bin.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(bin.c_str(), argv.data());
            _exit(127);
        }
        RunResult r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        return r;
    }

    // Creates FILE from the description text through `xbutil -create`.
    void Create(const std::string& file, const std::string& description) {
        WriteAll(Path(file + ".des"), description);
        RunResult r = Run({"-create", Path(file), Path(file + ".des")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(fs::exists(Path(file)));
    }

    // Inserts the records through the engine, as the system does.
    void Insert(const std::string& file, const std::vector<std::string>& records) {
        bt::Engine engine;
        char pos[bt::kPositionBlockSize] = {};
        std::string key = Path(file) + '\0';
        uint32_t len = 0;
        ASSERT_EQ(engine.Call(bt::kOpOpen, pos, nullptr, &len, key.data(),
                              static_cast<uint8_t>(key.size()), 0),
                  0);
        for (std::string rec : records) {
            char kb[255] = {};
            len = static_cast<uint32_t>(rec.size());
            ASSERT_EQ(engine.Call(bt::kOpInsert, pos, rec.data(), &len, kb, sizeof kb, 0), 0);
        }
        engine.Call(bt::kOpClose, pos, nullptr, &len, nullptr, 0, 0);
    }

    // Every record in physical order, read through the engine.
    std::vector<std::string> Records(const std::string& file) {
        bt::Engine engine;
        char pos[bt::kPositionBlockSize] = {};
        std::string key = Path(file) + '\0';
        uint32_t len = 0;
        std::vector<std::string> out;
        EXPECT_EQ(engine.Call(bt::kOpOpen, pos, nullptr, &len, key.data(),
                              static_cast<uint8_t>(key.size()), bt::kOpenReadOnly),
                  0);
        std::string data(65536, '\0');
        char kb[255] = {};
        for (uint16_t op = bt::kOpStepFirst;; op = bt::kOpStepNext) {
            len = static_cast<uint32_t>(data.size());
            int16_t status = engine.Call(op, pos, data.data(), &len, kb, sizeof kb, 0);
            if (status != 0) {
                EXPECT_EQ(status, bt::kEndOfFile);
                break;
            }
            out.emplace_back(data.data(), len);
        }
        engine.Call(bt::kOpClose, pos, nullptr, &len, nullptr, 0, 0);
        return out;
    }

    fs::path dir_;
};

// A 20-byte fixed record: a 6-byte unique code at 1, a 4-byte integer at 7
// (duplicates allowed), 10 bytes of free text.
inline const char* const kFixedDescription =
    "record=20 key=2 page=4096\n"
    "position=1 length=6 duplicates=n modifiable=n type=string\n"
    "position=7 length=4 duplicates=y modifiable=y type=integer\n";

}  // namespace xbutil_test
