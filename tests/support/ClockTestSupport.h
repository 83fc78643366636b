// Patterns of the clock's diagnostic lines, shared by the clock tests.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace clockLines {

const std::string number = R"([-+]?[0-9.]+(e[-+][0-9]+)?)";
const std::string time = R"(\d\d:\d\d:\d\d\.\d{6})";

inline const std::vector<std::string> &summary()
{
    static const std::vector<std::string> lines{
        R"(CalibrateHiResTicksPerSec: -?\d+ ticks per )" + number + " sec",
        "CalibrateHiResTicksPerSec: ScaleFactor = " + number + " => " + number + " ns per tick",
    };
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

// Every line of the level-2 trace of a first conversion, in order.
inline std::vector<std::string> firstConversionAtLevel2(long long ticks)
{
    std::vector<std::string> all = initializeTrace();
    all.insert(all.end(), summary().begin(), summary().end());
    all.insert(all.end(), calibrateDetail().begin(), calibrateDetail().end());
    all.push_back("HiResTicksToSeconds: tickCount   = " + std::to_string(ticks));
    all.push_back("HiResTicksToSeconds: seconds     = " + number);
    return all;
}

}  // namespace clockLines

// Each line matches the pattern at the same place, and there are as many.
#define EXPECT_LINES_MATCH(patterns, lines)                                              \
    do {                                                                                 \
        const std::vector<std::string> &p_ = (patterns);                                 \
        const std::vector<std::string> &l_ = (lines);                                    \
        ASSERT_EQ(p_.size(), l_.size()) << ::testing::PrintToString(l_);                 \
        for (size_t i_ = 0; i_ < p_.size(); ++i_)                                        \
            EXPECT_TRUE(std::regex_match(l_[i_], std::regex(p_[i_])))                    \
                << "line " << i_ << ": '" << l_[i_] << "' !~ " << p_[i_];                \
    } while (0)
