// SPDX-License-Identifier: BSD-3-Clause
// A stand-in MATLAB for plovenpath.mexw64 under Wine: loads the module, fits
// the default path of a small seeded problem and checks every fit against
// the optimality conditions computed here, checks the row output against the
// full one; then bad calls that must end in their errors, paths stopped by
// the host's interrupt query (the stand-in libut.dll, loaded after the first
// path) before and inside the path, and calls in which each array the module
// makes in turn cannot be allocated; after each of them a path call that
// must give the first path's B bit for bit.
//
//   plovenpath_host MODULE
//
// Modules are called as MATLAB calls them, errors included (standin_call.h).
#include "mex.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "standin_array.h"
#include "standin_call.h"

namespace {

// Starts as a 1 x strlen(s) double array, so dims and numel already fit the characters, then swaps
// the data for a strdup copy. The flags have to change along with the buffer: pr is null once
// is_double is false.
mxArray *text(const char *s)
{
    mxArray *a = mxCreateDoubleMatrix(1, static_cast<int>(std::strlen(s)), mxREAL);
    std::free(a->pr);
    a->pr = nullptr;
    a->is_double = false;
    a->text = strdup(s);
    return a;
}

// A change of level and slope at a third and two thirds of the series.
struct problem {
    int M = 240, N = 2;
    std::vector<double> y, X;
};

// Every run gets the same data: the seed is fixed and the draws come in a fixed order, z first and
// then the noise of each row. An extra draw or a swapped pair changes the whole series after it.
problem make_problem()
{
    problem p;
    p.y.resize(p.M);
    p.X.resize(static_cast<std::size_t>(p.M) * p.N);
    unsigned long long s = 12345;
    auto uniform = [&s]() {
        // Unsigned arithmetic wraps modulo 2^64, which is the modulus of this linear congruential
        // generator.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, as many as a double holds exactly. Dividing by 2^53
        // gives [0, 1), so the result lies in [-0.5, 0.5), z in [-1, 1) and the noise in [-0.1,
        // 0.1).
        return static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
    };
    for (int m = 0; m < p.M; ++m) {
        const double z = 2.0 * uniform();
        p.X[m] = 1.0;
        p.X[m + p.M] = z;
        // With M = 240 the level steps at m = 80 and at m = 160, while the slope changes at m =
        // 160 only.
        const double level = m < 80 ? 1.0 : m < 160 ? 3.0 : 2.0;
        const double slope = m < 160 ? 0.5 : -1.0;
        p.y[m] = level + slope * z + 0.2 * uniform();
    }
    return p;
}

// Largest violation of the optimality conditions of B (M x N) relative to
// lambda times the largest weight.
double kkt_violation(const problem &p, const double *B, double lambda)
{
    const int M = p.M, N = p.N;
    // level is the running sum of B's rows: row 0 holds the starting coefficients and each later
    // row the change that sets in there. r takes the residuals and c the correlation of X with
    // them.
    std::vector<double> level(N, 0.0), r(M), c(N, 0.0);
    for (int m = 0; m < M; ++m) {
        double fit = 0.0;
        for (int k = 0; k < N; ++k) {
            level[k] += B[m + M * k];
            fit += p.X[m + M * k] * level[k];
        }
        r[m] = p.y[m] - fit;
    }
    double worst = 0.0, largest = 0.0;
    // Row j of B acts on all observations from j on, so its gradient is the sum of X times r over
    // rows j to M - 1. Going backwards builds that sum in one pass, but needs every residual to be
    // final first.
    for (int j = M - 1; j >= 0; --j) {
        double cn = 0.0, bn = 0.0;
        for (int k = 0; k < N; ++k) {
            c[k] += p.X[j + M * k] * r[j];
            cn += c[k] * c[k];
            bn += B[j + M * k] * B[j + M * k];
        }
        cn = std::sqrt(cn);
        bn = std::sqrt(bn);
        // The starting coefficients carry no penalty, so their gradient itself has to vanish.
        // Leaving here also keeps j = 0 out of the weight below, which would divide by zero.
        if (j == 0) {
            worst = std::fmax(worst, cn);
            continue;
        }
        // The weight is smallest mid-series and largest at the ends: for M = 240 it is about 0.129
        // at j = 120 and about 1.002 at j = 1 and j = 239.
        const double w = std::sqrt(static_cast<double>(M) / (static_cast<double>(j) * (M - j)));
        largest = std::fmax(largest, lambda * w);
        const double F = lambda * w;
        // A row without a change only needs a gradient no longer than F. A shorter one gives a
        // negative number, which fmax drops because worst starts at 0. The test is for exact
        // zeros: a row of tiny values counts as a change.
        if (bn == 0.0) {
            worst = std::fmax(worst, cn - F);
        } else {
            double e = 0.0;
            for (int k = 0; k < N; ++k) {
                // Where there is a change, the gradient must equal F times the unit vector along
                // the jump, in direction as well as length.
                const double d = c[k] - F * B[j + M * k] / bn;
                e += d * d;
            }
            worst = std::fmax(worst, std::sqrt(e));
        }
    }
    return worst / largest;
}

// Besides checking, this fills first_B, the reference for every later same_path. It stays empty
// when the call or the checks of B's shape and info's fields fail.
bool check_path(mex_function fn, const problem &p, std::vector<double> &first_B)
{
    mxArray *y = mxCreateDoubleMatrix(p.M, 1, mxREAL);
    mxArray *X = mxCreateDoubleMatrix(p.M, p.N, mxREAL);
    std::memcpy(y->pr, p.y.data(), p.y.size() * sizeof(double));
    std::memcpy(X->pr, p.X.data(), p.X.size() * sizeof(double));

    const mxArray *full_in[2] = {y, X};
    mxArray *out[2] = {nullptr, nullptr};
    if (!call_module(fn, 2, out, 2, full_in)) {
        std::printf("default path: error %s: %s\n", error_id, error_message);
        return false;
    }
    const mxArray *B = out[0], *info = out[1];
    // The order matters: dims[2] is only looked at once ndim is known to be 3.
    if (!B || B->ndim != 3 || B->dims[0] != p.M || B->dims[1] != p.N || B->dims[2] != 50 || !info) {
        std::printf("default path: B is not %d x %d x 50 or info is missing\n", p.M, p.N);
        return false;
    }
    const mxArray *lambda = field(info, "lambda"), *certified = field(info, "certified");
    const mxArray *gap = field(info, "relative_gap"), *changes = field(info, "changes");
    if (!lambda || !certified || !gap || !changes || lambda->numel != 50) {
        std::printf("default path: info lacks lambda, certified, relative_gap or changes\n");
        return false;
    }
    bool ok = true;
    double worst_kkt = 0.0, worst_gap = 0.0;
    // One fit takes M * N = 480 doubles, column by column, so fit l starts at l * 480 and the 50
    // fits fill 24000.
    const std::size_t slice = static_cast<std::size_t>(p.M) * p.N;
    first_B.assign(B->pr, B->pr + slice * 50);
    for (int l = 0; l < 50; ++l) {
        const double v = kkt_violation(p, B->pr + l * slice, lambda->pr[l]);
        worst_kkt = std::fmax(worst_kkt, v);
        worst_gap = std::fmax(worst_gap, gap->pr[l]);
        // The gap and KKT tests are negated comparisons so that a NaN there counts as a failure; a
        // plain "greater than" would let it through.
        if (certified->pr[l] != 1.0 || !(gap->pr[l] <= 1e-10) || !(v < 1e-8)) {
            std::printf("fit %d: certified %g, relative gap %g, KKT %g\n", l + 1,
                        certified->pr[l], gap->pr[l], v);
            ok = false;
        }
    }
    std::printf("default path: 50 fits, %g to %g changes, largest gap %.3g, largest KKT %.3g\n",
                changes->pr[0], changes->pr[49], worst_gap, worst_kkt);

    // The same path as rows, to the last bit.
    const mxArray *rows_in[4] = {y, X, text("Output"), text("rows")};
    mxArray *rows_out[1] = {nullptr};
    if (!call_module(fn, 1, rows_out, 4, rows_in)) {
        std::printf("rows: error %s: %s\n", error_id, error_message);
        return false;
    }
    const mxArray *R = rows_out[0];
    const mxArray *start = field(R, "start"), *fit = field(R, "fit"), *row = field(R, "row"),
                  *jump = field(R, "jump");
    if (!start || !fit || !row || !jump) {
        std::printf("rows: fields missing\n");
        return false;
    }
    std::vector<double> rebuilt(slice * 50, 0.0);
    const std::size_t K = fit->numel;
    // start is 50 x N, one row per fit, and supplies row 0 of each slice. Everything else stays at
    // the zeros rebuilt was made with.
    for (int l = 0; l < 50; ++l)
        for (int k = 0; k < p.N; ++k) rebuilt[l * slice + p.M * k] = start->pr[l + 50 * k];
    // Each entry e is one change, with fit and row counted from 1. Fit 2, row 81, k = 1 lands at 1
    // * 480 + 80 + 240 = 800. jump is K x N, hence the stride K.
    for (std::size_t e = 0; e < K; ++e) {
        const std::size_t l = static_cast<std::size_t>(fit->pr[e]) - 1;
        const std::size_t r = static_cast<std::size_t>(row->pr[e]) - 1;
        for (int k = 0; k < p.N; ++k) rebuilt[l * slice + r + p.M * k] = jump->pr[e + K * k];
    }
    // Comparing bytes is stricter than ==: a -0.0 in B would differ from the 0.0 that rebuilt
    // holds wherever there is no change.
    if (std::memcmp(rebuilt.data(), B->pr, rebuilt.size() * sizeof(double)) != 0) {
        std::printf("rows: differ from the full B\n");
        ok = false;
    } else {
        std::printf("rows: %zu changes over the path, identical to the full B\n", K);
    }
    return ok;
}

// The copy length comes from v, not from the array, so v must hold exactly M * cols values. Each
// call makes a new array, which lets run_error_case spoil one without touching later calls.
mxArray *input(const problem &p, const std::vector<double> &v, int cols)
{
    mxArray *a = mxCreateDoubleMatrix(p.M, cols, mxREAL);
    std::memcpy(a->pr, v.data(), v.size() * sizeof(double));
    return a;
}

// The default path again, [B, info]; true when B is the first path's to the
// last bit.
bool same_path(mex_function fn, const problem &p, const std::vector<double> &first_B,
               const char *after)
{
    const mxArray *in[2] = {input(p, p.y, 1), input(p, p.X, p.N)};
    mxArray *out[2] = {nullptr, nullptr};
    if (!call_module(fn, 2, out, 2, in)) {
        std::printf("path after %s: error %s: %s\n", after, error_id, error_message);
        return false;
    }
    // The element count is compared before memcmp, which would otherwise read past the shorter
    // array. Of info, only its presence is checked.
    const bool same = out[0] && out[0]->numel == first_B.size() && out[1] &&
                      std::memcmp(out[0]->pr, first_B.data(),
                                  first_B.size() * sizeof(double)) == 0;
    std::printf("path after %s: %s\n", after,
                same ? "B identical to the first path's" : "B DIFFERS from the first path's");
    return same;
}

// Each value is one departure from a good call; run_error_case applies it.
enum class spoil { one_input, three_outputs, complex_X, short_y, nan_in_y, unknown_option,
                   negative_lambda };

struct error_case {
    const char *name;
    spoil what;
    const char *id;
    const char *message_part; // must appear in the message
};

// An empty message part matches any message, so those rows check the identifier alone. Positions
// in messages count from 1: y(5) is the NaN put into y[4].
const error_case error_cases[] = {
    {"one input", spoil::one_input, "ploven:nargin", ""},
    {"three outputs", spoil::three_outputs, "ploven:nargout", ""},
    {"complex X", spoil::complex_X, "ploven:notDouble", "X"},
    {"y one short", spoil::short_y, "ploven:sizeMismatch", "y"},
    {"NaN in y", spoil::nan_in_y, "ploven:nonFinite", "y(5)"},
    {"unknown option", spoil::unknown_option, "ploven:badOption", "'Lambada'"},
    {"negative Lambda", spoil::negative_lambda, "ploven:badValue", "Lambda"},
};

bool run_error_case(mex_function fn, const problem &p, const error_case &c)
{
    std::vector<double> y = p.y;
    if (c.what == spoil::nan_in_y) y[4] = std::nan("");
    mxArray *Y = input(p, y, 1), *X = input(p, p.X, p.N);
    if (c.what == spoil::complex_X) X->is_complex = true;
    // Lowers numel and dims[0] together, from 240 to 239, so the array stays consistent in itself
    // and only disagrees with X. The buffer keeps its size.
    if (c.what == spoil::short_y) Y->dims[0] = static_cast<int>(--Y->numel);
    const double minus_one = -1.0;
    mxArray *lambda = mxCreateDoubleMatrix(1, 1, mxREAL);
    lambda->pr[0] = minus_one;
    // All four slots are filled for every case, but the module sees only the first nrhs of them.
    // The option pair therefore matters only in the two cases that pass 4.
    const mxArray *in[4] = {Y, X, text("Lambada"), Y};
    if (c.what == spoil::negative_lambda) {
        in[2] = text("Lambda");
        in[3] = lambda;
    }
    const int nrhs = c.what == spoil::one_input ? 1
                     : c.what == spoil::unknown_option || c.what == spoil::negative_lambda ? 4
                                                                                             : 2;
    const int nlhs = c.what == spoil::three_outputs ? 3 : 1;
    mxArray *out[3] = {nullptr, nullptr, nullptr};
    return expect_error(fn, nlhs, out, nrhs, in, c.name, c.id, c.message_part);
}

typedef void (*arm_fn)(long long after);
typedef bool (*pending_fn)();
typedef long long (*queries_fn)();

// Gives null when the library did not load or lacks the export, so the caller can test all its
// pointers at once. F is not checked against the export: the typedefs above have to match it.
template <class F>
F from_ut(HMODULE ut, const char *name)
{
    FARPROC q = ut ? GetProcAddress(ut, name) : nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void *>(q));
}

