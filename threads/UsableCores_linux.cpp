/*
 * Counts the CPUs in the calling thread's affinity mask, or the hardware's threads if that call
 * fails.
 */
#include "UsableCores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

int usableCores()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);

    if (::sched_getaffinity (0, sizeof (allowed), &allowed) == 0)
        return std::max (1, CPU_COUNT (&allowed));

    return (int) std::max (1u, std::thread::hardware_concurrency());
}
