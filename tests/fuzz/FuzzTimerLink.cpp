// libFuzzer target: the link parser of the device support "ContextTimer"
// ("@ITEM NAME", the stringin's "@maxtime NAME") for every record type it
// serves, with and without the tickwise:follows tag, and the check of the
// link's name against the name the template was loaded with
// (tickwise:name).
//
// The parser reads the link alone and needs no record.  Input: the link's
// text, then after a newline the loaded name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TimerLink.h"

using namespace tickwise::device::contextTimer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string::size_type newline = input.find('\n');
    std::string linkText = input.substr(0, newline);
    const std::string loadedName = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    // Base hands the link over as a C string.
    linkText.resize(std::strlen(linkText.c_str()));
    std::vector<char> text(linkText.begin(), linkText.end());
    text.push_back('\0');

    DBLINK link = DBLINK();
    link.type = INST_IO;
    link.value.instio.string = text.data();
    for (const RecordItems *items : {&aiList, &longinList, &biList, &waveformList, &lsiList, &boList}) {
        for (bool follows : {false, true}) {
            TimerLink parsed;
            const std::string problem = parseLink(link, *items, follows, parsed);
            if (problem.empty() != parsed.valid)
                __builtin_trap();  // a link is sound exactly when no problem is named
            if (parsed.valid)
                nameProblem(parsed.timerName, loadedName);
        }
    }
    MaxTimeLink maxTime;
    if (parseMaxTimeLink(link, maxTime).empty() != maxTime.valid || (maxTime.valid && maxTime.timerName.empty()))
        __builtin_trap();  // sound exactly when no problem is named, and then with a name
    return 0;
}
