// xfr760-admin users: the user-management store of an installation.
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "services/user_component.hpp"
#include "services/user_store.hpp"
#include "tools/admin/commands.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace {

namespace fs = std::filesystem;
using services::StoredProgram;
using services::StoredUser;
using services::UserStore;

// The usage text printed by Usage and handed to HelpOrUnknownOption; a STORE whose second
// character is ':' is resolved through the installation's drives, any other STORE is used as a
// host folder.
const char* const kUsage =
    "usage: xfr760-admin users COMMAND STORE ARGS...\n"
    "STORE is the user database folder: a Windows path of the installation (X:\\ROOT)\n"
    "or a host folder.\n"
    "  create STORE [--access-code-stdin]\n"
    "  add-user STORE NUMBER NAME [--alias A] [--brightness N] [--visually-impaired]\n"
    "           [--maximize-window] [--resize-window] [--resize-grid]\n"
    "  passwd STORE NUMBER              (the password is read from standard input)\n"
    "  list-users STORE\n"
    "  add-program STORE CODE YEAR ID [--name N] [--cat-length N] [--drive D:]\n"
    "           [--archive-drive D:] [--data-drive D:] [--key-drive D:] [--path \\P]\n"
    "           [--file-name F] [--external] [--flag N] [--icon F] [--attr NAME=VALUE]...\n"
    "  list-programs STORE\n"
    "  grant STORE NUMBER PROGRAM-KEY\n"
    "  grant-folder STORE NUMBER|temp PROGRAM-CODE FOLDER|*\n"
    "  rights STORE\n"
    "  running STORE                    (running programs and exclusive locks)\n"
    "  clear-stale STORE\n"
    "  setup-sample STORE DRIVE ROOT [NUMBER NAME]\n"
    "See also: man xfr760-admin\n";

// Every subcommand returns its result directly, so whatever UsageError returns becomes the exit
// status for wrong usage.
int Usage(const std::string& why) { return UsageError("xfr760-admin users", why, kUsage); }

// Texts are stored in the suite's code page; the terminal speaks UTF-8.
std::string In(const std::string& s) { return platform::Utf8ToCp1252(s); }
// The counterpart of In: every stored text and every store error message passes through it before
// being printed.
std::string Out(const std::string& s) { return platform::Cp1252ToUtf8(s); }

// The split arguments: positional[0] is the command and positional[1] the STORE, options holds the
// value options, attributes keeps every --attr in order, and flags holds the options without a
// value.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::vector<std::string> attributes;
    std::vector<std::string> flags;
    // A linear search, so a flag given twice is harmless.
    bool Has(const std::string& f) const {
        for (const auto& x : flags) {
            if (x == f) return true;
        }
        return false;
    }
    // Returns def only when the option is absent; an option given with an empty value returns the
    // empty string.
    std::string Opt(const std::string& name, const std::string& def = "") const {
        auto it = options.find(name);
        return it == options.end() ? def : it->second;
    }
};

// Options that consume the following argument; this list is kept in step with the second list
// passed to HelpOrUnknownOption in CmdUsers.
const std::vector<std::string> kValueOptions = {
    "--alias",         "--brightness", "--name",      "--cat-length", "--drive",
    "--archive-drive", "--data-drive", "--key-drive", "--path",       "--file-name",
    "--flag",          "--icon",       "--attr"};

// Any argument not starting with "--" is positional, including "-5" and a lone "-". Example:
// "add-user S 3 ROSSI --alias R --visually-impaired" gives positional {add-user, S, 3, ROSSI},
// options {--alias: R} and flags {--visually-impaired}.
std::optional<Args> Parse(const std::vector<std::string>& raw, std::string* error) {
    Args a;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string& s = raw[i];
        // rfind with position 0 is a prefix test.
        if (s.rfind("--", 0) != 0) {
            a.positional.push_back(s);
            continue;
        }
        bool takes_value = false;
        for (const auto& o : kValueOptions) takes_value = takes_value || o == s;
        if (!takes_value) {
            a.flags.push_back(s);
            continue;
        }
        // A value option given as the last argument is an error, and CmdUsers reports it through
        // Usage.
        if (i + 1 >= raw.size()) {
            *error = s + " needs a value";
            return std::nullopt;
        }
        if (s == "--attr") {
            // The next argument is taken verbatim, even if it starts with "--".
            a.attributes.push_back(raw[++i]);
        } else {
            // A repeated value option keeps its last value.
            a.options[s] = raw[++i];
        }
    }
    return a;
}

