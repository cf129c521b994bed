// SPDX-License-Identifier: BSD-3-Clause
// Peak bytes the core holds from malloc, for the benchmarks. The executables
// link with -Wl,--wrap=malloc -Wl,--wrap=free, so the core's own calls come
// here.
#include "allocation_meter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" void *__real_malloc(std::size_t size);
extern "C" void __real_free(void *p);

namespace {

// The core holds a dozen workspace blocks and a few transient ones; a small
// open-addressing table of live blocks is plenty.
const std::size_t table_size = 4096;
struct live_block {
    void *p;
    std::size_t bytes;
};
live_block live[table_size];
bool counting = false;
std::size_t current_bytes = 0;
std::size_t peak_bytes = 0;

std::size_t slot_of(void *p)
{
    return (reinterpret_cast<std::uintptr_t>(p) >> 4) % table_size;
}

void remember(void *p, std::size_t bytes)
{
    for (std::size_t i = slot_of(p), n = 0; n < table_size; ++n, i = (i + 1) % table_size) {
        if (!live[i].p) {
            live[i] = {p, bytes};
            current_bytes += bytes;
            if (current_bytes > peak_bytes) peak_bytes = current_bytes;
            return;
        }
    }
    std::abort();  // more live blocks than the core ever holds
}

void forget(void *p)
{
    for (std::size_t i = slot_of(p), n = 0; n < table_size; ++n, i = (i + 1) % table_size) {
        if (live[i].p == p) {
            current_bytes -= live[i].bytes;
            // Backward-shift deletion keeps every probe chain unbroken.
            std::size_t hole = i;
            for (std::size_t j = (i + 1) % table_size; live[j].p; j = (j + 1) % table_size) {
                const std::size_t home = slot_of(live[j].p);
                if ((j > hole && (home <= hole || home > j)) ||
                    (j < hole && home <= hole && home > j)) {
                    live[hole] = live[j];
                    hole = j;
                }
            }
            live[hole] = {nullptr, 0};
            return;
        }
    }
}

}  // namespace

void allocation_meter_start()
{
    current_bytes = peak_bytes = 0;
    counting = true;
}

std::size_t allocation_meter_stop(bool *all_released)
{
    counting = false;
    if (all_released)
        *all_released = current_bytes == 0;
    return peak_bytes;
}

extern "C" void *__wrap_malloc(std::size_t size)
{
    void *p = __real_malloc(size);
    if (counting && p) remember(p, size);
    return p;
}

extern "C" void __wrap_free(void *p)
{
    if (counting && p) forget(p);
    __real_free(p);
}

