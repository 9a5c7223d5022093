// Module: GETASEC_.
#include "transfer/derived_keys.hpp"

#include <algorithm>

namespace xfr::transfer {

using archive::ArchiveContext;
using archive::ClsRs;

namespace {

// Always reads with CampoString's third argument false.
std::string Read(ClsRs& rs, int prg, int len) { return rs.CampoString(prg, len, false); }

// `numeric` becomes SetCampoString's third argument. Only the archive 16/19 case below passes
// true.
void Write(ClsRs& rs, int prg, int len, std::string value, bool numeric = false) {
    rs.SetCampoString(prg, len, numeric, value);
}

// Left n: padded with blanks on the right and cut to n characters.
std::string Left(std::string s, std::size_t n) {
    // resize pads with blanks or truncates: Left("AB", 4) gives "AB  " and Left("ABCDEF", 4) gives
    // "ABCD".
    s.resize(n, ' ');
    return s;
}

// Right n: padded with blanks on the left and cut to its last n characters.
std::string Right(const std::string& s, std::size_t n) {
    // Right("12345", 3) gives "345" and Right("7", 3) gives "  7".
    if (s.size() >= n) return s.substr(s.size() - n);
    return std::string(n - s.size(), ' ') + s;
}

// The text without any blank (NULs count as blanks).
std::string NoBlanks(std::string s) {
    // NULs are turned into blanks first so that one remove pass drops both.
    std::replace(s.begin(), s.end(), '\0', ' ');
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// The last 4 characters of "0000" followed by the text.
std::string Zero4(const std::string& s) { return Right("0000" + s, 4); }

// Composite of a block of fields starting at position s.
std::string Composite(ClsRs& rs, int s) {
    // The pieces are appended as read, with no padding, so the total length depends on what each
    // read returns. Callers write the result into a 47-long field.
    std::string out;
    out += Read(rs, s, 1);
    out += Read(rs, s + 2, 4);
    out += Read(rs, s + 10, 1);
    out += rs.CampoMemo(s + 12, 2);  // the integer image of the block's list field
    out += Read(rs, s + 16, 3);
    out += Read(rs, s + 22, 5);
    out += Read(rs, s + 32, 5);
    out += Read(rs, s + 42, 4);
    out += Read(rs, s + 50, 4);
    // The 8-character text at s + 104 is reordered by DataAMG below, so it enters the composite
    // year first.
    out += DataAMG(Read(rs, s + 104, 8));
    out += Read(rs, s + 120, 9);
    out += Read(rs, s + 138, 2);
    return out;
}

std::string Composite25(ClsRs& rs) {
    std::string k;
    // Every piece is blank-stripped and then cut or padded to a fixed width:
    // 4+1+10+4+3+5+7+4+4+10+4+2 gives the 58 characters that archive 25's write expects, assuming
    // the 1-character read returns one character. Only the 10-character piece at 172 is
    // right-aligned.
    k += Left(NoBlanks(Read(rs, 162, 4)), 4);
    k += Read(rs, 170, 1);
    k += Right(NoBlanks(Read(rs, 172, 10)), 10);
    k += Left(NoBlanks(Read(rs, 192, 4)), 4);
    k += Left(NoBlanks(Read(rs, 368, 3)), 3);
    k += Left(NoBlanks(Read(rs, 374, 5)), 5);
    k += Left(NoBlanks(Read(rs, 384, 7)), 7);
    k += Left(NoBlanks(Read(rs, 398, 4)), 4);
    k += Left(NoBlanks(Read(rs, 434, 4)), 4);
    k += Left(NoBlanks(Read(rs, 406, 10)), 10);
    // Read with CampoString's third argument true, then zero-padded: "7" gives Right("00007", 4) =
    // "0007".
    k += Zero4(NoBlanks(rs.CampoString(426, 4, true)));
    // The combo integer's decimal text cut or padded to 2: 5 gives "5 " and 123 gives "12".
    k += Left(NoBlanks(std::to_string(rs.CampoComboInteger(31, 540))), 2);
    return k;
}

// Builds the key the same way as Composite25. Widths 4+1+3+2+3+5+5+4+10+4+4+7 give 52 characters,
// assuming the 1- and 3-character reads return their full length. Unlike Composite25, the pieces
// at 170 to 204 are right-aligned.
std::string Composite26(ClsRs& rs) {
    std::string k;
    k += Left(NoBlanks(Read(rs, 150, 4)), 4);
    k += Read(rs, 158, 1);
    k += Read(rs, 160, 3);
    k += Left(NoBlanks(Read(rs, 166, 2)), 2);
    k += Right(NoBlanks(Read(rs, 170, 3)), 3);
    k += Right(NoBlanks(Read(rs, 176, 5)), 5);
    k += Right(NoBlanks(Read(rs, 186, 5)), 5);
    k += Right(NoBlanks(Read(rs, 196, 4)), 4);
    k += Right(NoBlanks(Read(rs, 204, 10)), 10);
    k += Zero4(NoBlanks(Read(rs, 224, 4)));
    k += Left(NoBlanks(Read(rs, 232, 4)), 4);
    k += Left(NoBlanks(Read(rs, 256, 7)), 7);
    return k;
}

}  // namespace

// mid returns "" for a start past the end, and substr clips a short tail. So "01020304" gives
// "03040201" and a 4-character "1234" gives "3412".
std::string DataAMG(const std::string& date) {
    auto mid = [&date](std::size_t at, std::size_t n) {
        return at < date.size() ? date.substr(at, n) : std::string();
    };
    return mid(4, 4) + mid(2, 2) + mid(0, 2);
}

std::string ChiaveComposta(ArchiveContext& ctx) {
    const int archive = ctx.current_archive;
    // Only archives 25 and 26 have a composite key; the area is not fetched for any other.
    if (archive != 25 && archive != 26) return {};
    ClsRs& rs = ctx.Area(archive);
    return archive == 25 ? Composite25(rs) : Composite26(rs);
}

void CalcolaCampiChiave(ArchiveContext& ctx) {
    const int archive = ctx.current_archive;
    // Archives without a work area are skipped before any read. The switch then writes only the
    // listed archives; others fall to default untouched.
    if (!ctx.HasWorkArea(archive)) return;
    ClsRs& rs = ctx.Area(archive);
    switch (archive) {
        case 1:
            // Builds 17 characters: 11 read at 336, blank-padded to 16, plus one character from
            // 146.
            Write(rs, 112, 17, Left(Read(rs, 336, 11), 16) + Read(rs, 146, 1));
            // substr keeps the first 40 of the 60 characters read, or fewer if the read is
            // shorter.
            Write(rs, 32, 40, Read(rs, 468, 60).substr(0, 40));
            break;
        case 10:
            Write(rs, 38, 16, Read(rs, 154, 16));
            break;
        case 16:
        case 19:
            // Written as a numeric text: "1" when the character at 48 is exactly "X", "2" for
            // anything else, including a blank.
            Write(rs, 46, 1, Read(rs, 48, 1) == "X" ? "1" : "2", true);
            break;
        case 25:
            // ChiaveComposta reads ctx.current_archive, which is 25 here, so it takes the 25
            // branch.
            Write(rs, 46, 58, ChiaveComposta(ctx));
            break;
        case 26:
            Write(rs, 46, 52, ChiaveComposta(ctx));
            break;
        case 71:
            Write(rs, 52, 16, Read(rs, 120, 16));
            Write(rs, 84, 16, Read(rs, 244, 16));
            break;
        case 76:
            Write(rs, 180, 47, Composite(rs, 274));
            break;
        case 78:
            Write(rs, 44, 16, Read(rs, 80, 16));
            break;
        case 81:
            Write(rs, 46, 16, Read(rs, 78, 16));
            break;
        case 82:
            Write(rs, 52, 16, Read(rs, 136, 16));
            break;
        case 83:
        case 84:
            Write(rs, 52, 16, Read(rs, 92, 16));
            break;
        case 97:
            Write(rs, 56, 60, Read(rs, 180, 60));
            break;
        case 125:
            Write(rs, 44, 16, Read(rs, 160, 16));
            break;
        // Two blocks of the same record, at 274 and 642, each give a composite written to its own
        // 47-long field.
        case 139:
            Write(rs, 180, 47, Composite(rs, 274));
            Write(rs, 548, 47, Composite(rs, 642));
            break;
        case 259:
            // The 11 characters read at 116 are padded with blanks to the 16-long field.
            Write(rs, 44, 16, Left(Read(rs, 116, 11), 16));
            break;
        case 332:
            Write(rs, 196, 47, Composite(rs, 290));
            Write(rs, 558, 47, Composite(rs, 652));
            break;
        default:
            break;
    }
}

// Assignment replaces any deriver already set on the context.
void InstallKeyFieldDeriver(ArchiveContext& ctx) { ctx.derive_key_fields = CalcolaCampiChiave; }

}  // namespace xfr::transfer
