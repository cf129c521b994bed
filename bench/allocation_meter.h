// SPDX-License-Identifier: BSD-3-Clause
// Peak bytes held from malloc between start and stop (needs the executable
// linked with -Wl,--wrap=malloc -Wl,--wrap=free).
#ifndef PLOVEN_BENCH_ALLOCATION_METER_H
#define PLOVEN_BENCH_ALLOCATION_METER_H

#include <cstddef>

void allocation_meter_start();
// The peak since start; *all_released (if not null) tells whether every
// block allocated since start was freed again.
std::size_t allocation_meter_stop(bool *all_released = nullptr);

#endif
