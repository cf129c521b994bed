// SPDX-License-Identifier: BSD-3-Clause
// Stand-in libmex.dll: mexErrMsgIdAndTxt, which like MATLAB's leaves the MEX
// call; mexPrintf to standard output; mexWarnMsgIdAndTxt, which writes
// "Warning (ID): message" to standard error and returns. The host is the executable that loaded the module; it exports the
// function that takes the error over, so this library exports nothing
// beyond libmex.def.
#define PLOVEN_MEX_IMPORT
#include "mex.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "standin_array.h"

extern "C" void mexErrMsgIdAndTxt(const char *id, const char *format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);

    FARPROC hook = GetProcAddress(GetModuleHandleW(nullptr), PLOVEN_STANDIN_RAISE);
    if (hook) reinterpret_cast<standin_raise_fn>(reinterpret_cast<void *>(hook))(id, message);
    // No host to return to: MATLAB would never come back here either.
    std::fprintf(stderr, "stand-in libmex: unhandled error %s: %s\n", id, message);
    std::abort();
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
