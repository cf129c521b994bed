// SPDX-License-Identifier: BSD-3-Clause
#include "gateway/host_stop.h"

#if defined(_WIN32)

#include <windows.h>

namespace {

typedef bool (*pending_fn)();
typedef bool (*set_pending_fn)(bool);

// The query is exported by MATLAB's libut.dll under its C name by some
// releases and only under its Visual C++ name by others.
FARPROC find(HMODULE ut, const char *c_name, const char *cxx_name) {
    FARPROC p = GetProcAddress(ut, c_name);
    return p ? p : GetProcAddress(ut, cxx_name);
}

struct host_interrupt {
    pending_fn pending = nullptr;
    set_pending_fn set_pending = nullptr;
};

// Looked up on every call rather than once: a host may load libut.dll after
// the module, and the lookup costs far less than any fit.
host_interrupt look_up() {
    host_interrupt h;
    HMODULE ut = GetModuleHandleA("libut.dll");
    if (!ut) return h;
    h.pending = reinterpret_cast<pending_fn>(reinterpret_cast<void *>(
        find(ut, "utIsInterruptPending", "?utIsInterruptPending@@YA_NXZ")));
    h.set_pending = reinterpret_cast<set_pending_fn>(reinterpret_cast<void *>(
        find(ut, "utSetInterruptPending", "?utSetInterruptPending@@YA_N_N@Z")));
    return h;
}

bool ask(void *context) {
    return reinterpret_cast<pending_fn>(context)();
}

}  // namespace

stop_query host_stop_query() {
    stop_query q;
    const host_interrupt h = look_up();
    if (h.pending) {
        q.requested = ask;
        q.context = reinterpret_cast<void *>(h.pending);
    }
    return q;
}

void host_stop_acknowledge() {
    const host_interrupt h = look_up();
    if (h.set_pending) h.set_pending(false);
}

bool host_stop_available() { return look_up().pending != nullptr; }

void host_flush_output() {}

#elif defined(PLOVEN_HOST_OCTAVE)

#include <csignal>

#include "mex.h"
#include "octave/quit.h"

namespace {

// The SIGINT handler raises the state from outside the fit's own flow of
// control: read it afresh every time.
volatile std::sig_atomic_t &interrupt_state() {
    return *const_cast<volatile std::sig_atomic_t *>(&octave_interrupt_state);
}

// A Ctrl-C the interpreter acted on during host_flush_output, which the
// fit's stop query must still see.
bool interrupted_in_output = false;

bool pending(void *) { return interrupted_in_output || interrupt_state() > 0; }

}  // namespace

stop_query host_stop_query() {
    stop_query q;
    q.requested = pending;
    return q;
}

// Left pending, the interrupt would be thrown again at the interpreter's next
// check, past the caller's catch, and the error raised for it would be lost.
// After an interrupt the interpreter threw and host_flush_output caught, its
// state says "being handled" (negative): the handling ends here.
void host_stop_acknowledge() {
    if (interrupted_in_output || interrupt_state() > 0) interrupt_state() = 0;
    interrupted_in_output = false;
}

bool host_stop_available() { return true; }

void host_flush_output() {
    try {
        mexEvalString("fflush(stdout);");
    } catch (const octave::interrupt_exception &) {
        interrupted_in_output = true;
    }
}

#else

stop_query host_stop_query() { return stop_query(); }
void host_stop_acknowledge() {}
bool host_stop_available() { return false; }
void host_flush_output() {}

#endif
