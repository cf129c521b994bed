// SPDX-License-Identifier: BSD-3-Clause
// Checks of MEX inputs and outputs that every gateway shares, with the
// identifiers and messages of their errors.
//
// Each check returns the error identifier and writes its message (naming the
// input and what was expected) into a buffer of message_size chars, or
// returns nullptr when the check passes. Nothing here raises the host's
// error: the host leaves the MEX call from inside its error call, so a
// gateway raises only from mexFunction itself, where nothing with a
// destructor is alive.
//
// The same code builds for GNU Octave (64-bit mwSize) and for MATLAB on
// Windows (-compatibleArrayDims, 32-bit mwSize): every size the host hands
// out is widened to unsigned long long before it is compared.
#ifndef PLOVEN_GATEWAY_MEX_CHECKS_H
#define PLOVEN_GATEWAY_MEX_CHECKS_H

#include "mex.h"

#include <cstddef>

const std::size_t message_size = 256;

// The largest M or N: sizes of the core are 32-bit.
const unsigned long long max_dimension = 2147483647ULL;

unsigned long long element_count(const mxArray *a);

// ploven:notDouble unless a is a real, full double array.
const char *check_real_double(const mxArray *a, const char *name,
                              char *message);

// ploven:tooLarge when a's first two dimensions do not fit in 32 bits;
// otherwise *rows and *cols hold them. Further dimensions are not read.
const char *check_matrix_size(const mxArray *a, const char *name,
                              unsigned long long *rows,
                              unsigned long long *cols, char *message);

// ploven:shortInput when a has fewer than need elements. need_name, when not
// null, says where need comes from ("M", "M-1", "M*N").
const char *check_min_elements(const mxArray *a, const char *name,
                               unsigned long long need, const char *need_name,
                               char *message);

// ploven:nonFinite for a NaN or Inf among v[0 .. n-1] of vector input name.
const char *check_finite(const double *v, unsigned long long n,
                         const char *name, char *message);
// ploven:nonFinite for a NaN or Inf in the rows x cols matrix input name.
const char *check_finite_matrix(const double *v, unsigned long long rows,
                                unsigned long long cols, const char *name,
                                char *message);
// ploven:nonFinite for a NaN among v[0 .. n-1]; infinities are allowed.
const char *check_not_nan(const double *v, unsigned long long n,
                          const char *name, char *message);

// ploven:nonFiniteResult for a NaN or Inf in the rows x cols result name:
// finite inputs whose products overflow or underflow inside a fit.
const char *check_finite_result(const double *v, unsigned long long rows,
                                unsigned long long cols, const char *name,
                                char *message);

// The identifier of a fatal condition of the core, from its message:
// ploven:singularMatrix, ploven:lineSearch, ploven:outOfMemory.
const char *fatal_identifier(const char *message);

#endif
