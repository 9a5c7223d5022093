/*
 * Interprets rule tables against one input line. ApplyRule turns each row into one read of the
 * input record, an optional value filter and one write to a target archive, chosen by the row's
 * shape. SectionTransaction wraps those writes in the section steps. It keeps a map of the
 * archives not found by key 1, tests each group's guard before running its rows and marks, and at
 * commit time uses that map to choose between insert and update.
 */
#include "transfer/rule_engine.hpp"

#include <cstdio>

namespace xfr::transfer {

namespace {

// A filter result may come back as either variant: a double passes through, and a string is parsed
// with ParseAmount.
double AsNumber(const Dato& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return ParseAmount(std::get<std::string>(v));
}

// Numbers become text with up to 15 significant digits in %g form, e.g. 12.5 gives "12.5". Zero is
// caught first, so negative zero also gives "0", never "-0".
std::string AsText(const Dato& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    const double d = std::get<double>(v);
    if (d == 0) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// The value comes back unchanged when the environment's filter is off or the row names no source
// field (srcField 0 or below).
Dato Filter(SectionEnv& env, const Rule& r, Dato v) {
    if (!env.filter || r.srcField <= 0) return v;
    return FiltraDato(std::move(v), env.input, r.srcField, env.archives, env.rc);
}

}  // namespace

void ApplyRule(SectionEnv& env, int archive, const Rule& r) {
    ReturnArchives& out = env.archives;
    // Without kKeepCase the read goes through Text, the upper-casing read; with it, TextAsWritten
    // keeps the input as written.
    auto read = [&](int len) {
        return (r.options & kKeepCase) ? env.input.TextAsWritten(r.src, len)
                                       : env.input.Text(r.src, len);
    };
    // A field the run refused (an impossible date) leaves the target as it is.
    if (r.shape != Shape::PutText && r.shape != Shape::PutInteger && env.rc.IsRejected(r.src)) {
        return;
    }
    // Every shape except Date and the two constant shapes passes its value through Filter, so a
    // filtered row may reach the target in another form than it was read.
    switch (r.shape) {
        case Shape::Amount: {
            // The text is parsed before filtering, and the filter's result is parsed again if it
            // comes back as text. Amount3, for example, reads 12 characters and writes them with
            // decimals 3.
            const Dato v = Filter(env, r, ParseAmount(read(r.srcLen)));
            out.SetDouble(archive, r.dst, r.dec, false, AsNumber(v));
            break;
        }
        case Shape::Text: {
            std::string text = read(r.srcLen);
            // Trimming happens before the filter, so the filter sees the trimmed text.
            if (r.options & kTrimLeft) text = TrimLeft(text);
            out.SetText(archive, r.dst, r.dstLen, r.numAscii, AsText(Filter(env, r, text)));
            break;
        }
        // The read is padded to srcLen with PadZeri, and the write is always numeric text whatever
        // numAscii holds.
        case Shape::Code:
            out.SetText(archive, r.dst, r.dstLen, true,
                        AsText(Filter(env, r, PadZeri(read(r.srcLen), r.srcLen))));
            break;
        case Shape::Check:
            out.SetText(archive, r.dst, 1, false, AsText(Filter(env, r, NormX(read(1)))));
            break;
        // ToInteger16 rounds the parsed number to 16 bits before the write.
        case Shape::Integer:
            out.SetInteger(archive, r.dst,
                           ToInteger16(AsNumber(Filter(env, r, ParseAmount(read(r.srcLen))))));
            break;
        case Shape::Combo:
            out.SetComboInteger(archive, r.field, r.dst,
                                ToInteger16(AsNumber(Filter(env, r, ParseAmount(read(r.srcLen))))));
            break;
        case Shape::ComboText:
            out.SetComboString(archive, r.field, r.dst, r.dstLen, r.numAscii,
                               AsText(Filter(env, r, read(r.srcLen))));
            break;
        // Always 8 characters, whatever srcLen holds, and never filtered.
        case Shape::Date:
            out.SetDate(archive, r.dst, 8, read(8));
            break;
        case Shape::PutText:
            out.SetText(archive, r.dst, r.dstLen, r.numAscii, std::string(r.constant));
            break;
        case Shape::PutInteger:
            // A plain narrowing cast, without the rounding that ToInteger16 applies to read
            // values.
            out.SetInteger(archive, r.dst, static_cast<int16_t>(r.value));
            break;
    }
}

void SetSectionFlags(SectionEnv& env, int ownPosition, std::string_view keyword) {
    ReturnArchives& out = env.archives;
    // Only ownPosition can fail the test. With -1, as section EC passes, only 78 and 124 get their
    // "X".
    for (int pos : {ownPosition, 78, 124})
        if (pos >= 0) out.SetText(kStatusRecord, pos, 1, false, "X");
    SegnaTipoDich(env.rc, keyword);
    out.SetText(kStatusRecord, 1084, 1, false, "X");
    out.SetText(kStatusRecord, 1086, 1, false, " ");
    out.SetText(kStatusRecord, 1088, 1, false, " ");
}

// Constant rows keep src 0 because they read nothing, and a field of 0 means no list field, so it
// stays 0. For example, k 2 with srcStride 48 moves src 66 to 162.
Group Shifted(const Group& group, int k, int srcStride, int dstStride, int fieldStride) {
    Group g = group;
    // A guard with no flag (-1) stays without one.
    if (g.guard.flag >= 0) g.guard.flag += k * srcStride;
    for (Rule& r : g.rules) {
        if (r.shape != Shape::PutText && r.shape != Shape::PutInteger) r.src += k * srcStride;
        r.dst += k * dstStride;
        if (r.field) r.field += k * fieldStride;
    }
    for (int& m : g.marks) m += k * fieldStride;
    return g;
}

void SectionTransaction::Reset(std::initializer_list<int> archives) {
    for (int a : archives) env_.archives.ResetArea(a);
}

bool SectionTransaction::Read(int archive) {
    // A record not found is remembered as new; IsNew, Commit, Write and InsertIfNew read that
    // flag.
    const bool found = env_.archives.ReadKey1(archive);
    new_[archive] = !found;
    return found;
}

bool SectionTransaction::IsNew(int archive) const {
    const auto it = new_.find(archive);
    // An archive never read or set counts as not new.
    return it != new_.end() && it->second;
}

bool SectionTransaction::Locked(int archive, int position) {
    // Compared as stored, without NormX, so a lower-case "x" does not count as locked.
    return env_.archives.Text(archive, position, 1) == "X";
}

void SectionTransaction::Open(int archive, int forcedPosition) {
    // Runs before Apply so that the kept image is the record before any row writes. AreaForced
    // then feeds the force-data merge of Changed and Commit.
    env_.archives.KeepImage(archive);
    env_.rc.AreaForced = env_.archives.Text(archive, forcedPosition, 1) == "X";
}

// Parts are tested in order, and the first that fails gives false. For example, a blank flag with
// orNew on a new record still passes presence.
bool SectionTransaction::GuardHolds(const Guard& g, int archive) const {
    const InputRecord& in = env_.input;
    if (g.flag >= 0) {
        bool present = NormX(in.Text(g.flag, 1)) == "X";
        if (present && g.nonBlank >= 0) present = !IsBlank(in.Text(g.nonBlank, g.nonBlankLen));
        if (!present && !(g.orNew && IsNew(archive))) return false;
    }
    switch (g.block) {
        case Block::Any:
            break;
        case Block::NotBlocked:
            if (env_.rc.DataBlocked) return false;
            break;
        case Block::Overridable:
            if (env_.rc.DataBlocked && !env_.rc.BlockOverridden) return false;
            break;
    }
    if (g.test != NumberTest::None) {
        const double n = ParseAmount(in.Text(g.number, g.numberLen));
        if (g.test == NumberTest::NonZero && n == 0) return false;
        if (g.test == NumberTest::Zero && n != 0) return false;
        if (g.test == NumberTest::Positive && !(n > 0)) return false;
    }
    if (g.statusBlank >= 0 && !IsBlank(env_.archives.Text(kStatusRecord, g.statusBlank, 1)))
        return false;
    if (g.newOnly && !IsNew(archive)) return false;
    // A guard origin of -1 sets no condition, while an environment origin of -1 fails every origin
    // guard.
    if (g.origin >= 0 && env_.origin != g.origin) return false;
    if (g.subject >= 0 && env_.subject != g.subject) return false;
    switch (g.sw) {
        case Switch::Any:
            break;
        case Switch::S1ZeroOrOne:
            if (env_.switch1 != "0" && env_.switch1 != "1") return false;
            break;
        case Switch::S1Zero:
            if (env_.switch1 != "0") return false;
            break;
        case Switch::S1One:
            if (env_.switch1 != "1") return false;
            break;
        case Switch::S2One:
            if (env_.switch2 != "1") return false;
            break;
    }
    return true;
}

// The guard is tested once per group. When it fails, neither the rows nor the marks run.
void SectionTransaction::Apply(const Group& group) {
    if (!GuardHolds(group.guard, group.archive)) return;
    for (const Rule& r : group.rules) ApplyRule(env_, group.archive, r);
    for (int f : group.marks) SegnaCampo(env_.archives, env_.marks, group.archive, f);
}

void SectionTransaction::Apply(const Table& table) {
    for (const Group& g : table) Apply(g);
}

bool SectionTransaction::Commit(int archive, const CommitPlan& plan) {
    ReturnArchives& out = env_.archives;
    const bool changed = out.Changed(archive, env_.rc.RecordingForced && env_.rc.AreaForced);
    // Nothing is written and false is returned when the record is unchanged, or when the plan
    // needs ValuesCongruent and it is false.
    if (!changed || (plan.needsCongruent && !env_.rc.ValuesCongruent)) return false;
    if (plan.originPosition >= 0) {
        out.SetInteger(archive, plan.originPosition, 2);
        if (plan.originField) SegnaCampo(out, env_.marks, archive, plan.originField);
    }
    // The parent goes in first, and only while it is new; a parent of 0 skips this step unless
    // archive 0 was read as new.
    if (plan.parent && IsNew(plan.parent)) {
        out.Insert(plan.parent);
        new_[plan.parent] = false;
    }
    if (IsNew(archive)) {
        out.Insert(archive);
        // Clearing the flag makes a later Write of the same archive an update, not a second
        // insert.
        new_[archive] = false;
    } else {
        out.Update(archive);
    }
    SetSectionFlags(env_, plan.ownPosition, plan.keyword);
    return true;
}

bool SectionTransaction::Changed(int archive) {
    return env_.archives.Changed(archive, env_.rc.RecordingForced && env_.rc.AreaForced);
}

void SectionTransaction::Write(int archive) {
    if (IsNew(archive)) {
        env_.archives.Insert(archive);
        new_[archive] = false;
    } else {
        env_.archives.Update(archive);
    }
}

void SectionTransaction::InsertIfNew(int archive) {
    if (!IsNew(archive)) return;
    env_.archives.Insert(archive);
    new_[archive] = false;
}

void SectionTransaction::Origin(int archive, int position, int field) {
    env_.archives.SetInteger(archive, position, 2);
    SegnaCampo(env_.archives, env_.marks, archive, field);
}

void SectionTransaction::Stamp() {
    // The environment's clock is used when set, otherwise the system clock: the date goes as 8
    // characters at 3506 and the time as 6 at 3522.
    const LocalTime now = env_.clock ? env_.clock() : SystemClock()();
    env_.archives.SetText(kStatusRecord, 3506, 8, true, DateDDMMYYYY(now));
    env_.archives.SetText(kStatusRecord, 3522, 6, true, TimeHHMMSS(now));
}

void SectionTransaction::Close(std::initializer_list<int> archives) {
    for (int a : archives) {
        env_.archives.ResetArea(a);
        env_.archives.DropImage(a);
    }
    // Cleared so that the next section does not inherit this record's force-data state.
    env_.rc.AreaForced = false;
}

}  // namespace xfr::transfer
