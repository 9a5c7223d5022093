#include "tools/xbutil/status.hpp"

namespace xfr::tools {
namespace {

const char* Meaning(int16_t status) {
    switch (status) {
        case 0:
            return "success";
        case 1:
            return "invalid operation";
        case 2:
            return "I/O error";
        case 3:
            return "file not open";
        case 4:
            return "key value not found";
        case 5:
            return "duplicate key value";
        case 6:
            return "invalid key number";
        case 7:
            return "different key number";
        case 8:
            return "invalid positioning";
        case 9:
            return "end of file";
        case 10:
            return "modifiable key value error";
        case 11:
            return "invalid file name";
        case 12:
            return "file not found";
        case 18:
            return "disk full";
        case 20:
            return "record manager inactive";
        case 21:
            return "key buffer too short";
        case 22:
            return "data buffer length error";
        case 23:
            return "position block length";
        case 24:
            return "page size error";
        case 25:
            return "create I/O error";
        case 26:
            return "number of keys";
        case 27:
            return "invalid key position";
        case 28:
            return "invalid record length";
        case 29:
            return "invalid key length";
        case 30:
            return "not a record-manager file";
        case 36:
            return "transaction error";
        case 37:
            return "another transaction is active";
        case 38:
            return "transaction journal I/O error";
        case 39:
            return "End or Abort Transaction without Begin Transaction";
        case 41:
            return "operation not allowed inside a transaction";
        case 43:
            return "invalid record address";
        case 45:
            return "inconsistent key flags";
        case 46:
            return "access to file denied";
        case 48:
            return "invalid alternate collating sequence";
        case 49:
            return "extended key type error";
        case 59:
            return "file already exists";
        case 60:
            return "reject count reached";
        case 61:
            return "work space too small";
        case 62:
            return "incorrect descriptor";
        case 80:
            return "conflict";
        case 81:
            return "lock error";
        case 84:
            return "record in use";
        case 85:
            return "file in use";
        case 88:
            return "incompatible mode";
        case 93:
            return "incompatible lock type";
        default:
            return nullptr;
    }
}

}  // namespace

std::string DescribeStatus(int16_t status) {
    const char* meaning = Meaning(status);
    return "status " + std::to_string(status) + " (" + (meaning ? meaning : "unknown status") + ")";
}

}  // namespace xfr::tools
