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

}  // namespace

bool threadCpuAvailable()
{
    return true;
}

std::vector<ThreadCpu> readThreadCpu()
{
    std::vector<ThreadCpu> threads;
    const std::map<long, std::string> names = epicsNames();
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::string uptimeText;
    const double uptime = readFile("/proc/uptime", uptimeText) ? std::strtod(uptimeText.c_str(), nullptr) : 0.0;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    try {
        while (const dirent *entry = readdir(tasks)) {
            char *end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            if (tid <= 0 || *end != '\0')
                continue;
            // A thread that ended since the listing is left out.
            const std::string task = std::string("/proc/self/task/") + entry->d_name;
            std::string stat;
            if (!readFile(task + "/stat", stat))
                continue;
            // The kernel's name lies in parentheses and may hold any
            // character; the fields after it are numbers: the 14th and
            // 15th of the line user and system time, the 22nd the start,
            // in clock ticks.
            const size_t close = stat.rfind(')');
            const size_t open = stat.find('(');
            if (close == std::string::npos || open == std::string::npos || open > close)
                continue;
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
            ThreadCpu thread;
            thread.tid = tid;
            const std::map<long, std::string>::const_iterator known = names.find(tid);
            thread.name = known != names.end() ? known->second : stat.substr(open + 1, close - open - 1);
            if (!cpuClockSeconds(tid, thread.cpuSeconds))
                thread.cpuSeconds = (fields[11] + fields[12]) / ticksPerSecond;
            thread.startedAgo = uptime > 0.0 ? uptime - fields[19] / ticksPerSecond : 0.0;
            threads.push_back(thread);
        }
    } catch (...) {
        closedir(tasks);
        throw;
    }
    closedir(tasks);
    return threads;
}

#endif

int threadCpuOf(const char *threadName, double *cpuSeconds, double *sinceStartPercent)
{
    try {
        int threads = 0;
        double seconds = 0.0, share = 0.0;
        if (threadName) {
            const std::vector<ThreadCpu> all = readThreadCpu();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].name == threadName) {
                    ++threads;
                    seconds += all[i].cpuSeconds;
                    if (all[i].startedAgo > 0.0)
                        share += 100.0 * all[i].cpuSeconds / all[i].startedAgo;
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
