// Test program, never shipped: installs the program's crash handler and then fails on purpose in
// the way the first argument asks, after writing the id of the thread that will fail to the file
// named by the second argument.
//
//   crash_probe.exe main-fault|thread-fault|thread-throw|hung-writer|second-fault|secret-fault THREAD_ID_FILE
//
// hung-writer: a main-thread fault whose dump writer writes THREAD_ID_FILE.writer and then never
//   returns, with a deadline of kHungWriterDeadline: the handler must end the process anyway.
// second-fault: a thread faults; while its dump is being written (the writer waits until then)
//   another thread fails with kSecondCode. The second must wait: the process ends with the first
//   thread's code and its dump.
// secret-fault: names a key as the program does (SetCrashDumpSecret), puts it and a control text on
//   the failing thread's stack, then faults: the dump must hold the control text and not the key.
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

constexpr unsigned long kHungWriterDeadline = 2000;
// The modes that must leave a dump wait longer than the program does: under Wine a dump takes
// seconds, and on a busy machine it has taken longer than the program's 10 s, which left no dump.
// The deadline itself is what hung-writer tests.
constexpr unsigned long kDumpDeadline = 120000;
constexpr DWORD kSecondCode = 0xE0000042;

void Touch(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file != nullptr) std::fclose(file);
}

[[noreturn]] void HungWriter(void*, unsigned long) {
    Touch(std::string(threadIdFile) + ".writer");
    for (;;) Sleep(INFINITE);
}

HANDLE secondGo = nullptr;       // the writer -> the second thread: fail now
HANDLE secondFailed = nullptr;   // the second thread's failure has been raised

// Sees every exception before the unhandled-exception filter does: notes that the second thread's
// failure is under way.
LONG WINAPI NoteSecondFailure(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == kSecondCode) SetEvent(secondFailed);
    return EXCEPTION_CONTINUE_SEARCH;
}

void SecondThread() {
    WaitForSingleObject(secondGo, INFINITE);
    RaiseException(kSecondCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void WriterAfterSecondFailure(void* exception, unsigned long threadId) {
    SetEvent(secondGo);
    WaitForSingleObject(secondFailed, INFINITE);
    WriteCrashDump(exception, threadId);
}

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

// Kept in sync with crash_dump_test.py.
constexpr char kProbeSecret[] = "kbs_probe_secret_5e0f3a";
constexpr char kProbeControl[] = "kbs_probe_control_77d1b2";

// Where the texts below lie, so that the compiler keeps them.
const volatile void* volatile textsOnStack[4] = {};

// The key and a control text on this thread's stack, as single bytes and as UTF-16, then the
// fault: Fault's frame lies below this one, so the dump's copy of the stack holds all four.
void FaultWithTextsOnStack() {
    volatile char key[sizeof kProbeSecret];
    volatile wchar_t wideKey[sizeof kProbeSecret];
    volatile char control[sizeof kProbeControl];
    volatile wchar_t wideControl[sizeof kProbeControl];
    for (std::size_t i = 0; i < sizeof kProbeSecret; ++i) {
        key[i] = kProbeSecret[i];
        wideKey[i] = static_cast<wchar_t>(kProbeSecret[i]);
    }
    for (std::size_t i = 0; i < sizeof kProbeControl; ++i) {
        control[i] = kProbeControl[i];
        wideControl[i] = static_cast<wchar_t>(kProbeControl[i]);
    }
    const volatile void* volatile* seen = textsOnStack;
    seen[0] = key;
    seen[1] = wideKey;
    seen[2] = control;
    seen[3] = wideControl;
    Fault();
}

void Throw() {
    NoteThisThread();
    throw std::runtime_error("no one catches this");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    threadIdFile = argv[2];
    const std::string mode = argv[1];
    if (mode == "main-fault") {
        InstallCrashDumpHandler(nullptr, kDumpDeadline);
        Fault();
    } else if (mode == "thread-fault") {
        InstallCrashDumpHandler(nullptr, kDumpDeadline);
        std::thread(Fault).join();
    } else if (mode == "thread-throw") {
        InstallCrashDumpHandler(nullptr, kDumpDeadline);
        std::thread(Throw).join();
    } else if (mode == "secret-fault") {
        InstallCrashDumpHandler(nullptr, kDumpDeadline);
        SetCrashDumpSecret(kProbeSecret);
        FaultWithTextsOnStack();
    } else if (mode == "hung-writer") {
        InstallCrashDumpHandler(HungWriter, kHungWriterDeadline);
        Fault();
    } else if (mode == "second-fault") {
        secondGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        secondFailed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        AddVectoredExceptionHandler(1, NoteSecondFailure);
        InstallCrashDumpHandler(WriterAfterSecondFailure, kDumpDeadline);
        std::thread second(SecondThread);
        std::thread(Fault).join();
        second.join();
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
