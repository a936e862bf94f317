"""The CPU time a process and its threads have used, from /proc, in clock
ticks (os.sysconf("SC_CLK_TCK") a second)."""

import os


def cpu_ticks(stat_path):
    """utime + stime of a process or thread, in clock ticks."""
    with open(stat_path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of stat(5)


def process_ticks(pid):
    """All the process's threads, the ended ones included."""
    return cpu_ticks("/proc/%d/stat" % pid)


def thread_ticks(pid):
    """{thread id and name: its CPU ticks so far}, to say which thread was busy."""
    ticks = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
                name = comm.read().strip()
            ticks["%s %s" % (tid, name)] = cpu_ticks("/proc/%d/task/%s/stat" % (pid, tid))
        except OSError:
            pass  # the thread has ended
    return ticks
