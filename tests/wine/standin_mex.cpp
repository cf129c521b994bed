// SPDX-License-Identifier: BSD-3-Clause
// Stand-in libmex.dll: mexErrMsgIdAndTxt, which like MATLAB's leaves the MEX
// call (by the loader's exit, standin_leave.h); mexPrintf to standard output;
// mexWarnMsgIdAndTxt, which writes "Warning (ID): message" to standard error
// and returns. The host is the executable that loaded the module; it exports
// the function that takes the error over, so this library exports nothing
// beyond libmex.def.
#define PLOVEN_MEX_IMPORT
#include "mex.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "standin_leave.h"

extern "C" void mexErrMsgIdAndTxt(const char *id, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    standin_leave(id, message);
}

extern "C" int mexPrintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    return n;
}

extern "C" void mexWarnMsgIdAndTxt(const char *id, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fprintf(stderr, "Warning (%s): %s\n", id, message);
}
