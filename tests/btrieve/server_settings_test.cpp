// The archive-server settings never keep a password: a connection string that
// names one is neither written nor used.
#include "btrieve/server_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "btrieve/btrcall.hpp"
#include "btrieve/pg_connection.hpp"
#include "platform/temp_dir.hpp"

namespace xfr::btrieve {
namespace {

using platform::test_support::TempDir;

TEST(ServerSettings, ConnectionStringsThatNameAPasswordAreRecognised) {
    struct Case {
        const char* conninfo;
        bool names_password;
    };
    const Case cases[] = {
        {"host=db port=5432 dbname=xfr760 user=studio sslmode=verify-full", false},
        {"service=archives", false},
        {"host=db user=studio password=segreto", true},
        {"host=db password = 'a b' user=studio", true},
        {"password=''", false},  // empty: libpq asks the password file
        {"postgresql://studio:segreto@db:5432/xfr760", true},
        {"postgresql://studio@db/xfr760?sslmode=require", false},
        {"postgresql://db/xfr760?password=segreto", true},
        {"host=db user='unterminated", false},  // not parsed: libpq says why at the connection
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConninfoNamesPassword(c.conninfo), c.names_password) << c.conninfo;
    }
}

TEST(ServerSettings, APasswordIsNeitherWrittenNorUsed) {
    TempDir dir;
    const platform::Installation inst(dir.path());
    ASSERT_TRUE(SetArchiveServer(inst, 'x', "host=127.0.0.1 port=1 dbname=xfr760"));
    EXPECT_FALSE(SetArchiveServer(inst, 'y', "host=127.0.0.1 dbname=xfr760 password=segreto"));
    const auto servers = ArchiveServersOf(inst);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].conninfo, "host=127.0.0.1 port=1 dbname=xfr760");

    // A line written by hand with a password: the engine refuses it before
    // it tries the server, and says why.
    Engine engine;
    engine.SetArchiveServers(
        {{servers[0].root, "host=127.0.0.1 port=1 password=segreto", servers[0].name}});
    std::string why;
    EXPECT_EQ(engine.CheckServers(&why), kRecordManagerInactive);
    EXPECT_NE(why.find("names a password"), std::string::npos) << why;
    EXPECT_EQ(why.find("segreto"), std::string::npos) << why;
}

}  // namespace
}  // namespace xfr::btrieve
