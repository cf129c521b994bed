// SPDX-License-Identifier: BSD-3-Clause
// The array type of the stand-in host: just what the module's entry points
// expose (double arrays, logical scalars, struct arrays, cells, char rows). The loader builds its inputs through the exported calls and then
// sets the flags below directly to make arrays the module must refuse.
#ifndef PLOVEN_TESTS_WINE_STANDIN_ARRAY_H
#define PLOVEN_TESTS_WINE_STANDIN_ARRAY_H

#include <cstddef>

struct ploven_mx_array {
    bool is_double;
    bool is_complex;
    bool is_sparse;
    bool is_logical;      // a logical scalar: its value in logical_value
    bool logical_value;
    int ndim;             // 2, or 3 for an M x N x L array
    int dims[3];          // what mxGetDimensions_700 hands out
    char *text;           // a char array: its characters, NUL-terminated
    std::size_t numel;
    double *pr;           // null for an empty array, as MATLAB's mxGetPr
    // A struct array: field k of element i is fields[i * nfields + k].
    int nfields;
    char **field_names;
    ploven_mx_array **fields;
    // A cell array: element i in cells[i], null until set.
    bool is_cell;
    ploven_mx_array **cells;
};

// Exported by the loader executable: a stand-in call that leaves the module
// (mexErrMsgIdAndTxt, an mxCreate* that cannot allocate) hands the error to
// it. In the longjmp exit it does not return; in the unwinding exit it
// returns, and the stand-in DLL then throws ploven_standin_exit
// (standin_leave.h).
extern "C" typedef void (*standin_raise_fn)(const char *id, const char *message);
#define PLOVEN_STANDIN_RAISE "ploven_standin_raise"

// What the unwinding exit throws through the module's frames, caught by the
// loader around mexFunction. A type of the host's own, derived from nothing:
// no catch clause of a module matches it, short of catch (...). Named (not in
// an anonymous namespace), so that the copies of its type_info in the
// separately linked runtimes of the DLL that throws and the loader that
// catches compare equal by name.
struct ploven_standin_exit {
    int unused;
};

#endif
