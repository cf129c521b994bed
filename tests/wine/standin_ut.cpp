// SPDX-License-Identifier: BSD-3-Clause
// Stand-in libut.dll: the interrupt query of the host, as a counter a test
// can arm. A loader that wants interrupt support loads this library before
// the module's call; one that does not is a host without the query.
namespace {

long long queries = 0;     // queries answered since the last arming
long long pending_at = -1; // query from which on an interrupt is pending
bool pending = false;

} // namespace

extern "C" {

bool utIsInterruptPending()
{
    ++queries;
    if (pending_at >= 0 && queries >= pending_at) pending = true;
    return pending;
}

// Returns the previous state, as the host's own does.
bool utSetInterruptPending(bool value)
{
    const bool previous = pending;
    pending = value;
    if (!value) pending_at = -1;
    return previous;
}

// After `after` more queries (0: at once) the interrupt is pending, as if the
// user had pressed Ctrl-C during the fit; a negative count disarms it.
void ploven_standin_interrupt_after(long long after)
{
    queries = 0;
    pending = after == 0;
    pending_at = after;
}

long long ploven_standin_interrupt_queries() { return queries; }

}