// Ctrl-C pending before the path and halfway through its queries.
bool check_interrupts(mex_function fn, const problem &p, const std::vector<double> &first_B)
{
    // main runs this check last and nothing unloads the library, so the path calls of the other
    // checks come before this load and all those from here on after it.
    HMODULE ut = LoadLibraryA("libut.dll");
    const arm_fn arm = from_ut<arm_fn>(ut, "ploven_standin_interrupt_after");
    const pending_fn pending = from_ut<pending_fn>(ut, "utIsInterruptPending");
    const queries_fn queries = from_ut<queries_fn>(ut, "ploven_standin_interrupt_queries");
    if (!arm || !pending || !queries) {
        std::printf("libut.dll: the stand-in interrupt query is missing\n");
        return false;
    }
    // With the query present and never pending, the path is the same.
    arm(-1);
    bool ok = same_path(fn, p, first_B, "loading the interrupt query");
    const long long asked = queries();
    std::printf("the path asks the interrupt query %lld times\n", asked);
    // 0 makes the interrupt pending from the first query. The second value is rounded down, so 301
    // queries would give 150; with fewer than 2 queries both rounds are the same.
    for (long long after : {0LL, asked / 2}) {
        arm(after);
        const mxArray *in[2] = {input(p, p.y, 1), input(p, p.X, p.N)};
        mxArray *out[2] = {nullptr, nullptr};
        const bool returned = call_module(fn, 2, out, 2, in);
        const bool interrupted = !returned && std::strcmp(error_id, "ploven:interrupted") == 0;
        std::printf("interrupt after %lld queries: %s\n", after, returned ? "returned" : error_id);
        // The right identifier is not enough: an interrupt still pending after the call would mean
        // that the module left it standing.
        if (!interrupted || pending()) {
            std::printf("expected ploven:interrupted and a cleared interrupt\n");
            ok = false;
        }
        // Disarm before the comparison path, which must run to its end.
        arm(-1);
        ok = same_path(fn, p, first_B, "the interrupt") && ok;
    }
    return ok;
}

