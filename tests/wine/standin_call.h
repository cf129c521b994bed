// SPDX-License-Identifier: BSD-3-Clause
// How the stand-in hosts call a module's mexFunction, as MATLAB does.
//
// Errors leave the module the way MATLAB's do, from inside
// mexErrMsgIdAndTxt, by a longjmp back into call_module. The jump restores
// registers and nothing else: no frame of the module is unwound, which is
// what a gateway that raises errors only where nothing needs destroying must
// cope with. (A jump buffer with a frame would have msvcrt unwind through the
// module's SEH frames instead, running its C++ cleanups under a foreign
// exception.)
#ifndef PLOVEN_TESTS_WINE_STANDIN_CALL_H
#define PLOVEN_TESTS_WINE_STANDIN_CALL_H

#include "mex.h"

typedef void (*mex_function)(int, mxArray *[], int, const mxArray *[]);

// The identifier and message of the last error a module raised.
extern char error_id[256];
extern char error_message[1024];

// True when the call returned, false when it raised an error (then in
// error_id and error_message).
bool call_module(mex_function fn, int nlhs, mxArray **plhs, int nrhs,
                 const mxArray **prhs);

// Field `name` of a 1 x 1 struct, or null.
const mxArray *field(const mxArray *s, const char *name);

#endif
