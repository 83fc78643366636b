// Where the time of the registry's records went: the profile (the records
// that took the most time, each with its share of its kind's total) and the
// moment of each one's worst pass, and their C entry points (their shell
// commands are ContextTimerShell.cpp's).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <string>
#include <vector>

#include <epicsTime.h>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerProfile.h"
#include "ContextTimerRegistry.h"
#include "ListedName.h"
#include "ShellArgument.h"
#include "ShellIo.h"

namespace {

// The bar of a sum against the largest: the picture's bar, with both cut
// to 57 bits so that scaling them cannot overflow.
std::string profileBar(t_HiResTime cumDur, t_HiResTime largest)
{
    // A sum of zero or less gets no bar. It must be turned away before the casts below, because a
    // negative value cast to unsigned would become a huge one. The caller pads the empty string to
    // the column width, so the row keeps its shape.
    if (cumDur <= 0 || largest <= 0)
        return std::string();
    unsigned long long part = static_cast<unsigned long long>(cumDur);
    unsigned long long whole = static_cast<unsigned long long>(largest);
    // Both values are halved together, so their ratio stays the same but for the bits dropped. A
    // whole of 2^60 takes four turns and ends at 2^56. Only the whole is tested, so the part is
    // held under the limit only while it is no larger than the whole.
    while (whole >> 57) {
        part >>= 1;
        whole >>= 1;
    }
    return tickwise::distributionBar(part, whole);
}

std::string percentOf(double part, double whole)
{
    // The number is padded to five characters so that the shares line up: 12.5 gives " 12.5%" and
    // 100 gives "100.0%". A whole of zero or less gives "  0.0%" instead of a division by zero.
    char text[32];
    std::snprintf(text, sizeof text, "%5.1f%%", whole > 0.0 ? 100.0 * part / whole : 0.0);
    return text;
}

// The kind column: the longest kind's name and two blanks, so that a
// name never runs into the context after it.
int kindColumnWidth()
{
    size_t longest = 0;
    for (unsigned int k = 0; k < ContextTimerMax::KindCount; ++k)
        longest = std::max(longest, std::strlen(ContextTimerMax::KindName(k)));
    return static_cast<int>(longest) + 2;
}

// What the timers of one kind add up to.
struct KindTotal {
    t_HiResTime ticks = 0;
    size_t timers = 0;
};

}  // namespace

int ContextTimerMax::ShowContextTimerProfile(unsigned int nTimers)
{
    if (nTimers == 0) {
        tickwise::writeBadCount(tickwise::profileCommand, tickwise::profileArgument, "0");
        return -1;
    }
    std::vector<ContextTimerRow> all;
    GetAllRows(all);
    // (A type of this function's own, so that no instance of a standard
    // template for it is exported.)
    struct Kind {
        unsigned int index;
    };
    std::vector<ContextTimerRow> rows;
    std::vector<Kind> kinds;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].stats.count > 0) {
            rows.push_back(all[i]);
            const Kind kind = {KindOf(all[i].name)};
            kinds.push_back(kind);
        }
    if (rows.empty()) {
        tickwise::writeOutLine("No context timer has durations since its reset.");
        return 0;
    }
    // A thread's timer holds the time of the records it processed, so each
    // share is of its kind's total.  The sums are added in ticks and
    // converted once, as the reports do.
    KindTotal totals[KindCount];
    for (size_t i = 0; i < rows.size(); ++i) {
        KindTotal &total = totals[kinds[i].index];
        total.ticks = tickwise::wrappingAdd(total.ticks, rows[i].stats.cumDur);
        ++total.timers;
    }
    double totalSeconds[KindCount];
    for (unsigned int k = 0; k < KindCount; ++k)
        totalSeconds[k] = HiResTicksToSeconds(totals[k].ticks);
    const size_t shown = rows.size() < nTimers ? rows.size() : nTimers;

    // The whole picture is written at once, so that no other line comes
    // between its lines.
    tickwise::LineStream picture;
    picture << "Top " << shown << " of " << rows.size()
            << " context timers by cumulative time since their reset; shares are of their kind's total:";
    const char *separator = " ";
    for (unsigned int k = 0; k < KindCount; ++k) {
        if (totals[k].timers == 0)
            continue;
        picture << separator << KindName(k) << ' ' << tickwise::readableDuration(totalSeconds[k]) << " of "
                << totals[k].timers << (totals[k].timers == 1 ? " timer" : " timers");
        separator = ", ";
    }
    picture << " (a timer nested in another of its kind counts its time in both)\n";
    const int kindWidth = kindColumnWidth();
    picture << " share |" << std::string(40, ' ') << "|" << std::setw(10)
            << "cumulative" << std::setw(12) << "count" << std::setw(10) << "average"
            << "  " << std::left << std::setw(kindWidth) << "kind" << std::right << "context\n";
    KindTotal shownTotals[KindCount];
    for (size_t i = 0; i < shown; ++i) {
        const ContextTimerStats &stats = rows[i].stats;
        const double cum = HiResTicksToSeconds(stats.cumDur);
        const unsigned int kind = kinds[i].index;
        KindTotal &kindShown = shownTotals[kind];
        kindShown.ticks = tickwise::wrappingAdd(kindShown.ticks, stats.cumDur);
        ++kindShown.timers;
        picture << percentOf(cum, totalSeconds[kind]) << " |" << std::left << std::setw(40)
                << profileBar(stats.cumDur, rows[0].stats.cumDur) << "|" << std::right
                << std::setw(10) << tickwise::readableDuration(cum) << std::setw(12) << stats.count
                << std::setw(10) << tickwise::readableDuration(tickwise::durAvg(stats.cumDur, stats.count))
                << "  " << std::left << std::setw(kindWidth) << KindName(kind) << std::right
                << tickwise::listedName(rows[i].name);
        if (i + 1 < shown)
            picture << '\n';
    }
    if (shown < rows.size()) {
        picture << "\n(" << rows.size() - shown << " more:";
        separator = " ";
        for (unsigned int k = 0; k < KindCount; ++k) {
            if (shownTotals[k].timers == totals[k].timers)
                continue;
            const double rest = totalSeconds[k] - HiResTicksToSeconds(shownTotals[k].ticks);
            const std::string share = percentOf(rest, totalSeconds[k]);
            picture << separator << KindName(k) << ' ' << tickwise::readableDuration(rest) << ", "
                    << share.substr(share.find_first_not_of(' ')) << " of its total";
            separator = "; ";
        }
        picture << ')';
    }
    tickwise::writeOutLine(picture.str());
    return 0;
}