// Each array of [B, info], full and as rows, in turn cannot be allocated:
// the host's MATLAB:nomem ends the call, and the next path is still right.
bool check_allocation_failures(mex_function fn, const problem &p,
                               const std::vector<double> &first_B)
{
    bool ok = true;
    // B and info's struct with its 12 fields; the rows' struct with its 5.
    const struct {
        const char *form;
        long long arrays;
    } forms[] = {{"full", 14}, {"rows", 19}};
    for (const auto &f : forms) {
        long long n = 0;
        // n is the number of arrays that still succeed. The first call that returns ends the loop,
        // so n is then the number of arrays made: with 14, the calls for n = 0 to 13 fail and n =
        // 14 returns. The bound of 64 ends the loop if no call ever returns.
        for (; n < 64; ++n) {
            // The inputs come from mxCreateDoubleMatrix too, so they are made before arming;
            // otherwise they would use up the countdown.
            const mxArray *in[4] = {input(p, p.y, 1), input(p, p.X, p.N), text("Output"),
                                    text(f.form)};
            mxArray *out[2] = {nullptr, nullptr};
            fail_allocation_after(n);
            const bool returned = call_module(fn, 2, out, 4, in);
            // Disarm at once, whatever the outcome. A countdown left over would hit the inputs
            // same_path creates, outside any module call, and ploven_standin_raise aborts the
            // program there.
            fail_allocation_after(-1);
            if (returned) break;
            if (std::strcmp(error_id, "MATLAB:nomem") != 0) {
                std::printf("%s, allocation %lld fails: %s: %s (expected MATLAB:nomem)\n",
                            f.form, n + 1, error_id, error_message);
                ok = false;
            }
            ok = same_path(fn, p, first_B, "a failed allocation") && ok;
        }
        std::printf("%s: [B, info] makes %lld arrays; each failing ended the call with "
                    "MATLAB:nomem\n", f.form, n);
        // The full form makes B, the info struct and its 12 fields, 1 + 1 + 12 = 14. Rows replace
        // B by a struct with 5 fields, 6 + 13 = 19. A field added to either output changes these
        // numbers.
        if (n != f.arrays) {
            std::printf("expected %lld arrays\n", f.arrays);
            ok = false;
        }
    }
    return ok;
}

} // namespace

