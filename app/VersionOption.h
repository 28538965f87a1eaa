#pragma once
// --version of both programs. It is answered before anything else, so it needs no display, no
// client library and no settings files. QUORVEX_VERSION comes from the project's one version.

#include <cstdio>
#include <cstring>

inline bool AsksVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return true;
        }
    }
    return false;
}

// The exit status: 1 when standard output could not take the line.
inline int PrintVersion(const char* program) {
    const bool written = std::printf("%s %s\n", program, QUORVEX_VERSION) > 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}
