// SPDX-License-Identifier: BSD-3-Clause
// Many regressions fitted in one call, each on its own, over a team of
// threads.
//
// Series k is fit_breaks on its own x, Y (and Z when p > 0) with its own
// options, and its result is that call's, bit for bit, whatever the number
// of threads: the series are taken in order by a shared counter, each
// result lands at its index, and nothing of one series reaches another.
// Only the times (seconds) differ from a call of its own.
//
// Threads. The series share the team: each of its workers fits one series
// at a time, and a series' full search gets the threads the team leaves
// spare (one each when there are at least as many series as threads). The
// threads a series records in its options are those the same call on its
// own records (its options' threads, or hardware_threads() for 0): no
// result depends on them, and a panel of one series reads as that call.
//
// The host. Workers never call the stop query or the progress function the
// caller gives: the calling thread alone asks the stop query, every
// poll_seconds, and raises a flag that every worker's fit reads as its
// stop query, so that a stop ends every fit at its next safe point; it
// also writes a progress line at most once a second (and one at the end):
// series done, failed, elapsed time and an estimate of the time left.
// A system that starts no thread leaves the calling thread to fit every
// series itself, asking the stop query as a single fit does.
#ifndef PLOVEN_PANELS_PANEL_FIT_H
#define PLOVEN_PANELS_PANEL_FIT_H

#include <cstddef>
#include <vector>

#include "breakfit/fit_breaks.h"
#include "kernels/stop.h"

// One series: the arguments of its fit_breaks call (Z null or p = 0: none).
// The options' stop query and progress function are not used: the panel's
// take their place.
struct panel_series {
    const double *x = nullptr;
    const double *Y = nullptr;
    const double *Z = nullptr;
    int M = 0, N = 0, p = 0;
    const break_fit_options *options = nullptr;
};

struct panel_options {
    unsigned threads = 0;      // of the team; 0: hardware_threads()
    stop_query stop;           // asked by the calling thread only
    void (*progress)(void *context, const char *line) = nullptr;
    void *progress_context = nullptr;
    double poll_seconds = 0.02;
};

struct panel_fit {
    std::vector<break_fit> fits;        // by series; default ones where a
                                        // stop came before the series ran
    std::vector<unsigned char> thrown;  // by series: its fit ended by an
                                        // exception (an allocation beyond
                                        // any size), its result is empty
    bool stopped = false;               // the stop query ended the panel
    std::size_t done = 0, failed = 0;   // series ended, and those not ok
    unsigned threads = 1;               // workers that fitted series
    double seconds = 0.0;
};

// A failed series: its fit's status is not ok, or it threw.
bool panel_series_failed(const panel_fit &panel, std::size_t k);

// Fits the K series. Throws std::bad_alloc only when the results' own room
// cannot be had; every failure of a series stays in its result.
panel_fit fit_panel(const panel_series *series, std::size_t K,
                    const panel_options &options);

#endif