int ContextTimerMax::ShowContextTimerMaxTime(const std::string &contextName)
{
    struct Row {
        ContextTimerStats stats;
        bool haveDistribution;
        DurationDistribution distribution;
    };
    std::vector<Row> rows;
    // Several records can bear the same name, and each gets its own row and line. The figures are
    // copied inside the callback, so the formatting and writing below work on the copies and not
    // on the records.
    tickwise::Registry::ForEachOfName(contextName, [&rows](const ContextTimerMax &rec) {
        rows.push_back(Row());
        rows.back().stats = tickwise::RecordFigures::Copy(rec);
        rows.back().haveDistribution = rec.GetDistribution(rows.back().distribution);
    });
    if (rows.empty()) {
        tickwise::writeNoTimerNamed("ShowContextTimerMaxTime", contextName);
        return -1;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const ContextTimerStats &stats = rows[i].stats;
        tickwise::LineStream line;
        line << contextName << ": ";
        epicsTime when;
        // The conversion comes last and is tried only for a record with a positive maximum. The
        // time in "when" is used only if it succeeded.
        if (stats.count == 0 || stats.maxDur <= 0 || !TickToEpicsTime(stats.maxTime, when)) {
            line << "no maximum since its reset";
        } else {
            char text[64];
            const epicsTimeStamp stamp = when;
            // A result of 0 means that no usable text was produced, so the buffer is made an empty
            // string before it is streamed.
            if (epicsTimeToStrftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.%06f", &stamp) == 0)
                text[0] = '\0';
            line << "max " << tickwise::readableDuration(HiResTicksToSeconds(stats.maxDur))
                 << " ended at " << text << ", of " << stats.count << " durations";
            static const struct {
                double q;
                const char *label;
            } percentiles[] = {{0.5, "p50"}, {0.99, "p99"}, {0.999, "p99.9"}};
            // A distribution switched on after the first durations counts
            // fewer than the record: the percentiles say of how many.
            const unsigned long long counted = rows[i].haveDistribution ? rows[i].distribution.TotalCount() : 0;
            DurationPercentile percentile;
            // One bracket spans the three percentiles: the first opens it and the last closes it.
            // With 40 of 100 durations counted it opens with "(of the 40 the distribution counted:
            // ", with equal counts just with "(". The limit of 3 and the test for 2 must follow
            // the length of the table.
            for (size_t p = 0; rows[i].haveDistribution && p < 3; ++p) {
                if (!rows[i].distribution.Percentile(percentiles[p].q, percentile))
                    continue;
                if (p != 0)
                    line << ", ";
                else if (counted == stats.count)
                    line << " (";
                else
                    line << " (of the " << counted << " the distribution counted: ";
                line << percentiles[p].label << " = " << tickwise::readableDuration(percentile.seconds)
                     << (p == 2 ? ")" : "");
            }
        }
        tickwise::writeOutLine(line.str());
    }
    return 0;
}

int ShowContextTimerMaxTime(const char *pszContextName)
{
    return tickwise::callGuarded("ShowContextTimerMaxTime", -1, [pszContextName] {
        // A null pointer must be caught before the call below, which builds a std::string from it.
        if (!pszContextName || !*pszContextName) {
            tickwise::writeErrLine("ShowContextTimerMaxTime: no context name given");
            return -1;
        }
        return ContextTimerMax::ShowContextTimerMaxTime(pszContextName);
    });
}

int ShowContextTimerProfile(int nTimers)
{
    return tickwise::callGuarded("ShowContextTimerProfile", -1, [nTimers] {
        if (nTimers <= 0) {
            char given[16];
            std::snprintf(given, sizeof given, "%d", nTimers);
            tickwise::writeBadCount(tickwise::profileCommand, tickwise::profileArgument, given);
            return -1;
        }
        return ContextTimerMax::ShowContextTimerProfile(static_cast<unsigned int>(nTimers));
    });
}
