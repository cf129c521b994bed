// SPDX-License-Identifier: BSD-3-Clause
#include "gateway/mex_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The class is tested first, then complexity, then sparsity, so an array that fails several tests
// is reported for the first one only. Each phrase is worded to complete "got one that is ..." in
// check_real_double.
const char *not_double_reason(const mxArray *a) {
    if (!mxIsDouble(a)) return "not of class double";
    if (mxIsComplex(a)) return "complex";
    if (mxIsSparse(a)) return "sparse";
    return nullptr;
}

// Index of the first element of v[0 .. n-1] that is NaN (or, when
// reject_inf, infinite), or n when there is none.
unsigned long long first_bad(const double *v, unsigned long long n,
                             bool reject_inf) {
    // With n == 0 nothing is read and the result is 0, which equals n, so callers take an empty
    // range as a pass.
    for (unsigned long long i = 0; i < n; ++i) {
        if (std::isnan(v[i]) || (reject_inf && std::isinf(v[i]))) return i;
    }
    return n;
}

// Meant for an element that first_bad stopped at: if it is not NaN it must be infinite. The sign
// is dropped, so -Inf is also reported as "Inf".
const char *bad_kind(double v) { return std::isnan(v) ? "NaN" : "Inf"; }

}  // namespace

// Counts over all dimensions, so a 6 x 2 x 0 array gives 0 although its first two dimensions
// multiply to 12.
unsigned long long element_count(const mxArray *a) {
    return static_cast<unsigned long long>(mxGetNumberOfElements(a));
}

const char *check_real_double(const mxArray *a, const char *name,
                              char *message) {
    const char *reason = not_double_reason(a);
    if (!reason) return nullptr;
    std::snprintf(message, message_size,
                  "%s must be a real, full double array (got one that is %s)",
                  name, reason);
    return "ploven:notDouble";
}

const char *check_matrix_size(const mxArray *a, const char *name,
                              unsigned long long *rows,
                              unsigned long long *cols, char *message) {
    const mwSize *dims = mxGetDimensions(a);
    const unsigned long long r = static_cast<unsigned long long>(dims[0]);
    const unsigned long long c = static_cast<unsigned long long>(dims[1]);
    // The limit also keeps later arithmetic exact: two sizes of at most 2^31 - 1 have a product
    // below 2^62, so rows * cols cannot wrap, and each size fits an int.
    if (r > max_dimension || c > max_dimension) {
        std::snprintf(message, message_size,
                      "%s must have at most %llu rows and %llu columns "
                      "(got %llu x %llu)",
                      name, max_dimension, max_dimension, r, c);
        return "ploven:tooLarge";
    }
    *rows = r;
    *cols = c;
    // The sizes are stored only on this path; after a failure the caller's variables keep their
    // old values.
    return nullptr;
}

const char *check_min_elements(const mxArray *a, const char *name,
                               unsigned long long need, const char *need_name,
                               char *message) {
    const unsigned long long have = element_count(a);
    // Surplus elements are accepted, and need == 0 passes even for an empty array, as for the
    // weights when M is 1.
    if (have >= need) return nullptr;
    if (need_name) {
        std::snprintf(message, message_size,
                      "%s must have at least %s = %llu elements (got %llu)",
                      name, need_name, need, have);
    } else {
        std::snprintf(message, message_size,
                      "%s must have at least %llu element%s (got %llu)", name,
                      need, need == 1 ? "" : "s", have);
    }
    return "ploven:shortInput";
}

const char *check_finite(const double *v, unsigned long long n,
                         const char *name, char *message) {
    // The scan trusts n, so the element count must have been checked before. The index found is
    // 0-based and the message 1-based: a NaN in v[2] of x is reported as x(3).
    const unsigned long long at = first_bad(v, n, true);
    if (at == n) return nullptr;
    std::snprintf(message, message_size, "%s must be finite (%s(%llu) is %s)",
                  name, name, at + 1, bad_kind(v[at]));
    return "ploven:nonFinite";
}

const char *check_finite_matrix(const double *v, unsigned long long rows,
                                unsigned long long cols, const char *name,
                                char *message) {
    const unsigned long long n = rows * cols;
    const unsigned long long at = first_bad(v, n, true);
    // Returning here also guards the division below: with rows == 0, n is 0 and the scan finds
    // nothing.
    if (at == n) return nullptr;
    // Storage is column-major, so the remainder gives the row and the quotient the column: with
    // rows = 3, at = 7 is reported as (2,3).
    std::snprintf(message, message_size,
                  "%s must be finite (%s(%llu,%llu) is %s)", name, name,
                  at % rows + 1, at / rows + 1, bad_kind(v[at]));
    return "ploven:nonFinite";
}

const char *check_not_nan(const double *v, unsigned long long n,
                          const char *name, char *message) {
    // Passing false lets infinities of either sign through.
    const unsigned long long at = first_bad(v, n, false);
    if (at == n) return nullptr;
    std::snprintf(message, message_size,
                  "%s must not be NaN (%s(%llu) is NaN)", name, name, at + 1);
    return "ploven:nonFinite";
}

const char *check_finite_result(const double *v, unsigned long long rows,
                                unsigned long long cols, const char *name,
                                char *message) {
    const unsigned long long n = rows * cols;
    const unsigned long long at = first_bad(v, n, true);
    if (at == n) return nullptr;
    std::snprintf(message, message_size,
                  "the fit overflowed or underflowed: %s(%llu,%llu) is %s; "
                  "rescale x and Y (for example to values near 1)",
                  name, at % rows + 1, at / rows + 1, bad_kind(v[at]));
    return "ploven:nonFiniteResult";
}

// The match is on the message text, so rewording a message at its source silently turns its
// identifier into ploven:fatal.
const char *fatal_identifier(const char *message) {
    if (std::strcmp(message, "gaussj: Singular Matrix") == 0)
        return "ploven:singularMatrix";
    if (std::strcmp(message, "Too many iterations in brent") == 0)
        return "ploven:lineSearch";
    // Only the 18 characters of "allocation failure" are compared, so any ending is accepted, such
    // as the "in the fit" that guarded_fit writes.
    if (std::strncmp(message, "allocation failure", 18) == 0)
        return "ploven:outOfMemory";
    return "ploven:fatal";
}
