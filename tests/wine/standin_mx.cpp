// SPDX-License-Identifier: BSD-3-Clause
// Stand-in libmx.dll: the libmx entry points ploven.mexw64 imports, over the
// minimal array of standin_array.h. Its export table is libmx.def itself, so
// a name the module expects and this file lacks fails the link here, plus
// one test entry point: ploven_standin_fail_allocation_after, which makes an
// mxCreate* fail as MATLAB's does when memory runs out, leaving the MEX call
// with MATLAB:nomem from inside it (standin_leave.h).
#define PLOVEN_MEX_IMPORT
#include "mex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string.h>

#include "standin_leave.h"

namespace {

// Arrays the next mxCreate* calls may still make before one fails; negative:
// no failure armed.
long long allocations_left = -1;

// Every exported mxCreate* asks this first, once per call.
void allocate_or_leave()
{
    if (allocations_left < 0) return;
    if (allocations_left-- > 0) return;
    allocations_left = -1;
    standin_leave("MATLAB:nomem", "Out of memory. (stand-in: mxCreate* failure armed)");
}

mxArray *new_array(int m, int n)
{
    if (m < 0 || n < 0) {
        std::fprintf(stderr, "stand-in libmx: negative size %d x %d\n", m, n);
        std::abort();
    }
    mxArray *a = static_cast<mxArray *>(std::calloc(1, sizeof(mxArray)));
    if (!a) std::abort();
    a->ndim = 2;
    a->dims[0] = m;
    a->dims[1] = n;
    a->numel = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    return a;
}

mxArray *new_double(int m, int n, mxComplexity flag)
{
    mxArray *a = new_array(m, n);
    a->is_double = true;
    a->is_complex = flag == mxCOMPLEX;
    if (a->numel > 0) {
        // Zero-filled, as the host promises and the solver relies on.
        a->pr = static_cast<double *>(std::calloc(a->numel, sizeof(double)));
        if (!a->pr) std::abort();
    }
    return a;
}

} // namespace

