// SPDX-License-Identifier: BSD-3-Clause
// A fixed team of threads that runs one job at a time on all of its members.
//
// Member 0 is the calling thread, so a team of one starts no thread at all.
// A job is a plain function of the member's index; it must not call the
// host (a MATLAB or Octave API is not thread-safe): the caller asks its stop
// query between jobs. A thread the system refuses to start makes the team
// smaller, never the run fail; an exception thrown by a member's job is
// rethrown by run() once every member has finished.
#ifndef PLOVEN_KERNELS_WORKER_TEAM_H
#define PLOVEN_KERNELS_WORKER_TEAM_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class worker_team {
public:
    explicit worker_team(unsigned wanted);
    ~worker_team();
    worker_team(const worker_team &) = delete;
    worker_team &operator=(const worker_team &) = delete;

    unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }

    // job(context, member) for member = 0 .. size()-1; returns when all are done.
    void run(void (*job)(void *context, unsigned member), void *context);

private:
    void serve(unsigned member);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_, finished_;
    // Set under the mutex before round_ moves on; read after it has.
    void (*job_)(void *, unsigned) = nullptr;
    void *context_ = nullptr;
    std::exception_ptr failure_;
    std::atomic<unsigned long> round_{0};
    std::atomic<unsigned> busy_{0};
    std::atomic<bool> quit_{false};
};

// The threads the machine offers (at least 1).
unsigned hardware_threads();

#endif
