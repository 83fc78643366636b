// What the library's registrars hand to the shell: each part's registrar,
// named by tickwise.dbd, registers every command of the part once, and the
// registrars of one command each, which an IOC generated from an earlier
// tickwise.dbd calls, register the same commands with the same definitions
// and handlers.  This program defines iocshRegister itself, so that the
// library's calls reach it before libCom's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <iocsh.h>

#include "HiResTime.h"

extern "C" int byParts_registerRecordDeviceDriver(void);
extern "C" int byCommands_registerRecordDeviceDriver(void);

namespace {

struct Registered {
    std::string name;
    const iocshFuncDef *def;
    iocshCallFunc call;
    bool operator==(const Registered &other) const
    {
        return name == other.name && def == other.def && call == other.call;
    }
};

std::vector<Registered> &registered()
{
    static std::vector<Registered> all;
    return all;
}

template <typename Registrar>
std::vector<Registered> registeredBy(Registrar registrar)
{
    registered().clear();
    registrar();
    return registered();
}

std::vector<std::string> namesOf(const std::vector<Registered> &commands)
{
    std::vector<std::string> names;
    for (const Registered &command : commands)
        names.push_back(command.name);
    return names;
}

// The registration from tickwise.dbd runs once in a process.
const std::vector<Registered> &byParts()
{
    static const std::vector<Registered> commands = registeredBy(byParts_registerRecordDeviceDriver);
    return commands;
}

}  // namespace

extern "C" void iocshRegister(const iocshFuncDef *def, iocshCallFunc call)
{
    // libCom's own command, which it registers with the first variable.
    if (std::string(def->name) == "var")
        return;
    registered().push_back(Registered{def->name, def, call});
}

namespace {

TEST(Registrars, EachPartRegistersEveryCommandOfItsOnce)
{
    const std::vector<std::string> expected = {
        "GetHiResTicks", "HiResTicksToSeconds",
        "DisableAllContextTimers", "EnableAllContextTimers", "ResetAllContextTimers",
        "ShowAllContextTimers", "ShowContextTimer", "ListContextTimers",
        "EnableContextTimerDistribution", "DisableContextTimerDistribution",
        "ShowContextTimerDistribution", "ShowContextTimerProfile", "ShowContextTimerMaxTime",
        "testTimerOverhead", "testTimerAccuracy",
        "TraceContextTimers", "TraceContextTimersOnMax", "StopContextTimerTrace"};
    EXPECT_EQ(expected, namesOf(byParts()));
    for (const Registered &command : byParts())
        EXPECT_NE(nullptr, command.call) << command.name;
}

TEST(Registrars, TheRegistrarsOfOneCommandEachRegisterTheSame)
{
    const std::vector<Registered> parts = byParts();
    const std::vector<Registered> commands = registeredBy(byCommands_registerRecordDeviceDriver);
    EXPECT_EQ(namesOf(parts), namesOf(commands));
    EXPECT_TRUE(parts == commands);
}

TEST(Registrars, TheClocksEntryPointsRegisterTheirOwnCommandAlone)
{
    const std::vector<Registered> parts = byParts();
    const std::vector<Registered> ticks = registeredBy(GetHiResTicksRegister);
    ASSERT_EQ(1u, ticks.size());
    EXPECT_EQ(parts[0], ticks[0]);
    const std::vector<Registered> seconds = registeredBy(HiResTicksToSecondsRegister);
    ASSERT_EQ(1u, seconds.size());
    EXPECT_EQ(parts[1], seconds[0]);
}

}  // namespace
