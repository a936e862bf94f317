#include "UsableCores.h"

#include <algorithm>
#include <thread>

// macOS has no affinity masks that a process is held to.
int usableCores()
{
    return (int) std::max (1u, std::thread::hardware_concurrency());
}
