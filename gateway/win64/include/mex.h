// SPDX-License-Identifier: BSD-3-Clause
/* The MEX entry points the ploven gateway calls, for a Windows build without
 * a MATLAB installation. Written from the documented C signatures of the MEX
 * API, bound to MATLAB's 32-bit-size compatibility entry points: mwSize and
 * mwIndex are 32-bit ints, and the calls whose signatures carry sizes or
 * indices go to their _700 variants, which libmx.dll exports beside the
 * 64-bit ones. The import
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
typedef int mwIndex;
typedef bool mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#define mxGetDimensions mxGetDimensions_700
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxCreateStructMatrix mxCreateStructMatrix_700
#define mxSetField mxSetField_700

PLOVEN_MEX_IMPORT const mwSize *mxGetDimensions_700(const mxArray *pa);
PLOVEN_MEX_IMPORT mxArray *mxCreateDoubleMatrix_700(mwSize m, mwSize n,
                                                    mxComplexity flag);
PLOVEN_MEX_IMPORT double *mxGetPr(const mxArray *pa);
PLOVEN_MEX_IMPORT size_t mxGetNumberOfElements(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsDouble(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsComplex(const mxArray *pa);
PLOVEN_MEX_IMPORT bool mxIsSparse(const mxArray *pa);

/* Scalars and a struct for a second output. mxSetField hands the value to
 * the struct, which owns it from then on. */
PLOVEN_MEX_IMPORT mxArray *mxCreateDoubleScalar(double value);
PLOVEN_MEX_IMPORT mxArray *mxCreateLogicalScalar(mxLogical value);
PLOVEN_MEX_IMPORT mxArray *mxCreateStructMatrix_700(mwSize m, mwSize n,
                                                    int nfields,
                                                    const char **fieldnames);
PLOVEN_MEX_IMPORT void mxSetField_700(mxArray *pa, mwIndex index,
                                      const char *fieldname, mxArray *value);

/* Text options and an N-D result, for plovenpath. */
typedef enum { mxUNKNOWN_CLASS = 0, mxDOUBLE_CLASS = 6 } mxClassID;
#define mxGetString mxGetString_700
#define mxCreateNumericArray mxCreateNumericArray_700
PLOVEN_MEX_IMPORT bool mxIsChar(const mxArray *pa);
/* Copies a char array into buf (at most buflen-1 chars and a NUL); 0 when
 * the whole text fitted. */
PLOVEN_MEX_IMPORT int mxGetString_700(const mxArray *pa, char *buf,
                                      mwSize buflen);
PLOVEN_MEX_IMPORT mxArray *mxCreateNumericArray_700(mwSize ndim,
                                                    const mwSize *dims,
                                                    mxClassID classid,
                                                    mxComplexity flag);

/* Cells and strings, for plovenfit's panels. mxSetCell hands the value to
 * the cell, which owns it from then on; mxGetCell gives null for an element
 * never set. */
#define mxGetCell mxGetCell_700
#define mxSetCell mxSetCell_700
#define mxCreateCellMatrix mxCreateCellMatrix_700
PLOVEN_MEX_IMPORT bool mxIsCell(const mxArray *pa);
PLOVEN_MEX_IMPORT mxArray *mxGetCell_700(const mxArray *pa, mwIndex index);
PLOVEN_MEX_IMPORT void mxSetCell_700(mxArray *pa, mwIndex index,
                                     mxArray *value);
PLOVEN_MEX_IMPORT mxArray *mxCreateCellMatrix_700(mwSize m, mwSize n);
PLOVEN_MEX_IMPORT mxArray *mxCreateString(const char *str);

/* Output to the command window, and a warning (which returns, unless the
 * user has turned the warning into an error). */
PLOVEN_MEX_IMPORT int mexPrintf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
PLOVEN_MEX_IMPORT void mexWarnMsgIdAndTxt(const char *id, const char *format,
                                          ...)
    __attribute__((format(printf, 2, 3)));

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