// Exits with 0 when all checks pass, 1 when a check or loading the module fails, and 2 on wrong
// usage.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: plovenpath_host MODULE\n");
        return 2;
    }
    // The flag makes Windows look for the module's own DLLs starting in the module's directory
    // instead of the host's.
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        std::fprintf(stderr, "%s: LoadLibrary failed, error %lu\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    FARPROC entry = GetProcAddress(module, "mexFunction");
    if (!entry) {
        std::fprintf(stderr, "%s: no mexFunction export\n", argv[1]);
        return 1;
    }
    mex_function fn = reinterpret_cast<mex_function>(reinterpret_cast<void *>(entry));
    const problem p = make_problem();
    std::vector<double> first_B;
    // Has to come first, since it sets first_B. A failure does not stop the run: the later checks
    // still report.
    bool ok = check_path(fn, p, first_B);
    for (const error_case &c : error_cases) {
        // The call stands left of && so that it runs even after an earlier failure; with ok first,
        // the remaining cases would be skipped.
        ok = run_error_case(fn, p, c) && ok;
        ok = same_path(fn, p, first_B, c.name) && ok;
    }
    ok = check_allocation_failures(fn, p, first_B) && ok;
    ok = check_interrupts(fn, p, first_B) && ok;
    std::printf("%s\n", ok ? "plovenpath.mexw64: all checks passed" : "plovenpath.mexw64: FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
