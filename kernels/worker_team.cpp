// SPDX-License-Identifier: BSD-3-Clause
#include "kernels/worker_team.h"

#include <system_error>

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
        quit_ = true;
    }
    start_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void worker_team::serve(unsigned member)
{
    unsigned long seen = 0;
    for (;;) {
        void (*job)(void *, unsigned) = nullptr;
        void *context = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&] { return quit_ || round_ != seen; });
            if (quit_)
                return;
            seen = round_;
            job = job_;
            context = context_;
        }
        std::exception_ptr failure;
        try {
            job(context, member);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure && !failure_)
            failure_ = failure;
        if (--busy_ == 0)
            finished_.notify_one();
    }
}

void worker_team::run(void (*job)(void *, unsigned), void *context)
{
    if (!threads_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        context_ = context;
        busy_ = static_cast<unsigned>(threads_.size());
        failure_ = nullptr;
        ++round_;
    }
    start_.notify_all();
    std::exception_ptr failure;
    try {
        job(context, 0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!threads_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return busy_ == 0; });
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