// An optional minus and at most nine characters, so the result fits an int without overflow:
// "999999999" is the largest value and "-99999999" the smallest. An empty string, a lone "-", a
// "+" or a space gives nullopt.
std::optional<int> Number(const std::string& s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    // The sign is applied after the digits have been accumulated.
    return s[0] == '-' ? -v : v;
}

// "X:\ROOT" is converted to the code page and mapped through the installation; an unmapped drive
// yields an empty path, which every caller treats as an error.
fs::path StoreFolder(const platform::Installation& inst, const std::string& store) {
    if (store.size() >= 2 && store[1] == ':') {
        return inst.HostPath(In(store)).value_or(fs::path());
    }
    return store;
}

// Returns null after writing a message in both failure cases, so callers only need to return 1.
std::unique_ptr<UserStore> OpenStore(const platform::Installation& inst, const std::string& arg) {
    fs::path folder = StoreFolder(inst, arg);
    if (folder.empty()) {
        std::cerr << "xfr760-admin users: " << arg << ": no such drive in the installation\n";
        return nullptr;
    }
    std::string error;
    auto store = UserStore::Open(folder, &error);
    if (!store) std::cerr << "xfr760-admin users: " << Out(error) << '\n';
    return store;
}

// One line of standard input, without echo when it is a terminal.
std::optional<std::string> ReadSecret(const char* prompt) {
    // Piped input is read without a prompt and without touching the terminal modes.
    bool tty = isatty(STDIN_FILENO) != 0;
    termios old{};
    if (tty) {
        std::cerr << prompt << std::flush;
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        // Only ECHO is cleared; canonical mode stays on, so getline still receives a whole line.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        // Echo is restored before the read result is checked, so end of input still leaves the
        // terminal echoing; the newline stands in for the Enter that was not echoed.
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::cerr << '\n';
    }
    if (!ok) return std::nullopt;
    // Drops a trailing CR, so a CRLF line does not carry '\r' into the secret.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Accepts exactly six ASCII digits: "012345" passes, while "12345" and " 12345" fail.
bool SixDigits(const std::string& code) {
    if (code.size() != 6) return false;
    for (char c : code) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// randombytes_uniform gives 0 to 999999 uniformly, and the value is zero-padded: 4217 becomes
// "004217". Eight bytes hold the six digits and the NUL.
std::string NewAccessCode() {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(randombytes_uniform(1000000)));
    return buf;
}

// The installation's access code: the one it has, or a new one.
std::optional<std::string> InstallationCode(const platform::Installation& inst, bool from_stdin) {
    // A code read from standard input is used only if it has exactly six digits.
    if (from_stdin) {
        auto code = ReadSecret("Access code (six digits): ");
        if (!code || !SixDigits(*code)) {
            std::cerr << "xfr760-admin users: the access code must be six digits\n";
            return std::nullopt;
        }
        return code;
    }
    // An access code already on file is reused, so recreating a store keeps the installation's
    // code; an empty result means there is none.
    std::string code = services::ReadAccessCode(inst);
    if (!code.empty()) return code;
    // libsodium is initialised here, on the only path that draws random bytes.
    if (sodium_init() < 0) return std::nullopt;
    return NewAccessCode();
}

// The steps run in order: resolve the folder, obtain the code, create the store, then record the
// code. If writing the code file fails, the store already exists and the command still returns 1.
int Create(const platform::Installation& inst, const Args& a) {
    fs::path folder = StoreFolder(inst, a.positional[1]);
    if (folder.empty()) return Usage("the store's drive is not mapped");
    auto code = InstallationCode(inst, a.Has("--access-code-stdin"));
    if (!code) return 1;
    std::string error;
    auto store = UserStore::Create(folder, *code, &error);
    if (!store) {
        std::cerr << "xfr760-admin users: " << Out(error) << '\n';
        return 1;
    }
    // The code file is written only when it does not already hold this code.
    if (services::ReadAccessCode(inst) != *code && !services::WriteAccessCode(inst, *code)) {
        std::cerr << "xfr760-admin users: cannot write " << services::AccessCodeFile(inst).string()
                  << '\n';
        return 1;
    }
    std::cout << "created " << (folder / services::kUserStoreFile).string()
              << "; the access code is kept in " << services::AccessCodeFile(inst).string() << '\n';
    return 0;
}

// Prints the store's last error converted to UTF-8 and returns 1; this follows every failed store
// call.
int Fail(UserStore& store) {
    std::cerr << "xfr760-admin users: " << Out(store.LastError()) << '\n';
    return 1;
}

// Takes exactly "add-user STORE NUMBER NAME". The alias defaults to NAME, and a --brightness that
// is not a number quietly becomes 0 through value_or.
int AddUser(UserStore& store, const Args& a) {
    if (a.positional.size() != 4) return Usage("add-user STORE NUMBER NAME");
    auto number = Number(a.positional[2]);
    if (!number) return Usage("the user number must be a number");
    StoredUser u;
    u.number = *number;
    u.name = In(a.positional[3]);
    u.alias = In(a.Opt("--alias", a.positional[3]));
    u.brightness = Number(a.Opt("--brightness", "0")).value_or(0);
    u.visually_impaired = a.Has("--visually-impaired");
    u.maximize_window = a.Has("--maximize-window");
    u.resize_window = a.Has("--resize-window");
    u.resize_grid = a.Has("--resize-grid");
    if (!store.AddUser(u)) return Fail(store);
    std::cout << "user " << u.number << " added\n";
    return 0;
}

// The user is looked up before the prompt, so no password is typed for an unknown number, and an
// empty line is refused.
int Passwd(UserStore& store, const Args& a) {
    if (a.positional.size() != 3) return Usage("passwd STORE NUMBER");
    auto number = Number(a.positional[2]);
    if (!number) return Usage("the user number must be a number");
    if (!store.UserByNumber(*number)) return Fail(store);
    auto password = ReadSecret("Password: ");
    if (!password || password->empty()) {
        std::cerr << "xfr760-admin users: no password read\n";
        return 1;
    }
    bool ok = store.SetPassword(*number, In(*password));
    // The password that was read is overwritten as soon as SetPassword returns, whether or not it
    // succeeded.
    sodium_memzero(password->data(), password->size());
    if (!ok) return Fail(store);
    std::cout << "password of user " << *number << " set\n";
    return 0;
}

// Prints one tab-separated line per user: number, name, alias, then "temporary:PROGRAM" for a
// temporary user, or else "password" or "no-password".
int ListUsers(UserStore& store) {
    for (const auto& u : store.Users()) {
        std::cout << u.number << '\t' << Out(u.name) << '\t' << Out(u.alias) << '\t'
                  << (u.temporary ? "temporary:" + Out(u.temp_program)
                                  : (u.has_password ? "password" : "no-password"))
                  << '\n';
    }
    return 0;
}

// Takes "add-program STORE CODE YEAR ID". The archive, data and key drives default to --drive,
// which itself defaults to empty, and an invalid --cat-length or --flag becomes 0.
int AddProgram(UserStore& store, const Args& a) {
    if (a.positional.size() != 5) return Usage("add-program STORE CODE YEAR ID");
    auto id = Number(a.positional[4]);
    if (!id) return Usage("the program Id must be a number");
    StoredProgram p;
    p.code = In(a.positional[2]);
    // A YEAR of "-" stands for an empty year; Parse keeps "-" as a positional argument because it
    // does not start with "--".
    p.year = In(a.positional[3] == "-" ? "" : a.positional[3]);
    p.id = *id;
    p.name = In(a.Opt("--name"));
    p.cat_length = Number(a.Opt("--cat-length", "0")).value_or(0);
    p.drive = In(a.Opt("--drive"));
    p.archive_drive = In(a.Opt("--archive-drive", a.Opt("--drive")));
    p.dati_drive = In(a.Opt("--data-drive", a.Opt("--drive")));
    p.key_drive = In(a.Opt("--key-drive", a.Opt("--drive")));
    p.complete_path = In(a.Opt("--path"));
    p.file_name = In(a.Opt("--file-name"));
    p.external = a.Has("--external");
    p.flag_program = Number(a.Opt("--flag", "0")).value_or(0);
    p.icon16 = In(a.Opt("--icon"));
    for (const auto& attr : a.attributes) {
        auto eq = attr.find('=');
        // The '=' must not come first: "A=" is accepted with an empty value, while "=x" and "A"
        // are refused. Names are upper-cased, so "a=1" followed by "A=2" leaves A=2.
        if (eq == std::string::npos || eq == 0) return Usage("--attr takes NAME=VALUE");
        p.attributes[platform::UpperCp1252(In(attr.substr(0, eq)))] = In(attr.substr(eq + 1));
    }
    if (!store.AddProgram(p)) return Fail(store);
    std::cout << "program " << Out(p.Key()) << " added\n";
    return 0;
}

// The labels CatLenght and DatiDrive are printed as spelled, and the attributes are appended as
// NAME=VALUE pairs.
int ListPrograms(UserStore& store) {
    for (const auto& p : store.Programs()) {
        std::cout << Out(p.Key()) << "\tId=" << p.id << "\tname=" << Out(p.name)
                  << "\tCatLenght=" << p.cat_length << "\tDrive=" << Out(p.drive)
                  << "\tArchiveDrive=" << Out(p.archive_drive)
                  << "\tDatiDrive=" << Out(p.dati_drive) << "\tKeyDrive=" << Out(p.key_drive)
                  << "\tCompletePath=" << Out(p.complete_path) << "\tFileName=" << Out(p.file_name)
                  << "\tExternal=" << (p.external ? 1 : 0) << "\tFlagProgram=" << p.flag_program
                  << "\tIcon16x16=" << Out(p.icon16);
        for (const auto& [k, v] : p.attributes) std::cout << '\t' << Out(k) << '=' << Out(v);
        std::cout << '\n';
    }
    return 0;
}

int Grant(UserStore& store, const Args& a) {
    if (a.positional.size() != 4) return Usage("grant STORE NUMBER PROGRAM-KEY");
    auto number = Number(a.positional[2]);
    if (!number) return Usage("the user number must be a number");
    if (!store.Grant(*number, In(a.positional[3]))) return Fail(store);
    // The confirmation echoes the key as typed, not its code-page form.
    std::cout << "user " << *number << " may run " << a.positional[3] << '\n';
    return 0;
}

// "temp" maps to user 0, which Rights prints back as "temp". Numbers must be greater than 0, so
// "0" is refused and temporary users can be named only as "temp"; a FOLDER of "*" is passed on as
// given.
int GrantFolder(UserStore& store, const Args& a) {
    if (a.positional.size() != 5) return Usage("grant-folder STORE NUMBER|temp CODE FOLDER");
    services::FolderRight r;
    if (a.positional[2] == "temp") {
        r.user = 0;
    } else if (auto n = Number(a.positional[2]); n && *n > 0) {
        r.user = *n;
    } else {
        return Usage("the user must be a number or \"temp\"");
    }
    r.program_code = In(a.positional[3]);
    r.folder = In(a.positional[4]);
    if (!store.GrantFolder(r)) return Fail(store);
    std::cout << "folder " << a.positional[4] << " of " << a.positional[3] << " granted\n";
    return 0;
}

int Rights(UserStore& store) {
    for (const auto& r : store.FolderRights()) {
        std::cout << (r.user == 0 ? std::string("temp") : std::to_string(r.user)) << '\t'
                  << Out(r.program_code) << '\t' << Out(r.folder) << '\n';
    }
    return 0;
}

// Prints "running" lines with the start time and "lock" lines with the time the lock was taken,
// each with host:pid and alive or stale as the store reports it.
int Running(UserStore& store) {
    for (const auto& e : store.Running()) {
        std::cout << "running\t" << Out(e.program) << '\t' << e.user << '\t' << Out(e.user_name)
                  << '\t' << e.process.host << ':' << e.process.pid << '\t' << e.started << '\t'
                  << (e.alive ? "alive" : "stale") << '\n';
    }
    for (const auto& l : store.Locks()) {
        std::cout << "lock\t" << Out(l.program) << '\t' << l.user << '\t' << Out(l.user_name)
                  << '\t' << l.process.host << ':' << l.process.pid << '\t' << l.taken << '\t'
                  << (l.alive ? "alive" : "stale") << '\n';
    }
    return 0;
}

// A failed clearing gives nullopt, which goes to Fail; otherwise the count removed of each kind is
// printed.
int ClearStale(UserStore& store) {
    auto c = store.ClearStale();
    if (!c) return Fail(store);
    std::cout << "cleared " << c->running << " running, " << c->temporary_users
              << " temporary users, " << c->locks << " locks\n";
    return 0;
}

// What a sample installation needs: the return program of this year and
// the previous one, the shared database (program 16) and one user enabled
// for the return program and every company folder.
int SetupSample(const platform::Installation& inst, const Args& a) {
    // Takes "setup-sample STORE DRIVE ROOT" with an optional "NUMBER NAME".
    if (a.positional.size() != 4 && a.positional.size() != 6) {
        return Usage("setup-sample STORE DRIVE ROOT [NUMBER NAME]");
    }
    // Only the first character of DRIVE is kept and ':' is appended, so "Q", "Q:" and "Q:\x" all
    // give "Q:", while an empty DRIVE gives ":".
    std::string drive = a.positional[2].substr(0, 1) + ":";
    std::string root = In(a.positional[3]);
    int number = 1;
    std::string name = "UTENTE";
    if (a.positional.size() == 6) {
        auto n = Number(a.positional[4]);
        if (!n) return Usage("the user number must be a number");
        number = *n;
        name = In(a.positional[5]);
    }
    fs::path folder = StoreFolder(inst, a.positional[1]);
    if (folder.empty()) return Usage("the store's drive is not mapped");
    std::unique_ptr<UserStore> store;
    std::error_code ec;
    // An existing store file is reused. With the error_code overload, a failing check reads as
    // false and leads to Create.
    if (fs::exists(folder / services::kUserStoreFile, ec)) {
        store = OpenStore(inst, a.positional[1]);
    } else {
        Args create;
        create.positional = {"create", a.positional[1]};
        // Create is called with synthetic Args that carry no flags, so the access code comes from
        // the file or is newly drawn. The store is reopened afterwards because Create does not
        // return its handle.
        if (int rc = Create(inst, create); rc != 0) return rc;
        store = OpenStore(inst, a.positional[1]);
    }
    if (!store) return 1;

    // Sets all four drives to DRIVE and leaves every other field at its default.
    auto program = [&](std::string code, std::string year, int32_t id, std::string name_text,
                       std::string path, int cat_length) {
        StoredProgram p;
        p.code = std::move(code);
        p.year = std::move(year);
        p.id = id;
        p.name = std::move(name_text);
        p.cat_length = cat_length;
        p.drive = p.archive_drive = p.dati_drive = p.key_drive = drive;
        p.complete_path = std::move(path);
        return p;
    };
    // Each path is built as "\ROOT\YEAR\760-YEAR", so a ROOT of "XFR" gives "\XFR\2020\760-2020";
    // QSTAB shares the QSBD folder.
    const std::vector<StoredProgram> programs = {
        program("760", "2020", 7602020, "Redditi SC/ENC 2020", "\\" + root + "\\2020\\760-2020", 3),
        program("760", "2019", 7602019, "Redditi SC/ENC 2019", "\\" + root + "\\2019\\760-2019", 3),
        program("QSBD", "", 16, "Database condiviso", "\\" + root + "\\QSBD", 0),
        program("QSTAB", "", 37, "Tabelle condivise", "\\" + root + "\\QSBD", 0),
    };
    for (const auto& p : programs) {
        if (!store->AddProgram(p)) return Fail(*store);
    }
    // The user is added only if missing, so an existing user's name and alias are kept.
    if (!store->UserByNumber(number)) {
        StoredUser u;
        u.number = number;
        u.name = name;
        u.alias = name;
        if (!store->AddUser(u)) return Fail(*store);
    }
    for (const char* key : {"7602020", "7602019"}) {
        if (!store->Grant(number, key)) return Fail(*store);
    }
    // The aggregates follow FolderRight's order (user, program code, folder): user number and the
    // temporary users (0) get every folder of code 760. Because of ||, the second grant is skipped
    // if the first fails.
    if (!store->GrantFolder({number, "760", "*"}) || !store->GrantFolder({0, "760", "*"})) {
        return Fail(*store);
    }
    std::cout << "sample programs 7602020, 7602019, QSBD and user " << number << " ready\n";
    return 0;
}

}  // namespace

