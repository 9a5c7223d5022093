#pragma once
// A small installation for the SQL tests: drive X: is a temporary folder,
// ServerConfig.ini lies in X:\ROOT\, the program record of application 37 has
// its archives in X:\ROOT\2020\DATI, and messages are captured with their
// replacements visible ("<id>|%1|%2|%3|%4|%5").
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/sql_access.hpp"
#include "archive/sql_session.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "services/message_table.hpp"

namespace xfr::testing_sql {

namespace fs = std::filesystem;

inline constexpr int kMessageIds[] = {95129, 95193, 95197, 95199, 95201, 95202};

// The drivers' odbcinst.ini of the test process, written once in a temporary
// folder and named by ODBCSYSINI before the first connection.
inline void UseTestOdbcDrivers() {
    static const fs::path dir = fs::temp_directory_path() /
                                ("xfr760-odbc-" + std::to_string(static_cast<long>(::getpid())));
    static const bool done = [] {
        archive::WriteOdbcInstIni(dir);
        setenv("ODBCSYSINI", dir.c_str(), 1);
        std::atexit([] {
            std::error_code ec;
            if (::getpid() == std::stol(dir.filename().string().substr(12))) {
                fs::remove_all(dir, ec);
            }
        });
        return true;
    }();
    (void)done;
}

class SqlInstallation {
  public:
    SqlInstallation() {
        root_ = fs::temp_directory_path() /
                ("xfr760-sql-" + std::to_string(static_cast<long>(::getpid())) + "-" +
                 std::to_string(counter_++));
        fs::remove_all(root_);
        installation_ = platform::Installation(root_);
        fs::create_directories(Drive() / "ROOT" / "2020" / "DATI");
        for (int id : kMessageIds) {
            services::ClsMsg m;
            m.Id = id;
            m.Buttons = 48;
            m.Msg = std::to_string(id) + "|%1|%2|%3|%4|%5";
            messages.Add(m);
        }
        programs[{37, 0}] = {"X:", "\\ROOT\\2020\\DATI", "Tabelle di base"};
        UseTestOdbcDrivers();
    }
    ~SqlInstallation() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path Drive() const { return installation_.DriveFolder('x'); }

    void WriteConfig(const std::string& text) const {
        std::ofstream(Drive() / "ROOT" / "ServerConfig.ini", std::ios::binary) << text;
    }

    // The shared tables as the embedded catalogue X:\ROOT\QSBD2004TAB.sqlite.
    void CreateSqliteCatalog() const {
        std::string why = archive::CreateSqliteCatalog(
            fs::path(XFR760_SOURCE_DIR) / "sample" / "sql" / "shared-tables.sql",
            Drive() / "ROOT" / "QSBD2004TAB.sqlite");
        ASSERT_EQ(why, "");
    }

    archive::SqlAccessContext Context() {
        return archive::SqlContextForInstallation(
            installation_, messages,
            [this](int p, int y) -> std::optional<archive::SqlProgramInfo> {
                auto it = programs.find({p, y});
                if (it == programs.end()) return std::nullopt;
                return it->second;
            });
    }

    // The messages shown, each split into its id and replacements.
    std::vector<std::vector<std::string>> Shown() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& s : sink.shown) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (;;) {
                std::size_t bar = s.text.find('|', start);
                parts.push_back(s.text.substr(start, bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            out.push_back(parts);
        }
        return out;
    }
    std::vector<std::string> ShownIds() const {
        std::vector<std::string> ids;
        for (const auto& m : Shown()) ids.push_back(m[0]);
        return ids;
    }

    platform::CapturingMessageSink sink;
    services::MessageTable messages{sink};
    std::map<std::pair<int, int>, archive::SqlProgramInfo> programs;

  private:
    fs::path root_;
    platform::Installation installation_{""};
    static inline int counter_ = 0;
};

// Settings of a test server from the environment (scripts/sql-servers start).
struct ServerEnv {
    std::string host, port, user, password, office;
};

inline std::optional<ServerEnv> ServerFromEnv(const char* prefix) {
    auto get = [&](const char* what) -> std::optional<std::string> {
        const char* v = std::getenv((std::string("XFR760_") + prefix + "_" + what).c_str());
        if (v == nullptr || *v == '\0') return std::nullopt;
        return std::string(v);
    };
    auto host = get("HOST"), port = get("PORT"), user = get("USER"), pwd = get("PASSWORD");
    const char* office = std::getenv("XFR760_SQL_OFFICE");
    if (!host || !port || !user || !pwd || office == nullptr) return std::nullopt;
    return ServerEnv{*host, *port, *user, *pwd, office};
}

}  // namespace xfr::testing_sql
