#pragma once
// Subcommands of xfr760-admin. Each lives in its own cmd_<name>.cpp and gets
// the arguments after its name; it gives the process's exit code.
#include <string>
#include <vector>

namespace xfr::tools {

int CmdCatalog(const std::vector<std::string>& args);
int CmdUsers(const std::vector<std::string>& args);
int CmdScramble(const std::vector<std::string>& args);
int CmdSqlCatalog(const std::vector<std::string>& args);
int CmdOdbcDrivers(const std::vector<std::string>& args);
int CmdSample(const std::vector<std::string>& args);
int CmdInspect(const std::vector<std::string>& args);
int CmdCheck(const std::vector<std::string>& args);
int CmdBatch(const std::vector<std::string>& args);
int CmdArchiveServer(const std::vector<std::string>& args);

}  // namespace xfr::tools
