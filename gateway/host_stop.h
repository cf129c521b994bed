// SPDX-License-Identifier: BSD-3-Clause
// The host's Ctrl-C, as a stop query for the core.
//
// GNU Octave: the interpreter's own pending-interrupt state, which its
// SIGINT handler raises. MATLAB on Windows: the host's interrupt query, looked
// up at run time in the already loaded libut.dll, so that the module's import
// table names nothing beyond libmx and libmex and the module still loads (and
// fits, without interrupt support) in a host that lacks the query. Any other
// host: a query that never stops.
//
// Every gateway that runs a long computation asks for one query per call and
// hands it to the core; after a computation ended because the query said
// stop, it calls host_stop_acknowledge before raising ploven:interrupted, so
// that the one Ctrl-C is reported once, as that error, and a try/catch of the
// caller sees it like any other error.
#ifndef PLOVEN_GATEWAY_HOST_STOP_H
#define PLOVEN_GATEWAY_HOST_STOP_H

#include "kernels/stop.h"

stop_query host_stop_query();

// Clears the host's pending interrupt, where the host lets a module do so.
void host_stop_acknowledge();

// True when this host has an interrupt query at all (false: fits cannot be
// interrupted here).
bool host_stop_available();

// Makes the lines printed so far (mexPrintf) appear now, for progress lines
// printed from inside the core. Never leaves the call: Octave, which buffers
// the output, acts on a Ctrl-C that arrives while it evaluates the flush by
// throwing out of the evaluation, which here would cross the core's frames
// and could meet a catch of theirs. That Ctrl-C is kept pending for this
// host's stop query instead, so the fit ends as any interrupted fit does.
// Other hosts print at once: nothing to do.
void host_flush_output();

#endif
