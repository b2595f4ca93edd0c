// Test program, never shipped: installs the program's crash handler and then fails on purpose in
// the way the first argument asks, after writing the id of the thread that will fail to the file
// named by the second argument.
//
//   crash_probe.exe main-fault|thread-fault|thread-throw THREAD_ID_FILE
//
// If the program goes on after the failure (the handler swallowed it), it writes "survived" to
// THREAD_ID_FILE.survived and returns 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "diag/crash_dump.h"

namespace {

const char* threadIdFile = nullptr;

void NoteThisThread() {
    FILE* file = std::fopen(threadIdFile, "w");
    if (file == nullptr) std::exit(90);
    std::fprintf(file, "%lu\n", GetCurrentThreadId());
    std::fclose(file);
}

void Fault() {
    NoteThisThread();
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // access violation
}

void Throw() {
    NoteThisThread();
    throw std::runtime_error("no one catches this");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    threadIdFile = argv[2];
    InstallCrashDumpHandler();
    if (std::strcmp(argv[1], "main-fault") == 0) {
        Fault();
    } else if (std::strcmp(argv[1], "thread-fault") == 0) {
        std::thread(Fault).join();
    } else if (std::strcmp(argv[1], "thread-throw") == 0) {
        std::thread(Throw).join();
    } else {
        return 2;
    }
    // Not reached when the handler lets the failure end the program.
    FILE* survived = std::fopen((std::string(threadIdFile) + ".survived").c_str(), "w");
    if (survived != nullptr) {
        std::fputs("survived\n", survived);
        std::fclose(survived);
    }
    return 0;
}
