// The example startup script that scripts/run shows a new user must run
// cleanly: every command known, nothing on standard error.
#include <gtest/gtest.h>

#include <fstream>

#include "IocRunner.h"

namespace {

TEST(ExampleScript, RunsEveryCommandCleanly)
{
    std::ifstream in(EXAMPLE_SCRIPT);
    ASSERT_TRUE(in) << EXAMPLE_SCRIPT;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    const IocRun run = runIoc(lines);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
    ASSERT_EQ(lines.size(), run.blocks.size());
    int reportLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool command = !lines[i].empty() && lines[i][0] != '#';
        if (lines[i].rfind("Show", 0) == 0) {
            reportLines += run.blocks[i].size();
        } else if (command && lines[i].rfind("var DEBUG", 0) != 0 &&
                   lines[i].find("AllContextTimers") == std::string::npos) {
            EXPECT_FALSE(run.blocks[i].empty()) << lines[i];
        }
    }
    EXPECT_GE(reportLines, 3);
}

}  // namespace
