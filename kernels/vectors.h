// SPDX-License-Identifier: BSD-3-Clause
// Indexed vector blocks and the fatal report.
//
// Every array of the solver comes from dvector/ivector and goes back through
// release_dvector/release_ivector. Byte counts are std::size_t so that no
// request can wrap into a small block that is then overrun.
//
// fatal_error writes the three-line report to stderr and ends the process
// with status 1. A host that must survive (the MEX module: ending the
// process would end the user's MATLAB session) keeps a fatal_takeover alive
// around the call; fatal_error then throws fatal_condition after the same
// report, and the block owners below release everything on the way out.
#ifndef PLOVEN_KERNELS_VECTORS_H
#define PLOVEN_KERNELS_VECTORS_H

#include <cstddef>

double *dvector(std::ptrdiff_t nl, std::ptrdiff_t nh);
int *ivector(std::ptrdiff_t nl, std::ptrdiff_t nh);
void release_dvector(double *v, std::ptrdiff_t nl, std::ptrdiff_t nh);
void release_ivector(int *v, std::ptrdiff_t nl, std::ptrdiff_t nh);

[[noreturn]] void fatal_error(const char *message);

// Thrown by fatal_error, after the report, while a fatal_takeover is alive.
// The message is copied so that it outlives whatever the thrower pointed at.
class fatal_condition {
public:
    explicit fatal_condition(const char *message) noexcept;
    const char *message() const noexcept { return text_; }

private:
    char text_[128];
};

// While at least one is alive on this thread, fatal_error throws instead of
// exiting. Scoped, so an early return or an exception cannot leave it set.
class fatal_takeover {
public:
    fatal_takeover() noexcept;
    ~fatal_takeover();
    fatal_takeover(const fatal_takeover &) = delete;
    fatal_takeover &operator=(const fatal_takeover &) = delete;
};

// Owner of one dvector(1, n) block: released on every path out of the scope,
// including a fatal_condition unwinding through it.
class dblock {
public:
    explicit dblock(std::size_t n);
    ~dblock() { release_dvector(p_, 1, n_); }
    dblock(const dblock &) = delete;
    dblock &operator=(const dblock &) = delete;
    double *get() const noexcept { return p_; }

private:
    std::ptrdiff_t n_;
    double *p_;
};

class iblock {
public:
    explicit iblock(std::size_t n);
    ~iblock() { release_ivector(p_, 1, n_); }
    iblock(const iblock &) = delete;
    iblock &operator=(const iblock &) = delete;
    int *get() const noexcept { return p_; }

private:
    std::ptrdiff_t n_;
    int *p_;
};

#endif
