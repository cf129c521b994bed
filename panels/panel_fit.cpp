// SPDX-License-Identifier: BSD-3-Clause
#include "panels/panel_fit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "kernels/worker_team.h"

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t0)
{
    return std::chrono::duration<double>(steady::now() - t0).count();
}

// Adapter with the signature a stop_query wants, so a worker's fit polls the panel's own flag.
// Relaxed order is enough because the flag publishes no other data.
bool flag_raised(void *context)
{
    return static_cast<const std::atomic<bool> *>(context)->load(std::memory_order_relaxed);
}

// State shared by the calling thread and the workers of one fit_panel call. It lives on that
// call's stack, which is sound because worker_team::run returns only once every member has
// finished.
struct panel_run {
    const panel_series *series;
    std::size_t K;
    const panel_options *options;
    panel_fit *result;
    unsigned inner_threads;
    unsigned hardware;  // asked once: the system call is not free
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned> working{0};  // workers not yet out of their loop
    std::mutex mutex;
    std::condition_variable all_out;
    steady::time_point t0;
};

// Series k with the panel's stop query; the options it records are those
// of the call on its own.
void fit_series(panel_run &run, std::size_t k, stop_query stop, unsigned inner)
{
    const panel_series &s = run.series[k];
    // Each index is handed out once, so workers write to different elements of fits and thrown and
    // need no lock.
    break_fit &fit = run.result->fits[k];
    try {
        break_fit_options o = *s.options;
        // The fit runs with inner threads but records what a call of its own would: with options
        // of 0 threads on a machine offering 8, it records 8 even when inner is 2.
        const unsigned recorded = o.threads == 0 ? run.hardware : o.threads;
        o.threads = inner;
        o.stop = stop;
        o.progress = nullptr;
        o.progress_context = nullptr;
        fit = s.p > 0 && s.Z ? fit_breaks(s.x, s.Y, s.Z, s.M, s.N, s.p, o)
                             : fit_breaks(s.x, s.Y, s.M, s.N, o);
        // Zero until the fit resolved its options: so on its own too.
        if (fit.options.threads != 0)
            fit.options.threads = recorded;
    } catch (const std::exception &) {
        // Drops whatever the failed fit left. The tests of thrown below make the series count as
        // done and failed, whatever status a default break_fit carries.
        fit = break_fit();
        run.result->thrown[k] = 1;
    }
    if (fit.status == break_fit_status::stopped && !run.result->thrown[k])
        return;  // not done: the panel is being stopped
    if (run.result->thrown[k] || fit.status != break_fit_status::ok)
        run.failed.fetch_add(1, std::memory_order_relaxed);
    run.done.fetch_add(1, std::memory_order_relaxed);
}

void report(panel_run &run)
{
    const panel_options &o = *run.options;
    if (!o.progress)
        return;
    const std::size_t done = run.done.load(), failed = run.failed.load();
    const double elapsed = seconds_since(run.t0);
    char line[160];
    // The estimate divides by done, so zero needs the short form. With 10 of 40 series done in 5
    // s, it gives 5 / 10 * 30 = 15 s left.
    if (done == 0 || done == run.K)
        std::snprintf(line, sizeof line, "series %zu of %zu done, %zu failed, %.1f s", done,
                      run.K, failed, elapsed);
    else
        std::snprintf(line, sizeof line,
                      "series %zu of %zu done, %zu failed, %.1f s, about %.0f s left", done,
                      run.K, failed, elapsed,
                      elapsed / static_cast<double>(done) * static_cast<double>(run.K - done));
    o.progress(o.progress_context, line);
}

void work(panel_run &run)
{
    stop_query stop;
    stop.requested = flag_raised;
    stop.context = &run.stop;
    for (;;) {
        if (run.stop.load(std::memory_order_relaxed))
            break;
        // Each worker that runs out of series overshoots once: 10 series and 4 workers leave next
        // at 14. Hence the test against K before the index is used.
        const std::size_t k = run.next.fetch_add(1);
        if (k >= run.K)
            break;
        fit_series(run, k, stop, run.inner_threads);
    }
    // The count drops under the mutex so that watch cannot test it, miss the notification and then
    // sleep out a whole poll.
    std::lock_guard<std::mutex> lock(run.mutex);
    if (run.working.fetch_sub(1) == 1)
        run.all_out.notify_all();
}