// HelpOrUnknownOption receives every known option and those that take a value; a non-empty result
// ends the command. Then parsing requires a command and a STORE. Only create and setup-sample
// resolve the store themselves; every other command opens it first.
int CmdUsers(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(
            raw, "xfr760-admin users", kUsage,
            {"--access-code-stdin", "--visually-impaired", "--maximize-window", "--resize-window",
             "--resize-grid", "--external", "--alias", "--brightness", "--name", "--cat-length",
             "--drive", "--archive-drive", "--data-drive", "--key-drive", "--path", "--file-name",
             "--flag", "--icon", "--attr"},
            {"--alias", "--brightness", "--name", "--cat-length", "--drive", "--archive-drive",
             "--data-drive", "--key-drive", "--path", "--file-name", "--flag", "--icon",
             "--attr"})) {
        return *done;
    }
    std::string error;
    auto a = Parse(raw, &error);
    if (!a) return Usage(error);
    if (a->positional.size() < 2) return Usage("");
    const std::string& cmd = a->positional[0];
    platform::Installation inst = platform::Installation::FromEnvironment();
    if (cmd == "create")
        return a->positional.size() == 2 ? Create(inst, *a) : Usage("create STORE");
    if (cmd == "setup-sample") return SetupSample(inst, *a);

    auto store = OpenStore(inst, a->positional[1]);
    if (!store) return 1;
    if (cmd == "add-user") return AddUser(*store, *a);
    if (cmd == "passwd") return Passwd(*store, *a);
    if (cmd == "list-users") return ListUsers(*store);
    if (cmd == "add-program") return AddProgram(*store, *a);
    if (cmd == "list-programs") return ListPrograms(*store);
    if (cmd == "grant") return Grant(*store, *a);
    if (cmd == "grant-folder") return GrantFolder(*store, *a);
    if (cmd == "rights") return Rights(*store);
    if (cmd == "running") return Running(*store);
    if (cmd == "clear-stale") return ClearStale(*store);
    // Reached only after the store has opened, so an unusable STORE is reported before an unknown
    // command.
    return Usage("unknown command \"" + cmd + "\"");
}

}  // namespace xfr::tools
