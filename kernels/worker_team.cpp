// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/worker_team.h"

#include <system_error>

namespace {

// Rounds of a job follow each other within microseconds: a member that has
// finished one waits this many polls for the next before it sleeps (waking
// a sleeping thread costs microseconds; polling much longer takes the
// processor from members still at work on a machine that shares its cores).
const int polls_before_sleep = 2000;

inline void relax_processor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

worker_team::worker_team(unsigned wanted)
{
    for (unsigned t = 1; t < wanted; ++t) {
        try {
            threads_.emplace_back(&worker_team::serve, this, t);
        } catch (const std::system_error &) {
            break;  // the system's limit: a smaller team gives the same results
        } catch (const std::bad_alloc &) {
            break;
        }
    }
}

worker_team::~worker_team()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_.store(true);
    }
    start_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void worker_team::serve(unsigned member)
{
    unsigned long seen = 0;
    for (;;) {
        for (int k = 0; k < polls_before_sleep && round_.load(std::memory_order_acquire) == seen &&
                        !quit_.load(std::memory_order_acquire);
             ++k)
            relax_processor();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return quit_.load() || round_.load() != seen; });
            if (quit_.load())
                return;
        }
        seen = round_.load(std::memory_order_acquire);
        std::exception_ptr failure;
        try {
            job_(context_, member);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_)
                failure_ = failure;
        }
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_.notify_one();
        }
    }
}

void worker_team::run(void (*job)(void *, unsigned), void *context)
{
    if (!threads_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        failure_ = nullptr;
        busy_.store(static_cast<unsigned>(threads_.size()), std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
    }
    start_.notify_all();
    std::exception_ptr failure;
    try {
        job(context, 0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!threads_.empty()) {
        for (int k = 0; k < polls_before_sleep && busy_.load(std::memory_order_acquire) != 0; ++k)
            relax_processor();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return busy_.load(std::memory_order_acquire) == 0; });
        if (!failure)
            failure = failure_;
    }
    if (failure)
        std::rethrow_exception(failure);
}

unsigned hardware_threads()
{
    const unsigned t = std::thread::hardware_concurrency();
    return t > 0 ? t : 1;
}
