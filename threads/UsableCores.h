#pragma once

/** How many cores this process may run on: the CPUs of its affinity mask
    where the system has one (taskset, a container's cpuset), else every
    core. std::thread::hardware_concurrency() counts the machine's cores on
    Linux whatever the mask says, so a pool sized by it puts many threads on
    a process given two cores. At least 1. */
int usableCores();
