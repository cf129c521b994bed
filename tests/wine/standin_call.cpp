// SPDX-License-Identifier: BSD-3-Clause
#include "standin_call.h"

#include <windows.h>
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_array.h"

// These keep the last error and are not cleared by a call that succeeds, so read them only after
// call_module returned false. Longer texts are cut to fit.
char error_id[256];
char error_message[1024];

namespace {

// unset lasts until the first exit_of_this_run, which settles the exit for the rest of the
// process.
enum class exit_kind { unset, jump, unwind };
exit_kind chosen = exit_kind::unset;

// Valid only while the call_module that filled it is still running; in_call guards against a jump
// into a frame that is gone.
jmp_buf error_jump;
bool in_call = false;       // a module's call is running
bool error_raised = false;  // the host took an error over during it

// Reads the environment once and keeps the answer. An unset or empty variable means longjmp; an
// unknown value ends the program with status 2 rather than testing the wrong exit.
exit_kind exit_of_this_run()
{
    if (chosen != exit_kind::unset) return chosen;
    const char *v = std::getenv("PLOVEN_STANDIN_EXIT");
    if (!v || !*v || std::strcmp(v, "longjmp") == 0) {
        chosen = exit_kind::jump;
    } else if (std::strcmp(v, "unwind") == 0) {
        chosen = exit_kind::unwind;
    } else {
        std::fprintf(stderr, "PLOVEN_STANDIN_EXIT=%s: expected longjmp or unwind\n", v);
        std::exit(2);
    }
    std::printf("stand-in host: errors leave the module by %s\n",
                chosen == exit_kind::unwind ? "unwinding its frames (C++ exception)"
                                            : "longjmp");
    return chosen;
}

void set_error(const char *id, const char *message)
{
    std::snprintf(error_id, sizeof error_id, "%s", id);
    std::snprintf(error_message, sizeof error_message, "%s", message);
}

// The call itself, and what may come out of it besides the host's exit. The
// longjmp exit skips this frame: it holds nothing with a destructor.
__attribute__((noinline)) bool call_catching(mex_function fn, int nlhs, mxArray **plhs,
                                             int nrhs, const mxArray **prhs)
{
    try {
        fn(nlhs, plhs, nrhs, prhs);
    } catch (const ploven_standin_exit &) {
        // Nothing to record here: ploven_standin_raise filled error_id and error_message before
        // the throw.
        return false;
    } catch (...) {
        set_error("standin:escaped", "a C++ exception of the module escaped mexFunction");
        return false;
    }
    // A normal return although the host raised an error means that the module caught the host's
    // exception and carried on.
    if (error_raised) {
        // The message quotes error_id, so it must be written before the next statement overwrites
        // the identifier.
        std::snprintf(error_message, sizeof error_message,
                      "the module returned after the host raised %s", error_id);
        std::snprintf(error_id, sizeof error_id, "standin:swallowed");
        return false;
    }
    return true;
}

} // namespace

// Called by the stand-in DLLs when they leave the call (standin_leave.h),
// found in the host's export table.
extern "C" __declspec(dllexport) void ploven_standin_raise(const char *id,
                                                          const char *message)
{
    set_error(id ? id : "", message ? message : "");
    // Without a running call there is no frame to jump to and no handler to catch a throw, so the
    // program stops here.
    if (!in_call) {
        std::fprintf(stderr, "error outside a module call: %s: %s\n", error_id,
                     error_message);
        std::abort();
    }
    // Set before leaving, so that call_catching can tell a swallowed error from a clean return.
    error_raised = true;
    if (exit_of_this_run() == exit_kind::jump) longjmp(error_jump, 1);
    // The unwinding exit: the caller throws.
}

bool unwinding_exit() { return exit_of_this_run() == exit_kind::unwind; }

// Nothing with a destructor may live in this frame: the jump lands in it.
__attribute__((noinline)) bool call_module(mex_function fn, int nlhs, mxArray **plhs,
                                           int nrhs, const mxArray **prhs)
{
    // Settles the exit before the module runs, so that a bad setting ends the program here and not
    // in the middle of a raise.
    exit_of_this_run();
    error_raised = false;
    in_call = true;
    // Gives 0 when called directly and 1 when ploven_standin_raise jumps back. The jump bypasses
    // the reset after call_catching, so in_call has to be cleared on this path as well.
    if (_setjmp(error_jump, nullptr) != 0) {
        in_call = false;
        return false;
    }
    const bool returned = call_catching(fn, nlhs, plhs, nrhs, prhs);
    in_call = false;
    return returned;
}

// Only finds a libmx.dll that is already in the process; it does not load one. A missing export
// aborts, since the allocation checks would otherwise run without any failure.
void fail_allocation_after(long long after)
{
    typedef void (*arm_fn)(long long);
    FARPROC p = GetProcAddress(GetModuleHandleA("libmx.dll"),
                               "ploven_standin_fail_allocation_after");
    if (!p) {
        std::fprintf(stderr, "libmx.dll: the stand-in allocation failure is missing\n");
        std::abort();
    }
    reinterpret_cast<arm_fn>(reinterpret_cast<void *>(p))(after);
}

// Looks only at element 0. An array without fields gives null, just like an unknown name.
const mxArray *field(const mxArray *s, const char *name)
{
    for (int k = 0; s->fields && k < s->nfields; ++k)
        if (std::strcmp(s->field_names[k], name) == 0)
            return s->fields[k];
    return nullptr;
}

bool expect_error(mex_function fn, int nlhs, mxArray **plhs, int nrhs,
                  const mxArray **prhs, const char *name, const char *id,
                  const char *part)
{
    if (call_module(fn, nlhs, plhs, nrhs, prhs)) {
        std::printf("%s: returned without an error\n", name);
        return false;
    }
    std::printf("%s: error %s: %s\n", name, error_id, error_message);
    // The identifier must match exactly, the message only contain part.
    const bool ok = std::strcmp(error_id, id) == 0 && std::strstr(error_message, part) != nullptr;
    if (!ok)
        std::printf("%s: expected %s with \"%s\"\n", name, id, part);
    return ok;
}
