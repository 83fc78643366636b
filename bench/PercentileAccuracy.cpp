// percentileAccuracy: the distribution's percentile estimates against the
// exact order statistics of the same durations.  For each spread (sigma)
// it feeds 1,000,000 lognormal durations, from a fixed seed, to a record
// with its distribution on, sorts a copy of them, and prints the estimate
// of p50, p90, p99 and p99.9 beside the duration of that rank (ceil(q n),
// the estimate's own rule), with the difference in percent.
//
//   percentileAccuracy [--median TICKS] [--samples N] [--limit PERCENT]
//
// The median defaults to 10,000 ticks (a few microseconds).  Exit status 1
// when an estimate is further than --limit (default 1.5) percent from its
// exact value.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ContextTimerMax.h"
#include "DurationDistribution.h"
#include "HiResTime.h"

namespace {

std::vector<t_HiResTime> Lognormal(double medianTicks, double sigma, size_t samples)
{
    std::mt19937_64 generator(20261224);
    std::lognormal_distribution<double> lognormal(std::log(medianTicks), sigma);
    std::vector<t_HiResTime> durations(samples);
    for (auto &d : durations)
        d = std::llround(lognormal(generator));
    return durations;
}

int Usage()
{
    std::fprintf(stderr, "usage: percentileAccuracy [--median TICKS] [--samples N] [--limit PERCENT]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    double medianTicks = 10000.0;
    size_t samples = 1000000;
    double limit = 1.5;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return Usage();
        char *end = nullptr;
        const double value = std::strtod(argv[i + 1], &end);
        if (*end != '\0' || !(value > 0.0))
            return Usage();
        if (std::strcmp(argv[i], "--median") == 0)
            medianTicks = value;
        else if (std::strcmp(argv[i], "--samples") == 0)
            samples = static_cast<size_t>(value);
        else if (std::strcmp(argv[i], "--limit") == 0)
            limit = value;
        else
            return Usage();
    }
    DEBUG_HI_RES_TIME = 0;
    HiResTicksToSeconds(0);

    std::printf("Percentiles of %zu lognormal durations (median %.0f ticks), estimate against exact\n\n",
                samples, medianTicks);
    std::printf("| sigma | percentile | exact (ticks) | estimate (ticks) | difference |\n");
    std::printf("|---|---|---|---|---|\n");
    const double quantiles[] = {0.5, 0.9, 0.99, 0.999};
    const char *const labels[] = {"p50", "p90", "p99", "p99.9"};
    double worst = 0.0;
    for (double sigma : {1.0, 0.25}) {
        std::vector<t_HiResTime> durations = Lognormal(medianTicks, sigma, samples);
        ContextTimerMax record(("percentileAccuracy." + std::to_string(sigma)).c_str());
        record.EnableDistribution();
        for (t_HiResTime d : durations)
            record.NewDur(d);
        DurationDistribution distribution;
        record.GetDistribution(distribution);
        std::sort(durations.begin(), durations.end());
        for (size_t i = 0; i < 4; ++i) {
            const size_t rank = static_cast<size_t>(std::ceil(quantiles[i] * static_cast<double>(samples)));
            const double exact = static_cast<double>(durations[std::max<size_t>(rank, 1) - 1]);
            DurationPercentile p;
            distribution.Percentile(quantiles[i], p);
            const double estimate = p.seconds * HiResTicksPerSecond();
            const double difference = (estimate / exact - 1.0) * 100.0;
            worst = std::max(worst, std::fabs(difference));
            std::printf("| %.2f | %s | %.0f | %.0f | %+.2f %% |\n", sigma, labels[i], exact, estimate,
                        difference);
        }
    }
    std::printf("\nworst difference %.2f %% (limit %.2f %%): %s; %u buckets of 8 bytes in each of a record's 8 shards\n",
                worst, limit, worst <= limit ? "PASS" : "FAIL",
                static_cast<unsigned int>(DurationDistribution::BucketCount));
    return worst <= limit ? 0 : 1;
}