extern "C" {

// After `after` more arrays made by mxCreate* (0: the next one fails), the
// next mxCreate* leaves the call; a negative count disarms it.
__declspec(dllexport) void ploven_standin_fail_allocation_after(long long after)
{
    allocations_left = after;
}

mxArray *mxCreateDoubleMatrix_700(mwSize m, mwSize n, mxComplexity flag)
{
    allocate_or_leave();
    return new_double(m, n, flag);
}

mxArray *mxCreateDoubleScalar(double value)
{
    allocate_or_leave();
    mxArray *a = new_double(1, 1, mxREAL);
    a->pr[0] = value;
    return a;
}

mxArray *mxCreateLogicalScalar(mxLogical value)
{
    allocate_or_leave();
    mxArray *a = new_array(1, 1);
    a->is_logical = true;
    a->logical_value = value;
    return a;
}

mxArray *mxCreateStructMatrix_700(mwSize m, mwSize n, int nfields,
                                  const char **fieldnames)
{
    allocate_or_leave();
    mxArray *a = new_array(m, n);
    a->nfields = nfields;
    a->field_names = static_cast<char **>(std::calloc(nfields > 0 ? nfields : 1,
                                                      sizeof(char *)));
    a->fields = static_cast<mxArray **>(
        std::calloc(a->numel * nfields + 1, sizeof(mxArray *)));
    if (!a->field_names || !a->fields) std::abort();
    for (int k = 0; k < nfields; ++k) {
        a->field_names[k] = strdup(fieldnames[k]);
        if (!a->field_names[k]) std::abort();
    }
    return a;
}

// MATLAB's ignores a name that is not a field; a module that sets one has
// a fault this host should show.
void mxSetField_700(mxArray *pa, mwIndex index, const char *fieldname,
                    mxArray *value)
{
    for (int k = 0; k < pa->nfields; ++k) {
        if (std::strcmp(pa->field_names[k], fieldname) == 0 && index >= 0 &&
            static_cast<std::size_t>(index) < pa->numel) {
            pa->fields[static_cast<std::size_t>(index) * pa->nfields + k] = value;
            return;
        }
    }
    std::fprintf(stderr, "stand-in libmx: no field %s at %d\n", fieldname, index);
    std::abort();
}

mxArray *mxCreateNumericArray_700(mwSize ndim, const mwSize *dims,
                                  mxClassID classid, mxComplexity flag)
{
    if (classid != mxDOUBLE_CLASS || ndim < 1 || ndim > 3) {
        std::fprintf(stderr, "stand-in libmx: only double arrays of 1 to 3 "
                             "dimensions (got class %d, %d dimensions)\n",
                     static_cast<int>(classid), ndim);
        std::abort();
    }
    const int rows = dims[0], cols = ndim > 1 ? dims[1] : 1;
    const int pages = ndim > 2 ? dims[2] : 1;
    if (pages < 0) std::abort();
    allocate_or_leave();
    mxArray *a = new_double(rows, cols, flag);
    if (ndim == 3) {
        std::free(a->pr);
        a->pr = nullptr;
        a->ndim = 3;
        a->dims[2] = pages;
        a->numel *= static_cast<std::size_t>(pages);
        if (a->numel > 0) {
            a->pr = static_cast<double *>(std::calloc(a->numel, sizeof(double)));
            if (!a->pr) std::abort();
        }
    }
    return a;
}

mxArray *mxCreateCellMatrix_700(mwSize m, mwSize n)
{
    allocate_or_leave();
    mxArray *a = new_array(m, n);
    a->is_cell = true;
    a->cells = static_cast<mxArray **>(std::calloc(a->numel + 1, sizeof(mxArray *)));
    if (!a->cells) std::abort();
    return a;
}

mxArray *mxCreateString(const char *str)
{
    allocate_or_leave();
    const std::size_t n = std::strlen(str);
    mxArray *a = new_array(1, static_cast<int>(n));
    a->text = strdup(str);
    if (!a->text) std::abort();
    return a;
}

bool mxIsCell(const mxArray *pa) { return pa->is_cell; }

// MATLAB's reads past a cell's end; a module that does has a fault this host
// should show.
mxArray *mxGetCell_700(const mxArray *pa, mwIndex index)
{
    if (!pa->is_cell || index < 0 || static_cast<std::size_t>(index) >= pa->numel) {
        std::fprintf(stderr, "stand-in libmx: no cell element %d\n", index);
        std::abort();
    }
    return pa->cells[index];
}

void mxSetCell_700(mxArray *pa, mwIndex index, mxArray *value)
{
    if (!pa->is_cell || index < 0 || static_cast<std::size_t>(index) >= pa->numel) {
        std::fprintf(stderr, "stand-in libmx: no cell element %d\n", index);
        std::abort();
    }
    pa->cells[index] = value;
}

bool mxIsChar(const mxArray *pa) { return pa->text != nullptr; }

int mxGetString_700(const mxArray *pa, char *buf, mwSize buflen)
{
    if (!pa->text || buflen <= 0) return 1;
    const std::size_t n = std::strlen(pa->text);
    const std::size_t room = static_cast<std::size_t>(buflen) - 1;
    const std::size_t copy = n < room ? n : room;
    std::memcpy(buf, pa->text, copy);
    buf[copy] = '\0';
    return copy == n ? 0 : 1;
}

const mwSize *mxGetDimensions_700(const mxArray *pa) { return pa->dims; }
double *mxGetPr(const mxArray *pa) { return pa->pr; }
size_t mxGetNumberOfElements(const mxArray *pa) { return pa->numel; }
bool mxIsDouble(const mxArray *pa) { return pa->is_double; }
bool mxIsComplex(const mxArray *pa) { return pa->is_complex; }
bool mxIsSparse(const mxArray *pa) { return pa->is_sparse; }

}
