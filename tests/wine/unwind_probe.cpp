// SPDX-License-Identifier: BSD-3-Clause
// A module built like the toolbox's (-static, its own copy of the C++
// runtime, mexFunction its only export) that shows how the host leaves it:
// when the host's call leaves, objects with destructors are alive in two of
// its frames, inside a try that catches what a gateway may catch
// (std::exception). Each destructor that runs adds 1 to the first input's
// first element; the catch, if it ever matched, would add 100.
//
//   probe(count, how)   how 0: mexErrMsgIdAndTxt; 1: mxCreateDoubleMatrix,
//                        which the loader has armed to fail
//
// After the unwinding exit the loader expects 2 (the SEH unwinder ran this
// module's personality routine in both frames), after the longjmp exit 0.
#include "mex.h"

#include <exception>

namespace {

struct count_on_exit {
    double *count;
    ~count_on_exit() { *count += 1.0; }
};

__attribute__((noinline)) void leave_from_inner_frame(double *count, int how)
{
    count_on_exit inner{count};
    try {
        if (how == 0)
            mexErrMsgIdAndTxt("probe:leave", "the probe leaves from its inner frame");
        mxCreateDoubleMatrix(1, 1, mxREAL);
    } catch (const std::exception &) {
        *count += 100.0;
    }
}

}  // namespace

extern "C" void mexFunction(int, mxArray *[], int nrhs, const mxArray *prhs[])
{
    if (nrhs != 2) mexErrMsgIdAndTxt("probe:nargin", "expected count and how");
    double *count = mxGetPr(prhs[0]);
    count_on_exit outer{count};
    leave_from_inner_frame(count, static_cast<int>(mxGetPr(prhs[1])[0]));
}
