/*
 * Fills in the detached row set: maps ODBC column types to field type codes, turns any field value
 * into text, and finds values by field name in the current row. Sessions build a row set from its
 * fields and append each fetched row with AddRow. Readers walk it with MoveFirst, MoveNext and
 * Eof, and read through Value, which finds names with FieldIndex.
 */
#include "archive/sql_recordset.hpp"

#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdio>

#include "platform/codepage.hpp"

namespace xfr::archive {

// Any unlisted ODBC type falls back to variable-length wide text, which matches the session
// reading such columns as text. Several SQL types share one code: DECIMAL and NUMERIC, for
// example, both give kAdNumeric.
int AdoTypeFromOdbc(int sql_type) {
    switch (sql_type) {
        case SQL_CHAR:
            return kAdChar;
        case SQL_VARCHAR:
            return kAdVarChar;
        case SQL_LONGVARCHAR:
            return kAdLongVarChar;
        case SQL_WCHAR:
            return kAdWChar;
        case SQL_WVARCHAR:
            return kAdVarWChar;
        case SQL_WLONGVARCHAR:
            return kAdLongVarWChar;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            return kAdNumeric;
        case SQL_SMALLINT:
            return kAdSmallInt;
        case SQL_INTEGER:
            return kAdInteger;
        case SQL_TINYINT:
            return kAdTinyInt;
        case SQL_BIGINT:
            return kAdBigInt;
        case SQL_REAL:
            return kAdSingle;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return kAdDouble;
        case SQL_BIT:
            return kAdBoolean;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return kAdDbDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return kAdDbTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return kAdDbTimeStamp;
        case SQL_BINARY:
            return kAdBinary;
        case SQL_VARBINARY:
            return kAdVarBinary;
        case SQL_LONGVARBINARY:
            return kAdLongVarBinary;
        case SQL_GUID:
            return kAdGuid;
        default:
            return kAdVarWChar;
    }
}

std::string ValueText(const SqlValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        // std::to_chars without a format writes the shortest text that reads back as the same
        // double, always with '.', whatever the locale; for example, 0.1 gives "0.1".
        std::string operator()(double d) const {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return std::string(buf, r.ptr);
        }
        std::string operator()(const std::string& s) const { return s; }
        // Day comes first, then month and the four-digit year. The time is added only when hour,
        // minute and second are not all zero; for example, 14:05 adds " 14:05:00".
        std::string operator()(const SqlTimestamp& t) const {
            char buf[40];
            if (t.Hour == 0 && t.Minute == 0 && t.Second == 0) {
                std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.Day, t.Month, t.Year);
            } else {
                std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.Day, t.Month,
                              t.Year, t.Hour, t.Minute, t.Second);
            }
            return buf;
        }
    };
    return std::visit(Visitor{}, v);
}

// resize makes every row hold exactly one value per field: a short row is padded with NULLs and
// extra values are dropped. So a 3-field row set given 2 values stores NULL as the third.
void SqlRecordset::AddRow(std::vector<SqlValue> row) {
    row.resize(fields_.size());
    rows_.push_back(std::move(row));
}

// A linear scan compares the Windows-1252 upper-case forms; with duplicate names, the first field
// wins.
std::optional<std::size_t> SqlRecordset::FieldIndex(std::string_view name) const {
    const std::string wanted = platform::UpperCp1252(name);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (platform::UpperCp1252(fields_[i].Name) == wanted) return i;
    }
    return std::nullopt;
}

const SqlValue* SqlRecordset::Value(std::string_view name) const {
    if (Eof()) return nullptr;
    auto index = FieldIndex(name);
    if (!index) return nullptr;
    return &rows_[position_][*index];
}

}  // namespace xfr::archive
