// SPDX-License-Identifier: BSD-3-Clause
#include "standin_call.h"

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_array.h"

char error_id[256];
char error_message[1024];

namespace {

jmp_buf error_jump;
bool error_jump_armed = false;

} // namespace

// Called by the stand-in libmex's mexErrMsgIdAndTxt, which finds it in the
// host's export table.
extern "C" __declspec(dllexport) void ploven_standin_raise(const char *id,
                                                          const char *message)
{
    std::snprintf(error_id, sizeof error_id, "%s", id ? id : "");
    std::snprintf(error_message, sizeof error_message, "%s", message ? message : "");
    if (!error_jump_armed) {
        std::fprintf(stderr, "error outside a module call: %s: %s\n", error_id,
                     error_message);
        std::abort();
    }
    error_jump_armed = false;
    longjmp(error_jump, 1);
}

// Nothing with a destructor may live in this frame: the jump lands in it.
__attribute__((noinline)) bool call_module(mex_function fn, int nlhs, mxArray **plhs,
                                           int nrhs, const mxArray **prhs)
{
    if (_setjmp(error_jump, nullptr) != 0)
        return false;
    error_jump_armed = true;
    fn(nlhs, plhs, nrhs, prhs);
    error_jump_armed = false;
    return true;
}

const mxArray *field(const mxArray *s, const char *name)
{
    for (int k = 0; s->fields && k < s->nfields; ++k)
        if (std::strcmp(s->field_names[k], name) == 0)
            return s->fields[k];
    return nullptr;
}
