// xfr760: the batch transfer program. Started by the suite with ten
// positional arguments; see README.md.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts(
            "usage: xfr760 PROGDRIVE ARCDRIVE INPUTDIR COMPANY SWITCH1 SWITCH2 PRINT TAXLINK USER MODE\n"
            "  the ten arguments the suite passes (see README.md)");
        return 0;
    }
    std::fputs("xfr760: the transfer run is not built yet\n", stderr);
    return 2;
}
