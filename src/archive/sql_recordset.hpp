#pragma once
// A detached row set: the result of one query, held in memory after the
// connection that produced it is closed. Every field carries its name, the
// data type code the suite's data-access layer uses (the ADO DataTypeEnum
// numbers, so that the NULL replacement rules work by type), and per row a
// value or NULL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xfr::archive {

// Data type codes of the fields (ADO DataTypeEnum values).
enum AdoType : int {
    kAdEmpty = 0,
    kAdSmallInt = 2,
    kAdInteger = 3,
    kAdSingle = 4,
    kAdDouble = 5,
    kAdBoolean = 11,
    kAdTinyInt = 16,
    kAdBigInt = 20,
    kAdGuid = 72,
    kAdBinary = 128,
    kAdChar = 129,
    kAdWChar = 130,
    kAdNumeric = 131,
    kAdDbDate = 133,
    kAdDbTime = 134,
    kAdDbTimeStamp = 135,
    kAdVarChar = 200,
    kAdLongVarChar = 201,
    kAdVarWChar = 202,
    kAdLongVarWChar = 203,
    kAdVarBinary = 204,
    kAdLongVarBinary = 205,
};

// The field type code for an ODBC SQL data type (SQL_INTEGER, SQL_WVARCHAR ...).
int AdoTypeFromOdbc(int sql_type);

struct SqlTimestamp {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0;
    bool operator==(const SqlTimestamp&) const = default;
};

// The zero date value, put in place of a NULL timestamp: 30 December 1899.
inline constexpr SqlTimestamp kNullDate{};

// A field value: NULL, a boolean, an integer, a floating or decimal number, a
// text (Windows-1252) or the bytes of a binary value, or a timestamp.
using SqlValue = std::variant<std::monostate, bool, int64_t, double, std::string, SqlTimestamp>;

inline bool IsNull(const SqlValue& v) { return std::holds_alternative<std::monostate>(v); }

// The value as text: NULL gives "", booleans "True"/"False", numbers in plain
// decimal notation with "." as decimal point, timestamps as "dd/mm/yyyy" with
// " hh:nn:ss" when the time is not midnight.
std::string ValueText(const SqlValue& v);

struct SqlField {
    std::string Name;  // Windows-1252
    int Type = kAdEmpty;
    int64_t DefinedSize = 0;
    int Precision = 0;
    int NumericScale = 0;
    bool Nullable = true;
};

class SqlRecordset {
  public:
    SqlRecordset() = default;
    explicit SqlRecordset(std::vector<SqlField> fields) : fields_(std::move(fields)) {}

    const std::vector<SqlField>& Fields() const { return fields_; }
    std::vector<SqlField>& Fields() { return fields_; }
    std::size_t RecordCount() const { return rows_.size(); }
    std::vector<std::vector<SqlValue>>& Rows() { return rows_; }
    const std::vector<std::vector<SqlValue>>& Rows() const { return rows_; }

    // Appends a row; it must have one value per field.
    void AddRow(std::vector<SqlValue> row);

    // Index of a field by name, compared without regard to case; nullopt when
    // the row set has no such field.
    std::optional<std::size_t> FieldIndex(std::string_view name) const;

    // Cursor over the rows.
    bool Eof() const { return position_ >= rows_.size(); }
    void MoveFirst() { position_ = 0; }
    void MoveNext() {
        if (position_ < rows_.size()) ++position_;
    }
    std::size_t Position() const { return position_; }

    // The value of a field of the current row; nullptr at the end or when the
    // field does not exist.
    const SqlValue* Value(std::string_view name) const;

  private:
    std::vector<SqlField> fields_;
    std::vector<std::vector<SqlValue>> rows_;
    std::size_t position_ = 0;
};

}  // namespace xfr::archive
