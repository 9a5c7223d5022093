/*
 * Runs one query on a new access object for application 37 and gives the named field of its first
 * row as text, or an empty string when anything is missing.
 */
#include "archive/sql_lookup.hpp"

namespace xfr::archive {

std::string LookupSqlValue(const SqlAccessContext& context, const std::string& query,
                           const std::string& field, const std::vector<std::string>& params) {
    ClsAccessoAdo sql(context);
    sql.SetApplication(37, 0);
    std::optional<SqlRecordset> rs = sql.EseguiQuery(query, true, "", params);
    if (!rs || rs->RecordCount() == 0) return {};
    rs->MoveFirst();
    const SqlValue* v = rs->Value(field);
    return v ? ValueText(*v) : std::string();
}

}  // namespace xfr::archive
