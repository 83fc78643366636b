// Every thread's CPU time: the kernel's task list of the process, each
// thread's CPU clock, and the names Base gave its threads.
#include "ThreadCpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <epicsMutex.h>
#include <epicsThread.h>

#ifdef __linux__
#include <dirent.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tickwise {
namespace recordtiming {

#ifdef __linux__
namespace {

// epicsThreadMap gives its routine no argument of the caller's, so the
// names it collects go to one map, which this lock keeps to one reading
// at a time.
epicsMutexId namesLock()
{
    static epicsMutexId lock = epicsMutexMustCreate();
    return lock;
}
std::map<long, std::string> *collecting = nullptr;

void collectName(epicsThreadId id)
{
    // Base's Linux threads keep their kernel id (lwpId, osdThread.h).
    char name[64] = "";
    epicsThreadGetName(id, name, sizeof name);
    if (id->lwpId > 0 && name[0]) {
        try {
            (*collecting)[static_cast<long>(id->lwpId)] = name;
        } catch (...) {
            // A name left out reads as the kernel's.
        }
    }
}

// The EPICS names of the threads Base knows, by kernel id: a name of any
// length, where the kernel keeps 15 characters.
std::map<long, std::string> epicsNames()
{
    std::map<long, std::string> names;
    epicsMutexMustLock(namesLock());
    collecting = &names;
    epicsThreadMap(collectName);
    collecting = nullptr;
    epicsMutexUnlock(namesLock());
    return names;
}

bool readFile(const std::string &path, std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    text.assign(buffer, n);
    return n > 0;
}

// A thread's CPU clock, as pthread_getcpuclockid makes it from the
// kernel's thread id: nanoseconds of user and system time.
bool cpuClockSeconds(long tid, double &seconds)
{
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6);
    timespec t;
    if (clock_gettime(clock, &t) != 0)
        return false;
    seconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    return true;
}

// The clock ticks per second of /proc's times, and the seconds since boot
// on the clock of their start times.
struct ProcClock {
    double ticksPerSecond;
    double uptime;
    ProcClock() : ticksPerSecond(static_cast<double>(sysconf(_SC_CLK_TCK))), uptime(0.0)
    {
        std::string text;
        if (readFile("/proc/uptime", text))
            uptime = std::strtod(text.c_str(), nullptr);
    }
};

// One thread of the process by its kernel id, named epicsName where Base
// knows it (else as the kernel does); false when it has ended.
bool readTask(long tid, const std::string *epicsName, const ProcClock &clock, ThreadCpu &thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    std::string stat;
    if (!readFile(path, stat))
        return false;
    // The kernel's name lies in parentheses and may hold any character;
    // the fields after it are numbers: the 14th and 15th of the line user
    // and system time, the 22nd the start, in clock ticks.
    const size_t close = stat.rfind(')');
    const size_t open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos || open > close)
        return false;
    double fields[20] = {};
    const char *p = stat.c_str() + close + 1;
    for (int i = 0; i < 20 && *p; ++i) {
        while (*p == ' ')
            ++p;
        // The state is a letter; the rest are numbers.
        fields[i] = i == 0 ? 0.0 : std::strtod(p, nullptr);
        while (*p && *p != ' ')
            ++p;
    }
    thread.tid = tid;
    thread.name = epicsName ? *epicsName : stat.substr(open + 1, close - open - 1);
    if (!cpuClockSeconds(tid, thread.cpuSeconds))
        thread.cpuSeconds = (fields[11] + fields[12]) / clock.ticksPerSecond;
    thread.startedAgo = clock.uptime > 0.0 ? clock.uptime - fields[19] / clock.ticksPerSecond : 0.0;
    return true;
}

}  // namespace

bool threadCpuAvailable()
{
    return true;
}

std::vector<ThreadCpu> readThreadCpu()
{
    std::vector<ThreadCpu> threads;
    const std::map<long, std::string> names = epicsNames();
    const ProcClock clock;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    try {
        while (const dirent *entry = readdir(tasks)) {
            char *end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (tid <= 0 || *end != '\0')
                continue;
            const std::map<long, std::string>::const_iterator known = names.find(tid);
            ThreadCpu thread;
            // A thread that ended since the listing is left out.
            if (readTask(tid, known != names.end() ? &known->second : nullptr, clock, thread))
                threads.push_back(thread);
        }
    } catch (...) {
        closedir(tasks);
        throw;
    }
    closedir(tasks);
    return threads;
}

namespace {

// The threads of one name: Base's of that name, read alone (the table
// asks for each of its thread timers' rows at every scan); all of them
// when Base knows none of that name, for a thread Base did not make.
std::vector<ThreadCpu> threadsNamed(const std::string &name)
{
    std::vector<ThreadCpu> found;
    const std::map<long, std::string> names = epicsNames();
    const ProcClock clock;
    for (std::map<long, std::string>::const_iterator it = names.begin(); it != names.end(); ++it) {
        ThreadCpu thread;
        if (it->second == name && readTask(it->first, &it->second, clock, thread))
            found.push_back(thread);
    }
    if (found.empty()) {
        const std::vector<ThreadCpu> all = readThreadCpu();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].name == name)
                found.push_back(all[i]);
    }
    return found;
}

}  // namespace

#else

namespace {

std::vector<ThreadCpu> threadsNamed(const std::string &)
{
    return std::vector<ThreadCpu>();
}

}  // namespace

#endif

int threadCpuOf(const char *threadName, double *cpuSeconds, double *sinceStartPercent)
{
    try {
        int threads = 0;
        double seconds = 0.0, share = 0.0;
        if (threadName) {
            const std::vector<ThreadCpu> named = threadsNamed(threadName);
            for (size_t i = 0; i < named.size(); ++i) {
                ++threads;
                seconds += named[i].cpuSeconds;
                if (named[i].startedAgo > 0.0)
                    share += 100.0 * named[i].cpuSeconds / named[i].startedAgo;
            }
        }
        if (cpuSeconds)
            *cpuSeconds = seconds;
        if (sinceStartPercent)
            *sinceStartPercent = share;
        return threads;
    } catch (...) {
        return 0;
    }
}

#ifndef __linux__

bool threadCpuAvailable()
{
    return false;
}

std::vector<ThreadCpu> readThreadCpu()
{
    return std::vector<ThreadCpu>();
}

#endif

}  // namespace recordtiming
}  // namespace tickwise
