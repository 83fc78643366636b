// Loads libtickwise with dlopen, then a library holding a static record,
// and unloads both with dlclose, twice over in one process.
//
//   loadAndUnload LIBTICKWISE HOLDER ORDER
//
// ORDER is "holder-first" (dlclose the holder, then libtickwise) or
// "tickwise-first" (dlclose libtickwise while the holder still holds its
// record; the loader keeps libtickwise until the holder goes).  Each step
// prints one line, and the registry is shown through libtickwise's C entry
// points at every stage.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <epicsThread.h>
#include <registryFunction.h>

namespace {

typedef int (*ShowAll)(void);
typedef int (*Overhead)(unsigned int);

void say(const std::string &text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void *open(const char *path, int flags)
{
    void *handle = dlopen(path, flags);
    if (!handle && !(flags & RTLD_NOLOAD)) {
        std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        std::exit(2);
    }
    return handle;
}

void *symbol(void *handle, const char *name)
{
    void *address = dlsym(handle, name);
    if (!address) {
        std::fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
        std::exit(2);
    }
    return address;
}

bool loaded(const char *path)
{
    void *handle = open(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != NULL;
}

void close(void *handle, const char *what)
{
    if (dlclose(handle) != 0) {
        std::fprintf(stderr, "dlclose %s: %s\n", what, dlerror());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 4 || (std::strcmp(argv[3], "holder-first") != 0 &&
                      std::strcmp(argv[3], "tickwise-first") != 0)) {
        std::fprintf(stderr, "usage: loadAndUnload LIBTICKWISE HOLDER holder-first|tickwise-first\n");
        return 2;
    }
    const char *tickwisePath = argv[1], *holderPath = argv[2];
    const bool holderFirst = std::strcmp(argv[3], "holder-first") == 0;
    // libtickwise takes the EPICS services from the process: these keep
    // libCom and the function registry in the program, to be exported.
    epicsThreadSleep(0.0);
    registryFunctionFind("");

    for (int round = 1; round <= 2; ++round) {
        say("round " + std::to_string(round));
        void *tickwise = open(tickwisePath, RTLD_NOW | RTLD_GLOBAL);
        *static_cast<int *>(symbol(tickwise, "DEBUG_HI_RES_TIME")) = 0;
        const ShowAll showAll = reinterpret_cast<ShowAll>(symbol(tickwise, "ShowAllContextTimers"));
        const Overhead overhead = reinterpret_cast<Overhead>(symbol(tickwise, "testTimerOverhead"));
        say("registry after loading libtickwise:");
        showAll();
        overhead(3);

        void *holder = open(holderPath, RTLD_NOW);
        say("registry after loading the holder:");
        showAll();

        if (holderFirst) {
            close(holder, "holder");
            say("registry after unloading the holder:");
            showAll();
            close(tickwise, "libtickwise");
        } else {
            close(tickwise, "libtickwise");
            say(std::string("libtickwise ") + (loaded(tickwisePath) ? "kept" : "gone") +
                " while the holder is loaded; registry:");
            showAll();
            close(holder, "holder");
        }
        say(std::string("libtickwise ") + (loaded(tickwisePath) ? "still loaded" : "unloaded"));
    }
    return 0;
}
