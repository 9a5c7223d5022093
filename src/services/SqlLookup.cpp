#include "services/SqlLookup.hpp"

namespace xfr::services {

std::string LookupSqlValue(const archive::SqlAccessContext& context, const std::string& query,
                           const std::string& field, const std::vector<std::string>& params) {
    archive::ClsAccessoAdo sql(context);
    sql.SetApplication(37, 0);
    std::optional<archive::SqlRecordset> rs = sql.EseguiQuery(query, true, "", params);
    if (!rs || rs->RecordCount() == 0) return {};
    rs->MoveFirst();
    const archive::SqlValue* v = rs->Value(field);
    return v ? archive::ValueText(*v) : std::string();
}

}  // namespace xfr::services
