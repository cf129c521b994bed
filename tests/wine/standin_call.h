// SPDX-License-Identifier: BSD-3-Clause
// How the stand-in hosts call a module's mexFunction, as MATLAB does.
//
// Errors leave the module from inside the host's call (mexErrMsgIdAndTxt, an
// mxCreate* that cannot allocate) by one of two exits, chosen per run by the
// environment variable PLOVEN_STANDIN_EXIT:
//   longjmp (the default): a longjmp back into call_module. It restores
//       registers and nothing else: no frame of the module is unwound, which
//       is what a gateway that raises errors only where nothing needs
//       destroying must cope with. (A jump buffer with a frame would have
//       msvcrt unwind through the module's SEH frames instead.)
//   unwind: the stand-in DLL throws ploven_standin_exit, a C++ exception of
//       the host's own, and call_module catches it: the SEH unwinder runs the
//       personality routine of each of the module's frames, as when MATLAB
//       unwinds a module. A catch (...) of the module that swallows it, or a
//       noexcept frame it cannot pass, shows here.
// In both, a C++ exception of the module's own that escapes mexFunction is
// reported as the error standin:escaped, and a call that returns after the
// host raised an error as standin:swallowed.
#ifndef PLOVEN_TESTS_WINE_STANDIN_CALL_H
#define PLOVEN_TESTS_WINE_STANDIN_CALL_H

#include "mex.h"

typedef void (*mex_function)(int, mxArray *[], int, const mxArray *[]);

// The identifier and message of the last error a module raised.
extern char error_id[256];
extern char error_message[1024];

// True in the unwinding exit.
bool unwinding_exit();

// True when the call returned, false when it raised an error (then in
// error_id and error_message).
bool call_module(mex_function fn, int nlhs, mxArray **plhs, int nrhs,
                 const mxArray **prhs);

// Calls the module expecting an error: identifier id, a message holding
// part. Prints what came; true when it matched.
bool expect_error(mex_function fn, int nlhs, mxArray **plhs, int nrhs,
                  const mxArray **prhs, const char *name, const char *id,
                  const char *part);

// The next mxCreate* after `after` more (0: the very next) leaves the call
// with MATLAB:nomem; negative: disarmed. Arm it just before call_module.
void fail_allocation_after(long long after);

// Field `name` of a 1 x 1 struct, or null.
const mxArray *field(const mxArray *s, const char *name);

#endif
