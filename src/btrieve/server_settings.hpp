// The archive drives of an installation that a PostgreSQL server holds, from
// the file "archive-servers.ini" in the installation prefix:
//
//   [archive servers]
//   Installation=STUDIO-ROSSI
//   X=host=db.studio.lan port=5432 dbname=xfr760 user=studio sslmode=verify-full
//   Y=service=archives
//
// One line per drive letter: the libpq connection string, or "service=NAME"
// of the user's pg_service.conf, passed to libpq as it stands (sslmode and
// every other setting included). Passwords never go here: libpq takes them
// from the password file (~/.pgpass, PGPASSFILE) or PGPASSWORD. The files of
// such a drive live on that server under their Windows path ("X:\DIR\FILE",
// upper-cased), after the installation's name and "|" when "Installation"
// gives one ("STUDIO-ROSSI|X:\DIR\FILE"), so every workstation of the
// installation (the same lines) finds the same file, and installations with
// different names sharing one database never meet.
#pragma once

#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "platform/installation.hpp"

namespace xfr::btrieve {

inline constexpr const char* kArchiveServersFile = "archive-servers.ini";
inline constexpr const char* kArchiveServersSection = "archive servers";
inline constexpr const char* kInstallationKey = "Installation";

std::vector<ArchiveServer> ArchiveServersOf(const platform::Installation& installation);

// The installation's name on its servers ("" when none is set).
std::string InstallationName(const platform::Installation& installation);
bool SetInstallationName(const platform::Installation& installation, const std::string& name);

// Writes the line of `drive` (an empty connection string makes the drive
// local again).
// False on an I/O error, or when the connection string names a password
// (nothing is written then).
bool SetArchiveServer(const platform::Installation& installation, char drive,
                      const std::string& conninfo);

}  // namespace xfr::btrieve
