// Stands in for xdg-open under Wine (test only): the tests put it first on PATH under that name,
// so that a page Wine's browser hand-off would open is only written down, one line per call, to
// the file named by TOLVANE_OPENER_LOG. Nothing reaches a browser or the network.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* path = std::getenv("TOLVANE_OPENER_LOG");
    if (!path)
        return 1;
    FILE* log = std::fopen(path, "a");
    if (!log)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(log, i == 1 ? "%s" : " %s", argv[i]);
    std::fputc('\n', log);
    std::fclose(log);
    return 0;
}
