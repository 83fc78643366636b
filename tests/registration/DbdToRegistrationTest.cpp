// The generator of start-up registration: what it accepts, what it
// refuses, and how it says so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "ProcessRunner.h"

namespace {

// One run of the generator. dbdName outlives the file it names, because the generator's messages
// begin with that path and the tests rebuild them from it.
struct Generated {
    ProcessResult run;
    std::string dbdName;
    std::string code;
};

// Writes the text to a temporary dbd, runs the generator on it and reads back what it wrote. Both
// files are removed before returning, so tests work only on the copies in the result.
Generated generate(const std::string &dbdText)
{
    Generated g;
    const std::string dbd = makeTempFile("tickwise-dbd");
    const std::string out = makeTempFile("tickwise-gen");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // generator starts.
    std::ofstream(dbd) << dbdText;
    g.run = runProgram({DBD_TO_REGISTRATION, dbd, out, "demo_registerRecordDeviceDriver"});
    g.dbdName = dbd;
    std::stringstream code;
    // An output file that is empty or cannot be opened adds nothing here, which leaves code empty;
    // the refusal test relies on that.
    code << std::ifstream(out).rdbuf();
    g.code = code.str();
    unlink(dbd.c_str());
    unlink(out.c_str());
    return g;
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(DbdToRegistration, GeneratesCallsAndVariablesInFileOrder)
{
    const Generated g = generate(
        "# comment\n"
        "\n"
        "registrar(firstRegister)   # trailing comment\n"
        "  function( someFunction )\n"
        "variable(LEVEL,int)\n"
        "variable(GAIN, double)\n"
        "variable(PLAIN)\n"
        "registrar(firstRegister)\n");
    ASSERT_EQ(0, g.run.exitCode) << ::testing::PrintToString(g.run.err);
    EXPECT_TRUE(g.run.err.empty());
    // The indent and the closing "();" belong to the search, so a mere mention of the name does
    // not match.
    const auto first = g.code.find("    pvar_func_firstRegister();");
    const auto second = g.code.find("    pvar_func_register_func_someFunction();");
    ASSERT_NE(std::string::npos, first);
    ASSERT_NE(std::string::npos, second);
    EXPECT_LT(first, second);
    // A repeated registrar is called once.
    EXPECT_EQ(std::string::npos, g.code.find("    pvar_func_firstRegister();", first + 1));
    EXPECT_TRUE(contains(g.code, "extern int *pvar_int_LEVEL;"));
    EXPECT_TRUE(contains(g.code, "extern double *pvar_double_GAIN;"));
    // PLAIN names no type and comes out as int.
    EXPECT_TRUE(contains(g.code, "extern int *pvar_int_PLAIN;"));
    EXPECT_TRUE(contains(g.code, "iocshRegisterVariable(variables);"));
    EXPECT_TRUE(contains(g.code, "int demo_registerRecordDeviceDriver(void)"));
}

// A table left unused would be a warning in the IOC's build.
TEST(DbdToRegistration, ADbdWithoutVariablesGetsNoTableOfThem)
{
    const Generated g = generate("registrar(firstRegister)\nfunction(someFunction)\n");
    ASSERT_EQ(0, g.run.exitCode) << ::testing::PrintToString(g.run.err);
    EXPECT_TRUE(contains(g.code, "    pvar_func_firstRegister();"));
    EXPECT_FALSE(contains(g.code, "iocshVarDef"));
    EXPECT_FALSE(contains(g.code, "iocshRegisterVariable"));
}

TEST(DbdToRegistration, RefusesWhatItCannotReadNamingFileAndLine)
{
    struct Case {
        const char *line;
        const char *why;
    };
    // A well-formed entry with an unknown keyword, such as driver(drvFoo), is refused by that
    // keyword; the device line with its quoted argument counts as malformed.
    const Case cases[] = {
        {"registrar(fooRegister", "malformed entry"},
        {"registrar()", "malformed entry"},
        {"registrar(9lives)", "malformed entry"},
        {"registrar(a b)", "malformed entry"},
        {"registrar(a,int)", "registrar takes one name"},
        {"function(f, g)", "function takes one name"},
        {"variable(X,string)", "variable type must be int or double"},
        {"device(ai,CONSTANT,devAi,\"x\")", "malformed entry"},
        {"driver(drvFoo)", "unsupported entry 'driver'"},
        {"registrar(ok) extra", "malformed entry"},
    };
    for (const Case &c : cases) {
        const Generated g = generate(std::string("registrar(fine)\n\n") + c.line + "\n");
        EXPECT_EQ(1, g.run.exitCode) << c.line;
        // Asserted rather than expected, since err[0] is read below.
        ASSERT_EQ(1u, g.run.err.size()) << c.line;
        const std::string expected = g.dbdName + ":3: error: " + c.why;
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and lets more text follow the reason.
        EXPECT_EQ(0u, g.run.err[0].rfind(expected, 0)) << g.run.err[0] << " / " << expected;
        EXPECT_TRUE(g.code.empty()) << c.line;
    }
}

TEST(DbdToRegistration, ReportsEveryBadLineAndUnreadableInput)
{
    // Bad lines on both sides of a good one: two messages show that reading goes on after the
    // first error.
    const Generated g = generate("nonsense\nregistrar(ok)\nmore nonsense\n");
    EXPECT_EQ(1, g.run.exitCode);
    EXPECT_EQ(2u, g.run.err.size());

    // Run directly, as generate() always supplies an existing dbd.
    const ProcessResult missing =
        runProgram({DBD_TO_REGISTRATION, "/nonexistent.dbd", "/tmp/unused.cpp", "f"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_EQ(std::vector<std::string>{"dbdToRegistration: cannot open /nonexistent.dbd"},
              missing.err);

    // /dev/null reads as an empty dbd, leaving the function name, which starts with a digit, as
    // the fault; it exits with 2, where bad input gives 1.
    const ProcessResult badName = runProgram({DBD_TO_REGISTRATION, "/dev/null", "/tmp/x.cpp", "1x"});
    EXPECT_EQ(2, badName.exitCode);
}

}  // namespace
