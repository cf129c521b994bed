// SPDX-License-Identifier: BSD-3-Clause
// Stand-in libmx.dll: the libmx entry points ploven.mexw64 imports, over the
// minimal array of standin_array.h. Its export table is libmx.def itself, so
// a name the module expects and this file lacks fails the link here.
#define PLOVEN_MEX_IMPORT
#include "mex.h"

#include <cstdio>
#include <cstdlib>

#include "standin_array.h"

extern "C" {

mxArray *mxCreateDoubleMatrix_700(mwSize m, mwSize n, mxComplexity flag)
{
    if (m < 0 || n < 0) {
        std::fprintf(stderr, "stand-in libmx: negative size %d x %d\n", m, n);
        std::abort();
    }
    mxArray *a = static_cast<mxArray *>(std::calloc(1, sizeof(mxArray)));
    if (!a) std::abort();
    a->is_double = true;
    a->is_complex = flag == mxCOMPLEX;
    a->dims[0] = m;
    a->dims[1] = n;
    a->numel = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    if (a->numel > 0) {
        // Zero-filled, as the host promises and the solver relies on.
        a->pr = static_cast<double *>(std::calloc(a->numel, sizeof(double)));
        if (!a->pr) std::abort();
    }
    return a;
}

const mwSize *mxGetDimensions_700(const mxArray *pa) { return pa->dims; }
double *mxGetPr(const mxArray *pa) { return pa->pr; }
size_t mxGetNumberOfElements(const mxArray *pa) { return pa->numel; }
bool mxIsDouble(const mxArray *pa) { return pa->is_double; }
bool mxIsComplex(const mxArray *pa) { return pa->is_complex; }
bool mxIsSparse(const mxArray *pa) { return pa->is_sparse; }

}
