#include "transfer/description_lookups.hpp"

#include "archive/sql_lookup.hpp"

namespace xfr::transfer {

std::string DesProvincia(const archive::ClsAccessoAdo& sql, std::string& code) {
    if (code.size() < 2) {
        code.insert(0, 2 - code.size(), ' ');
    } else {
        code.resize(2);
    }
    const std::string query = "SELECT * FROM " + sql.PrepareTable("QSBD2004TAB", "T181Province") +
                              " WHERE PK_CodiceProvincia = ?";
    return archive::LookupSqlValue(sql.Context(), query, "T181_Descrizione", {code});
}

std::string DescrizioneRegione(const archive::SqlAccessContext& context, const std::string& code) {
    archive::ClsAccessoAdo sql(context);
    sql.SetApplication(37, 0);
    const std::string query = "SELECT * FROM " + sql.PrepareTable("QSBD2004TAB", "T130Regioni") +
                              " WHERE T130_NumeroRegione = ?";
    std::optional<archive::SqlRecordset> rs = sql.EseguiQuery(query, false, "", {code});
    if (!rs || rs->RecordCount() == 0) return {};
    rs->MoveFirst();
    const archive::SqlValue* v = rs->Value("T130_Descrizione");
    return v ? archive::ValueText(*v) : std::string();
}

}  // namespace xfr::transfer
