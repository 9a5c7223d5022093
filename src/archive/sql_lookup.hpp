#pragma once
// One field of the first row of an SQL query, for the description lookups of
// the section transfers.
#include <string>
#include <vector>

#include "archive/sql_access.hpp"

namespace xfr::archive {

// Runs `query` through a new SQL access object of application 37 (year 0),
// with NULL values replaced, and gives the value of `field` in the first row
// as text; the empty text when there is no row, no such field, or the query
// fails (the access object shows the failure). `params` are the values of the
// query's "?" markers: code values are always passed this way, never written
// into the query text.
std::string LookupSqlValue(const SqlAccessContext& context, const std::string& query,
                           const std::string& field, const std::vector<std::string>& params = {});

}  // namespace xfr::archive
