// Internal to the record-timing library: the CPU time of every thread of
// the process, as top -H shows a thread, for the report's thread part.
#ifndef INC_tickwise_ThreadCpu_H
#define INC_tickwise_ThreadCpu_H

#include <string>
#include <vector>

namespace tickwise {
namespace recordtiming {

struct ThreadCpu {
    long tid;              // the kernel's thread id
    std::string name;      // the EPICS name where Base knows the thread, else the kernel's (15 characters)
    double cpuSeconds;     // user and system time since the thread started
    double startedAgo;     // seconds since the thread started; 0 where unknown
};

// One reading of every thread, at one moment each (threads may start and
// end while it is taken).  Empty where the platform gives no threads'
// CPU time (threadCpuAvailable() false).  May throw std::bad_alloc.
std::vector<ThreadCpu> readThreadCpu();
bool threadCpuAvailable();

// The device support's item cpu of a "thread NAME" timer reads this
// through Base's function registry, under threadCpuFunction (the device
// support's TimerSnapshot.h names the same), since the two libraries know
// nothing of each other: how many threads bear the name, their CPU seconds
// summed, and the sum of the shares of a core each used since it started,
// in percent.  Never throws; 0 threads on any failure.
const char *const threadCpuFunction = "tickwiseThreadCpu";
int threadCpuOf(const char *threadName, double *cpuSeconds, double *sinceStartPercent);

}  // namespace recordtiming
}  // namespace tickwise

#endif  // INC_tickwise_ThreadCpu_H
