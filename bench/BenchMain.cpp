// Entry point of tickwiseBench: calibrates the clock once, before any
// benchmark runs, so that no measurement includes the one-second
// calibration, and records what the ratios depend on in the JSON context.
#include <sched.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "HiResTime.h"

namespace {

std::string CpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown";
}

std::string Kernel()
{
    utsname u;
    if (uname(&u) != 0)
        return "unknown";
    return std::string(u.sysname) + " " + u.release;
}

}  // namespace

int main(int argc, char **argv)
{
    DEBUG_HI_RES_TIME = 0;
    HiResTicksToSeconds(0);

    std::ostringstream rate;
    rate.precision(12);
    rate << HiResTicksPerSecond();
    benchmark::AddCustomContext("tsc_ticks_per_second", rate.str());
    benchmark::AddCustomContext("hardware_threads", std::to_string(std::thread::hardware_concurrency()));
    // The processors this run may use (taskset), which the rows of many
    // threads need as many of.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        benchmark::AddCustomContext("cpus_allowed", std::to_string(CPU_COUNT(&allowed)));
    benchmark::AddCustomContext("cpu_model", CpuModel());
    benchmark::AddCustomContext("kernel", Kernel());
    benchmark::AddCustomContext("compiler", "g++ " __VERSION__);
#ifdef TICKWISE_BENCH_BUILD_TYPE
    benchmark::AddCustomContext("build_type", TICKWISE_BENCH_BUILD_TYPE);
#endif

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
