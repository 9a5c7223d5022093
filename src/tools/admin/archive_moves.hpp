// Moving the record-manager files of an archive drive to a PostgreSQL server
// and back (xfr760-admin archive-server, and the sample installation laid out
// with its archive drive on a server). Each file is copied and compared record
// for record before any original goes; the installation's archive-servers.ini
// then names the server for the drive (or no longer does).
#pragma once

#include <cstdio>
#include <string>

#include "platform/installation.hpp"

namespace xfr::tools {

// Every record-manager file under drive `drive`'s folder to the server of
// `conninfo`. Gives "" when done, else what went wrong (nothing moved then).
std::string MoveDriveToServer(const platform::Installation& inst, char drive,
                              const std::string& conninfo, FILE* log);
// Every file of drive `drive` on its server back to local files.
std::string MoveDriveFromServer(const platform::Installation& inst, char drive, FILE* log);

}  // namespace xfr::tools
