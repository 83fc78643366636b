// Internal to the module, and no part of its API: where the text lines of
// its three libraries go, the format of their numbers, and the usage text of
// their shell commands.  Compiled into libtickwise only, and exported from it
// for libtickwiseDevice and libtickwiseRecordTiming, so that the process has
// one lock for std::cout's format, whichever library changes or reads it.
//
// Lines go to the IOC shell's current output or error stream, so that the
// shell's ">" and "2>" capture what a command prints; outside a redirected
// command that is the process's stdout or stderr.  Each line is written
// whole, with its newline, by one call, then flushed, so lines of several
// threads never mix within a line.
#ifndef INC_tickwise_ShellIo_H
#define INC_tickwise_ShellIo_H

#include <exception>
#include <ios>
#include <sstream>
#include <string>

#include <iocsh.h>
#include <shareLib.h>

namespace tickwise {

// A stream for building one line.  Integers come out in plain decimal,
// padding is blanks, exponents lower case, and no '+' or locale grouping
// appears, whatever a caller left on std::cout; only std::cout's
// floating-point notation (general, fixed or scientific) and precision
// carry over, so that doubles follow the format the stream is in.  They
// are read under the lock under which setCoutFormat changes them.
// (Its destructor is defined in ShellIo.cpp, so that the class's vtable
// and typeinfo live in libtickwise alone.)
class epicsShareClass LineStream : public std::ostringstream {
public:
    LineStream();
    ~LineStream();
};

// Sets the fields of std::cout's flags that mask selects to those of flags,
// and its precision, under the lock under which LineStream reads them: the
// module's own changes of std::cout's format never race the lines that
// other threads build meanwhile.  The lock is held for nothing else.
epicsShareFunc void setCoutFormat(std::ios_base::fmtflags flags, std::ios_base::fmtflags mask,
                                  std::streamsize precision);

epicsShareFunc void writeOutLine(const std::string &text);
epicsShareFunc void writeErrLine(const std::string &text);

// Writes "<operation>: failed (<what>)" on the error stream; never throws.
epicsShareFunc void reportFailure(const char *operation, const char *what) noexcept;

// Run f for a C entry point or a shell command: whatever f throws becomes
// one failure line, so that no exception crosses into C code or the shell.
// callGuarded returns f's result, or fallback when f threw.
template <typename Func>
void runGuarded(const char *operation, Func f) noexcept
{
    try {
        f();
    } catch (const std::exception &e) {
        reportFailure(operation, e.what());
    } catch (...) {
        reportFailure(operation, "unknown exception");
    }
}

template <typename Result, typename Func>
Result callGuarded(const char *operation, Result fallback, Func f) noexcept
{
    try {
        return f();
    } catch (const std::exception &e) {
        reportFailure(operation, e.what());
    } catch (...) {
        reportFailure(operation, "unknown exception");
    }
    return fallback;
}

}  // namespace tickwise

// The last member of an iocshFuncDef: its usage text, shown by "help NAME",
// on Bases whose shell has one; nothing on older Bases.
#ifdef IOCSHFUNCDEF_HAS_USAGE
#define TICKWISE_IOCSH_USAGE(text) , text
#else
#define TICKWISE_IOCSH_USAGE(text)
#endif

#endif  // INC_tickwise_ShellIo_H
