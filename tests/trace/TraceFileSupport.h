// Reading a trace file back for the tests: its events, by thread, and the
// waits and busy loops that make a trace to read.
#pragma once

#include "TraceJson.h"

#include <ContextTimerTrace.h>
#include <HiResTime.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

struct TraceEvent {
    std::string ph;
    std::string name;
    long long ts = 0;   // ns since 1970
    long long dur = 0;  // ns
    // As a viewer reads them: doubles of microseconds from the origin.
    double relativeTs = 0.0;
    double relativeDur = 0.0;
    long long tid = 0;
    const Json *pArgs = nullptr;
    long long end() const { return ts + dur; }
};

struct TraceFile {
    Json root;
    std::vector<TraceEvent> events;  // in file order
    std::map<long long, std::string> threadNames;

    std::vector<TraceEvent> of(const std::string &ph) const
    {
        std::vector<TraceEvent> found;
        for (const TraceEvent &e : events)
            if (e.ph == ph)
                found.push_back(e);
        return found;
    }
    std::vector<TraceEvent> passesOf(const std::string &name) const
    {
        std::vector<TraceEvent> found;
        for (const TraceEvent &e : of("X"))
            if (e.name == name)
                found.push_back(e);
        return found;
    }
};

inline std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Throws on a file that is not JSON or lacks what every event has.
inline TraceFile readTrace(const std::string &path)
{
    TraceFile file;
    file.root = JsonReader::parse(readWhole(path));
    // Every ts counts from the file's origin, which otherData gives in
    // microseconds since 1970: the events' times here are absolute.
    const long long originNs = file.root["otherData"]["origin_us"].nanos();
    for (const Json &e : file.root["traceEvents"].items) {
        TraceEvent event;
        event.ph = e["ph"].text;
        event.name = e["name"].text;
        event.tid = static_cast<long long>(e["tid"].number());
        if (e.has("ts")) {
            event.relativeTs = e["ts"].number();
            event.ts = originNs + e["ts"].nanos();
        }
        if (e.has("dur"))
            event.relativeDur = e["dur"].number();
        if (e.has("dur"))
            event.dur = e["dur"].nanos();
        if (e.has("args"))
            event.pArgs = &e["args"];
        if (event.ph == "M" && event.name == "thread_name")
            file.threadNames[event.tid] = e["args"]["name"].text;
        file.events.push_back(event);
    }
    return file;
}

// Waits until no trace runs (the file is written, or could not be: state
// 4, failed), for at most a minute.
inline bool waitForTraceOff()
{
    for (int i = 0; i < 6000; ++i) {
        const int state = ContextTimerTraceState();
        if (state == 0 || state == 4)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline void spinTicks(t_HiResTime ticks)
{
    const t_HiResTime start = GetHiResTicks();
    while (GetHiResTicks() - start < ticks) {
    }
}

// A folder of its own for a test's files, removed with what is in it.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        char name[] = "/tmp/tickwise-trace-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    // The names in the folder.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        FILE *listing = popen(("ls -A '" + path + "'").c_str(), "r");
        char line[4096];
        while (listing && fgets(line, sizeof line, listing)) {
            std::string name(line);
            name.erase(name.find_last_not_of('\n') + 1);
            found.push_back(name);
        }
        if (listing)
            pclose(listing);
        return found;
    }
};

// Microseconds since 1970 on the system clock, as nanoseconds.
inline long long systemNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
