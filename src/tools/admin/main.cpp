// xfr760-admin: installation and support tool. One subcommand per task.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/admin/commands.hpp"

namespace {

// name is compared exactly with argv[1], run receives the arguments after the command, and summary
// is shown in the usage text.
struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
    const char* summary;
};

// Listing order is also search order, and the first matching name wins.
const Command kCommands[] = {
    {"catalog", xfr::tools::CmdCatalog,
     "build SRC OUT | dump DIR [OUT] | check SRC: the archive catalogue and the message file"},
    {"users", xfr::tools::CmdUsers,
     "create | add-user | passwd | add-program | grant | running | ...: the user-management store"},
    {"scramble", xfr::tools::CmdScramble,
     "[--] TEXT: the scrambled form of a ServerConfig.ini value"},
    {"sql-catalog", xfr::tools::CmdSqlCatalog,
     "SCRIPT DBFILE: the embedded SQLite catalogue of the shared tables"},
    {"odbc-drivers", xfr::tools::CmdOdbcDrivers,
     "[FOLDER]: the installation's ODBC driver list (odbcinst.ini)"},
    {"sample", xfr::tools::CmdSample,
     "DIR [--returns N] [--seed S] [--types T] [--sources SRC]: a sample installation\n"
     "               with exports, and how to run it"},
    {"archive-server", xfr::tools::CmdArchiveServer,
     "to DRIVE CONNINFO | back DRIVE: an archive drive's files to a PostgreSQL server and back"},
    {"inspect", xfr::tools::CmdInspect,
     "--prefix P ARGS... --archive A [--return NNNN] [--json]: the records of an archive, decoded"},
    {"check", xfr::tools::CmdCheck,
     "[--prefix P] [ARGS...]: checks an installation, item by item, and says how to mend it"},
    {"batch", xfr::tools::CmdBatch,
     "[--keep-going] (--companies FILE | --all) ARG1..ARG10: the transfer for many\n"
     "               companies, one after the other, and a table of their runs"},
};

// %-12s pads each name to 12 columns; a summary containing '\n' continues on a line indented by
// its own leading spaces.
void Usage(FILE* to) {
    std::fputs("usage: xfr760-admin COMMAND ARGS...\n", to);
    for (const Command& c : kCommands) std::fprintf(to, "  %-12s %s\n", c.name, c.summary);
    std::fputs(
        "Every command takes --help (or -h): its usage on standard output.\n"
        "Exit status: 0 done, 1 failed (message on standard error), 2 wrong usage.\n"
        "See also: man xfr760-admin\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, usage goes to standard error and the exit status is 2; with --help or -h it
    // goes to standard output and the status is 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // The program name and the command name are dropped.
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& c : kCommands) {
        // The subcommand's return value becomes the exit status unchanged.
        if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
    }
    // An unknown command gets a message and the usage on standard error, with status 2.
    std::fprintf(stderr, "xfr760-admin: unknown command \"%s\"\n", argv[1]);
    Usage(stderr);
    return 2;
}
