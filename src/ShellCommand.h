// Internal to the module, and no part of its API: a part's IOC shell
// commands as one table of definitions, which the part's one registrar
// hands to the shell, as EPICS Base registers its own commands.  All
// inline, so that record timing uses it without an export.
#ifndef INC_tickwise_ShellCommand_H
#define INC_tickwise_ShellCommand_H

#include <cstddef>
#include <cstring>

#include <iocsh.h>

namespace tickwise {

// A command's definition (name, arguments, usage) and its handler.  Both
// live for the process, as the shell keeps the pointers.
struct ShellCommand {
    const iocshFuncDef *def;
    iocshCallFunc call;
};

// Registers every command of the table, in its order.
template <std::size_t N>
void registerShellCommands(const ShellCommand (&table)[N])
{
    for (const ShellCommand &command : table)
        iocshRegister(command.def, command.call);
}

// Registers the one command of the table called name.
template <std::size_t N>
void registerShellCommand(const ShellCommand (&table)[N], const char *name)
{
    for (const ShellCommand &command : table)
        if (std::strcmp(command.def->name, name) == 0)
            iocshRegister(command.def, command.call);
}

}  // namespace tickwise

// Defines and exports COMMANDRegister, the registrar of COMMAND alone.  An
// IOC built against an earlier tickwise, whose tickwise.dbd named one
// registrar for each command, has its registration call these by name, so
// they stay beside the part's registrar.  Give it after <epicsExport.h>.
#define TICKWISE_ONE_COMMAND_REGISTRAR(table, command)                                                   \
    static void command##Register(void) { tickwise::registerShellCommand(table, #command); }             \
    epicsExportRegistrar(command##Register)

#endif  // INC_tickwise_ShellCommand_H
