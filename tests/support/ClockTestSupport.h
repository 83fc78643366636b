// Patterns of the clock's diagnostic lines, shared by the clock tests.
#pragma once

#include "LineMatch.h"

#include <regex>
#include <string>
#include <vector>

namespace clockLines {

const std::string number = R"([-+]?[0-9.]+(e[-+][0-9]+)?)";
const std::string time = R"(\d\d:\d\d:\d\d\.\d{6})";

// The two summary lines, their doubles written as doublePattern matches.
inline std::vector<std::string> summaryWith(const std::string &doublePattern)
{
    return {R"(CalibrateHiResTicksPerSec: -?\d+ ticks per )" + doublePattern + " sec",
            "CalibrateHiResTicksPerSec: ScaleFactor = " + doublePattern + " => " + doublePattern +
                " ns per tick"};
}

inline const std::vector<std::string> &summary()
{
    static const std::vector<std::string> lines = summaryWith(number);
    return lines;
}

inline const std::vector<std::string> &initializeTrace()
{
    static const std::vector<std::string> lines{
        "CalibrateHiResTicksPerSec: ms_initialTimeOfDay   = " + time,
        R"(CalibrateHiResTicksPerSec: ms_initialTickCount   = \d+)",
    };
    return lines;
}

inline const std::vector<std::string> &calibrateDetail()
{
    static const std::vector<std::string> lines{
        R"(CalibrateHiResTicksPerSec: InitialTick = \d+)",
        "CalibrateHiResTicksPerSec: startTime   = " + time,
        "CalibrateHiResTicksPerSec: endTime     = " + time,
    };
    return lines;
}

inline const char *failure()
{
    return "CalibrateHiResTicksPerSec: Failed to read valid HiResTick count!";
}

// The two lines of a failed calibration; `why` names the clock at fault.
inline std::vector<std::string> failureLines(const std::string &why)
{
    return {failure(),
            "CalibrateHiResTicksPerSec: " + why + "; next attempt in 10 s at the earliest"};
}

const char *const standingEpicsClock = "the EPICS clock stood still";
const char *const unreadableEpicsClock = "the EPICS clock could not be read";

// Every line of the level-2 trace of a first conversion, in order, its
// doubles written as doublePattern matches.
inline std::vector<std::string> firstConversionAtLevel2(long long ticks,
                                                        const std::string &doublePattern = number)
{
    std::vector<std::string> all = initializeTrace();
    const std::vector<std::string> summaryLines = summaryWith(doublePattern);
    all.insert(all.end(), summaryLines.begin(), summaryLines.end());
    all.insert(all.end(), calibrateDetail().begin(), calibrateDetail().end());
    all.push_back("HiResTicksToSeconds: tickCount   = " + std::to_string(ticks));
    all.push_back("HiResTicksToSeconds: seconds     = " + doublePattern);
    return all;
}

}  // namespace clockLines