// The calling thread: the host's stop query and the progress lines, until
// every worker is out of its loop.
void watch(panel_run &run)
{
    const panel_options &o = *run.options;
    // The floor of 1 ms keeps a zero or negative poll_seconds from turning the wait into a busy
    // loop.
    const auto poll = std::chrono::duration_cast<steady::duration>(
        std::chrono::duration<double>(std::max(o.poll_seconds, 1e-3)));
    steady::time_point last = run.t0;
    std::unique_lock<std::mutex> lock(run.mutex);
    while (run.working.load() != 0) {
        run.all_out.wait_for(lock, poll, [&run] { return run.working.load() == 0; });
        if (run.working.load() == 0)
            break;
        // The host's functions may be slow; with the mutex released, workers can still leave their
        // loops meanwhile.
        lock.unlock();
        // Once the flag is up the host is not asked again, but the loop goes on until the last
        // worker is out.
        if (!run.stop.load() && o.stop())
            run.stop.store(true);
        if (seconds_since(last) >= 1.0) {
            last = steady::now();
            report(run);
        }
        lock.lock();
    }
}

void member_job(void *context, unsigned member)
{
    panel_run &run = *static_cast<panel_run *>(context);
    if (member == 0)
        watch(run);
    else
        work(run);
}

// No thread to spare: the calling thread fits, asking the host itself.
void fit_alone(panel_run &run, unsigned inner)
{
    steady::time_point last = run.t0;
    for (std::size_t k = 0; k < run.K; ++k) {
        if (run.options->stop()) {
            run.stop.store(true);
            break;
        }
        fit_series(run, k, run.options->stop, inner);
        // The fit itself consumed the host's request, so the flag is raised here for fit_panel to
        // report the stop.
        if (run.result->fits[k].status == break_fit_status::stopped &&
            !run.result->thrown[k]) {
            run.stop.store(true);
            break;
        }
        if (seconds_since(last) >= 1.0) {
            last = steady::now();
            report(run);
        }
    }
}

}  // namespace

bool panel_series_failed(const panel_fit &panel, std::size_t k)
{
    return panel.thrown[k] || panel.fits[k].status != break_fit_status::ok;
}

panel_fit fit_panel(const panel_series *series, std::size_t K, const panel_options &options)
{
    panel_fit result;
    // Sized before any worker starts: growing the vectors later would move elements being written.
    result.fits.resize(K);
    result.thrown.assign(K, 0);
    panel_run run;
    run.series = series;
    run.K = K;
    run.options = &options;
    run.result = &result;
    run.t0 = steady::now();
    run.hardware = hardware_threads();
    const unsigned wanted = options.threads == 0 ? run.hardware : options.threads;
    // No more workers than series: 8 wanted threads and 3 series give 3 workers, each fit getting
    // 8 / 3 = 2 threads.
    const std::size_t workers = std::min<std::size_t>(wanted, std::max<std::size_t>(K, 1));
    // The calling thread watches; the team's other members fit.
    std::unique_ptr<worker_team> team;
    try {
        team.reset(new worker_team(static_cast<unsigned>(workers) + 1));
    } catch (const std::exception &) {
        team.reset();
    }
    if (K > 0 && team && team->size() > 1) {
        // Counted from the team actually started, which may be smaller than asked.
        const unsigned fitting = team->size() - 1;
        run.inner_threads = std::max(1u, wanted / fitting);
        // Must precede run: watch would take a zero count for a finished panel and return.
        run.working.store(fitting);
        team->run(member_job, &run);
        result.threads = fitting;
    } else {
        result.threads = 1;
        fit_alone(run, std::max(1u, wanted));
    }
    // A stop raised while the last fits were ending can leave stopped true with done equal to K.
    result.stopped = run.stop.load();
    result.done = run.done.load();
    result.failed = run.failed.load();
    result.seconds = seconds_since(run.t0);
    if (!result.stopped)
        report(run);
    return result;
}
