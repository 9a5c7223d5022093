// The archive drives of an installation that a PostgreSQL server holds, from
// the file "archive-servers.ini" in the installation prefix:
//
//   [archive servers]
//   X=host=db.studio.lan port=5432 dbname=xfr760 user=studio sslmode=verify-full
//   Y=service=archives
//
// One line per drive letter: the libpq connection string, or "service=NAME"
// of the user's pg_service.conf, passed to libpq as it stands (sslmode and
// every other setting included). Passwords never go here: libpq takes them
// from the password file (~/.pgpass, PGPASSFILE) or PGPASSWORD. The files of
// such a drive live on that server under their Windows path ("X:\DIR\FILE",
// upper-cased), so every workstation of the installation finds the same file;
// two installations sharing one server use two databases (or two schemas,
// with options='-c search_path=NAME' in the connection string).
#pragma once

#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"

namespace xfr::btrieve {

inline constexpr const char* kArchiveServersFile = "archive-servers.ini";
inline constexpr const char* kArchiveServersSection = "archive servers";

std::vector<ArchiveServer> ArchiveServersOf(const platform::Installation& installation);

// Writes the line of `drive` (an empty connection string makes the drive
// local again).
// False on an I/O error.
bool SetArchiveServer(const platform::Installation& installation, char drive,
                      const std::string& conninfo);

}  // namespace xfr::btrieve
