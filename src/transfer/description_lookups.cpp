/*
 * Looks up province and region names by code in two tables of the shared catalogue through SQL
 * access objects. The free functions make one-off lookups. DescriptionLookups reuses one access
 * object across calls: each lookup moves kept_ out, queries, and puts the object back only when
 * the query produced a result. A failed query therefore drops the object, and the next call builds
 * a fresh one. Region and Province share the same kept object, so they alternate over one
 * connection.
 */
#include "transfer/description_lookups.hpp"

#include "archive/sql_lookup.hpp"

namespace xfr::transfer {

namespace {

// Shorter codes get leading blanks and longer ones keep their first two characters: "" becomes "
// ", "MIX" becomes "MI". The code is not trimmed first, so " M " becomes " M" only by the cut.
void NormaliseProvince(std::string& code) {
    if (code.size() < 2) {
        code.insert(0, 2 - code.size(), ' ');
    } else {
        code.resize(2);
    }
}

// The table reference comes from the access object's PrepareTable. The code is never spliced into
// the text; it is bound to the "?" parameter.
std::string ProvinceQuery(const archive::ClsAccessoAdo& sql) {
    return "SELECT * FROM " + sql.PrepareTable("QSBD2004TAB", "T181Province") +
           " WHERE PK_CodiceProvincia = ?";
}

std::string RegionQuery(const archive::ClsAccessoAdo& sql) {
    return "SELECT * FROM " + sql.PrepareTable("QSBD2004TAB", "T130Regioni") +
           " WHERE T130_NumeroRegione = ?";
}

// The field of the first row; empty without a row or the field.
std::string FirstValue(archive::SqlRecordset& rs, const char* field) {
    // An empty result gives "" before MoveFirst is tried, and a row without the named field also
    // gives "".
    if (rs.RecordCount() == 0) return {};
    rs.MoveFirst();
    const archive::SqlValue* v = rs.Value(field);
    return v ? archive::ValueText(*v) : std::string();
}

}  // namespace

// The normalisation is done on the caller's string, so the caller sees the two-character code
// afterwards.
std::string DesProvincia(const archive::ClsAccessoAdo& sql, std::string& code) {
    NormaliseProvince(code);
    return archive::LookupSqlValue(sql.Context(), ProvinceQuery(sql), "T181_Descrizione", {code});
}

// Builds a new access object on every call and discards it on return, so no connection is kept
// between calls.
std::string DescrizioneRegione(const archive::SqlAccessContext& context, const std::string& code) {
    archive::ClsAccessoAdo sql(context);
    sql.SetApplication(37, 0);
    std::optional<archive::SqlRecordset> rs = sql.EseguiQuery(RegionQuery(sql), false, "", {code});
    return rs ? FirstValue(*rs, "T130_Descrizione") : std::string();
}

DescriptionLookups::DescriptionLookups(archive::SqlAccessContext context)
    : context_(std::move(context)) {}

DescriptionLookups::~DescriptionLookups() = default;

std::string DescriptionLookups::Region(const std::string& code) {
    // Taking ownership out of kept_ means every early return below leaves kept_ empty, so a
    // failing object is never reused.
    std::unique_ptr<archive::ClsAccessoAdo> sql = std::move(kept_);
    if (!sql) {
        sql = std::make_unique<archive::ClsAccessoAdo>(context_);
        sql->SetApplication(37, 0);
    }
    std::optional<archive::SqlRecordset> rs =
        sql->EseguiQuery(RegionQuery(*sql), false, "", {code});
    if (!rs) return {};
    // The connection is kept before the object is stored, so the next Region or Province call
    // queries over it.
    sql->KeepConnection(true);
    kept_ = std::move(sql);
    return FirstValue(*rs, "T130_Descrizione");
}

std::string DescriptionLookups::Province(const std::string& code) {
    // Normalises a copy, so unlike DesProvincia the caller's code is left as passed.
    std::string c = code;
    NormaliseProvince(c);
    std::unique_ptr<archive::ClsAccessoAdo> sql = std::move(kept_);
    std::string query;
    if (sql) {
        query = ProvinceQuery(*sql);
    } else {
        // As the run's lookup always made it: one access object for the
        // table's name, another for the query.
        archive::ClsAccessoAdo naming(context_);
        naming.SetApplication(37, 0);
        query = ProvinceQuery(naming);
        sql = std::make_unique<archive::ClsAccessoAdo>(context_);
        sql->SetApplication(37, 0);
    }
    // Passes true as the second argument where Region passes false, whichever object built the
    // query text.
    std::optional<archive::SqlRecordset> rs = sql->EseguiQuery(query, true, "", {c});
    if (!rs) return {};
    sql->KeepConnection(true);
    kept_ = std::move(sql);
    return FirstValue(*rs, "T181_Descrizione");
}

}  // namespace xfr::transfer
