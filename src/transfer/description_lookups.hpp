#pragma once
// Description lookups of the section transfers in the shared-tables catalogue
// "QSBD2004TAB": province names (table T181Province) and region names (table
// T130Regioni).
#include <memory>
#include <string>

#include "archive/sql_access.hpp"

namespace xfr::transfer {

// The name of a province. `code` is first normalised in place to two
// characters, right-aligned with leading blanks ("M" becomes " M"; a longer
// code keeps its first two characters). `sql` is the run's access object (its
// application set), which prepares the table reference. The empty text when
// there is no row or the query fails.
std::string DesProvincia(const archive::ClsAccessoAdo& sql, std::string& code);

// The name of a region by its two-digit code text, through a new access object
// of the lookups' application; the empty text when there is no row or no
// result.
std::string DescrizioneRegione(const archive::SqlAccessContext& context, const std::string& code);

// The run's region and province lookups over one connection. The first
// lookup, and the first after a failure, is made as the functions above make
// it (new access objects, the same messages); the access object of a lookup
// that succeeded is kept, with its connection, for the next ones.
class DescriptionLookups {
  public:
    explicit DescriptionLookups(archive::SqlAccessContext context);
    ~DescriptionLookups();
    DescriptionLookups(const DescriptionLookups&) = delete;
    DescriptionLookups& operator=(const DescriptionLookups&) = delete;

    std::string Region(const std::string& code);
    std::string Province(const std::string& code);

  private:
    archive::SqlAccessContext context_;
    std::unique_ptr<archive::ClsAccessoAdo> kept_;
};

}  // namespace xfr::transfer
