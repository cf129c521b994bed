// SPDX-License-Identifier: BSD-3-Clause
// The host's stop request (Ctrl-C), asked by every long computation of the
// core at safe points: between sweeps and blocks of the sweep solver, between
// Newton steps and scans of the working-set solver.
//
// The core knows no host: a gateway supplies a function and its context.
// Asking never changes a result; a computation that is told to stop releases
// what it holds and says so to its caller, which raises the host's error.
#ifndef PLOVEN_KERNELS_STOP_H
#define PLOVEN_KERNELS_STOP_H

struct stop_query {
    bool (*requested)(void *context) = nullptr;
    void *context = nullptr;

    bool operator()() const { return requested != nullptr && requested(context); }
};

#endif
