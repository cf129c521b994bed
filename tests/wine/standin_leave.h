// SPDX-License-Identifier: BSD-3-Clause
// How a stand-in DLL leaves the module's call, as MATLAB's do from inside
// mexErrMsgIdAndTxt or an mxCreate* that cannot allocate: the loader records
// the error and either jumps back into its call (the longjmp exit: no frame of
// the module is unwound) or returns, and then this throws the host's own
// exception from the DLL that calls it (the unwinding exit: the SEH unwinder
// runs the personality routine of every frame of the module, with the
// module's own copy of the C++ runtime).
#ifndef PLOVEN_TESTS_WINE_STANDIN_LEAVE_H
#define PLOVEN_TESTS_WINE_STANDIN_LEAVE_H

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "standin_array.h"

[[noreturn]] inline void standin_leave(const char *id, const char *message)
{
    FARPROC hook = GetProcAddress(GetModuleHandleW(nullptr), PLOVEN_STANDIN_RAISE);
    if (!hook) {
        // No host to return to: MATLAB would never come back here either.
        std::fprintf(stderr, "stand-in: unhandled error %s: %s\n", id, message);
        std::abort();
    }
    reinterpret_cast<standin_raise_fn>(reinterpret_cast<void *>(hook))(id, message);
    throw ploven_standin_exit{0};
}

#endif
