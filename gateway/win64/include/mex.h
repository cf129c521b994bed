// SPDX-License-Identifier: BSD-3-Clause
/* The MEX entry points the ploven gateway calls, for a Windows build without
 * a MATLAB installation. Written from the documented C signatures of the MEX
 * API, bound to MATLAB's 32-bit-size compatibility entry points: mwSize is a
 * 32-bit int, and the two calls whose signatures carry sizes go to their _700
 * variants, which libmx.dll exports beside the 64-bit ones. The import
 * libraries come from libmx.def and libmex.def beside this folder.
 */
#ifndef PLOVEN_WIN64_MEX_H
#define PLOVEN_WIN64_MEX_H

#include <stddef.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The stand-in host of the Wine tests defines these entry points itself. */
#ifndef PLOVEN_MEX_IMPORT
#define PLOVEN_MEX_IMPORT __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ploven_mx_array mxArray;
typedef int mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#define mxGetDimensions mxGetDimensions_700
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700

PLOVEN_MEX_IMPORT const mwSize *mxGetDimensions_700(const mxArray *pa);
PLOVEN_MEX_IMPORT mxArray *mxCreateDoubleMatrix_700(mwSize m, mwSize n,
                                                    mxComplexity flag);
PLOVEN_MEX_IMPORT double *mxGetPr(const mxArray *pa);
PLOVEN_MEX_IMPORT size_t mxGetNumberOfElements(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsDouble(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsComplex(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsSparse(const mxArray *pa);

/* Leaves the MEX call: the host takes over from inside it. */
PLOVEN_MEX_IMPORT __attribute__((noreturn)) void
mexErrMsgIdAndTxt(const char *id, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The module's single export. */
__declspec(dllexport) void mexFunction(int nlhs, mxArray *plhs[], int nrhs,
                                       const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
