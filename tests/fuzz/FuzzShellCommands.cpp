// libFuzzer target: every IOC shell command of libtickwise, called with
// fuzzed arguments through the handler the shell would call, which hands
// them to the command's C entry point.  A crash, a sanitizer report or an
// exception leaving a handler is a finding.
//
// The handlers are internal to the library; its registrars (exported, as an
// IOC's registration calls them) hand them to iocshRegister, which this
// program defines itself, so that the library's calls reach it before
// libCom's.  Built with TICKWISE_FUZZ_COMMAND, only that command is called.
//
// Input: the first byte picks the command and whether a timer of the
// argument's name exists; the rest is the argument: as text for a string,
// its first bytes for an int or a double.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <iocsh.h>
#include <epicsExport.h>

#include "ContextTimerMax.h"
#include "HiResTime.h"

namespace {

struct Command {
    const iocshFuncDef *def;
    iocshCallFunc func;
};

std::vector<Command> &commands()
{
    static std::vector<Command> all;
    return all;
}

// The values a self-test accepts and that then run long: testTimerAccuracy
// sleeps 1 to 60 s, testTimerOverhead loops as often as it is told.  Their
// tests cover those; here they get the rest.
int cheapSelfTestValue(const char *command, int value)
{
    if (std::strcmp(command, "testTimerAccuracy") == 0 && value >= 1 && value <= 60)
        return value % 2 ? 0 : 61;
    if (std::strcmp(command, "testTimerOverhead") == 0 &&
        static_cast<unsigned int>(value) > 1000)
        return static_cast<int>(static_cast<unsigned int>(value) % 1000);
    return value;
}

}  // namespace

extern "C" void iocshRegister(const iocshFuncDef *def, iocshCallFunc func)
{
#ifdef TICKWISE_FUZZ_COMMAND
    if (std::strcmp(def->name, TICKWISE_FUZZ_COMMAND) != 0)
        return;
#endif
    commands().push_back(Command{def, func});
}

// The library's registrars, every one that src/tickwise.dbd names
// (TICKWISE_REGISTRARS(X), written from it by CMakeLists.txt).
#include "FuzzRegistrars.h"

#define TICKWISE_DECLARE_REGISTRAR(name) extern REGISTRAR pvar_func_##name;
extern "C" {
TICKWISE_REGISTRARS(TICKWISE_DECLARE_REGISTRAR)
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
#define TICKWISE_REGISTRAR_ENTRY(name) pvar_func_##name,
    const REGISTRAR registrars[] = {TICKWISE_REGISTRARS(TICKWISE_REGISTRAR_ENTRY)};
    for (REGISTRAR registrar : registrars)
        registrar();
    // Timers the commands find: one with durations and a distribution, one
    // without durations, and names the shell treats specially.
    static ContextTimerMax fed("fuzz"), empty("empty"), blank("a b"), quoted("a\"b");
    fed.EnableDistribution();
    for (t_HiResTime ticks = 1; ticks < (t_HiResTime(1) << 40); ticks *= 3)
        fed.NewDur(ticks);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || commands().empty())
        return 0;
    const Command &command = commands()[data[0] % commands().size()];
    const bool nullText = (data[0] & 0x40) != 0 && size == 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    std::unique_ptr<ContextTimerMax> named;
    if (data[0] & 0x80) {
        named.reset(new ContextTimerMax(text.data()));
        named->NewDur(size);
    }
    int intValue = 0;
    double doubleValue = 0;
    std::memcpy(&intValue, text.data(), std::min(sizeof intValue, size - 1));
    std::memcpy(&doubleValue, text.data(), std::min(sizeof doubleValue, size - 1));
    std::vector<iocshArgBuf> args(command.def->nargs > 0 ? command.def->nargs : 1);
    for (int i = 0; i < command.def->nargs; ++i) {
        switch (command.def->arg[i]->type) {
        case iocshArgInt:
            args[i].ival = cheapSelfTestValue(command.def->name, intValue);
            break;
        case iocshArgDouble:
            args[i].dval = doubleValue;
            break;
        default:
            args[i].sval = nullText ? nullptr : text.data();
            break;
        }
    }
    command.func(args.data());
    return 0;
}
