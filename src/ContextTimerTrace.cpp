// The trace's session: the three C entry points of ContextTimerTrace.h,
// their checks, and the writer thread that ends a trace and writes its
// file.  One session at a time; its state is what the PVs show.  Also the
// span entry and the ring's size, the recorder's settings that
// ContextTimerTrace.h gives callers.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "ContextTimerFigures.h"
#include "ContextTimerMax.h"
#include "ContextTimerTrace.h"
#include "ContextTimerTraceFile.h"
#include "ContextTimerTraceRing.h"
#include "ShellIo.h"

int contextTimerTracePasses = tickwise::defaultRingPasses;
int contextTimerTraceMB = 64;

namespace {

using namespace tickwise;

enum TraceState { StateOff = 0, StateRecording = 1, StateArmed = 2, StateWriting = 3, StateFailed = 4 };

// Indexed by TraceState, so the words must stay in the order of its values.
const char *const stateWords[] = {"off", "recording", "armed", "writing"};

// The error texts and the header give this limit and the next one in words, so a change here must
// be made there too.
const double maxTraceSeconds = 3600.0;
// What the trigger's ring notes keep before a new maximum, and what it
// records after one, at most.
const double maxWindowSeconds = 60.0;

// Filled in by a command and copied twice in start: the session's copy is what a null pszName
// prints, the writer thread's own copy is what it works from. A timed trace uses seconds, a
// triggered one name, before and after.
struct TraceRequest {
    bool onMax = false;
    std::string operation;
    std::string file;
    std::string name;
    double seconds = 0.0;
    double before = 0.0;
    double after = 0.0;
    t_HiResTime startTick = 0;
};

// Made by the first command, and freed only as the library is finalised
// (StopAtExit), once its writer has ended.
struct Session {
    std::mutex lock;
    std::condition_variable wake;
    std::thread writer;
    int state = StateOff;  // read without the lock by the PVs
    bool stopRequested = false;
    TraceRequest request;
    std::string lastFile;
    unsigned long long lastOverwritten = 0;
    // The last trace that ended in a write could not write its file; until
    // one is written, an idle recorder shows it.
    bool lastWriteFailed = false;  // read without the lock by the PVs
};

// Constant-initialised, so that they serve static destructors too.
std::mutex sessionCreation;
Session *pSession = nullptr;

// Makes the session at the first call, whichever entry point that is. Creation has a lock of its
// own because the session's lock does not exist until then.
Session &session()
{
    std::lock_guard<std::mutex> guard(sessionCreation);
    if (!pSession)
        pSession = new Session;
    return *pSession;
}

// Lets the exit find out whether there is anything to end without making a session just to free
// it.
bool haveSession()
{
    std::lock_guard<std::mutex> guard(sessionCreation);
    return pSession != nullptr;
}

// The release store pairs with the acquire loads of canStart, stop and ContextTimerTraceState.
void setState(Session &s, int state)
{
    __atomic_store_n(&s.state, state, __ATOMIC_RELEASE);
}

std::string decimal(long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    return text;
}

std::string secondsText(double seconds)
{
    char text[32];
    snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Waits with the lock held until the tick deadline or a stop; false on a stop.
bool waitUntil(Session &s, std::unique_lock<std::mutex> &guard, t_HiResTime deadline, double rate)
{
    for (;;) {
        if (s.stopRequested)
            return false;
        const t_HiResTime left = deadline - GetHiResTicks();
        if (left <= 0)
            return true;
        const double leftMs = static_cast<double>(left) / rate * 1000.0;
        guard.unlock();
        keepSpareRings();
        guard.lock();
        s.wake.wait_for(guard, std::chrono::milliseconds(leftMs < 10.0 ? 1 + static_cast<long>(leftMs) : 10));
    }
}

// Waits for the trigger, noting the rings' counts meanwhile; false on a stop.
bool waitForTrigger(Session &s, std::unique_lock<std::mutex> &guard, t_HiResTime keepTicks,
                    TriggerHit &hit)
{
    for (;;) {
        if (s.stopRequested)
            return false;
        if (triggerFired(hit))
            return true;
        guard.unlock();
        keepSpareRings();
        noteRingCounts(GetHiResTicks(), keepTicks);
        guard.lock();
        s.wake.wait_for(guard, std::chrono::milliseconds(10));
    }
}

void writeFile(Session &s, const TraceRequest &request, TraceFileContent &content,
               t_HiResTime windowStart, t_HiResTime windowEnd)
{
    content.threads = freezeRings(windowStart, content.lost);
    unsigned long long passes = 0, overwritten = 0;
    std::string reason;
    const bool written = writeTraceFile(request.file, content, windowStart, windowEnd, passes, overwritten, reason);
    __atomic_store_n(&s.lastWriteFailed, !written, __ATOMIC_RELEASE);
    if (written) {
        writeOutLine(request.operation + ": wrote " + request.file + ": " + decimal(static_cast<long long>(passes)) +
                     " passes of " + decimal(static_cast<long long>(content.threads.size())) + " threads, " +
                     decimal(static_cast<long long>(overwritten)) + " overwritten" +
                     (content.lost ? ", " + decimal(static_cast<long long>(content.lost)) +
                                         " lost (no ring left in contextTimerTraceMB)"
                                   : std::string()));
        std::lock_guard<std::mutex> guard(s.lock);
        s.lastFile = request.file;
        s.lastOverwritten = overwritten;
    } else {
        writeErrLine(request.operation + ": cannot write " + request.file + " (" + reason +
                     "); no file written");
    }
}

void runTrace(Session &s, TraceRequest request)
{
    bool stopped = true;
    runGuarded(request.operation.c_str(), [&] {
        // The command calibrated the clock before the window began.
        const double rate = HiResTicksPerSecond();
        TraceFileContent content;
        t_HiResTime windowStart = request.startTick;
        t_HiResTime deadline = request.startTick + static_cast<t_HiResTime>(request.seconds * rate);
        std::unique_lock<std::mutex> guard(s.lock);
        bool go = true;
        if (request.onMax) {
            const t_HiResTime before = static_cast<t_HiResTime>(request.before * rate);
            go = waitForTrigger(s, guard, before + static_cast<t_HiResTime>(rate), content.hit);
            if (go) {
                setState(s, StateRecording);
                content.haveTrigger = true;
                windowStart = content.hit.start - before;
                deadline = content.hit.end + static_cast<t_HiResTime>(request.after * rate);
            }
        }
        go = go && waitUntil(s, guard, deadline, rate);
        setTraceRecording(false);
        disarmTrigger();
        if (go) {
            setState(s, StateWriting);
            guard.unlock();
            writeFile(s, request, content, windowStart, deadline);
            guard.lock();
        }
        stopped = s.stopRequested;
    });
    closeRings();
    setState(s, StateOff);
    // The rings' memory stays a moment for a trace that follows; a stop
    // hands it to the thread it starts for that.
    if (!stopped)
        lingerThenRelease(1.0);
}

bool haveFile(const char *operation, const char *pszFile)
{
    if (pszFile && *pszFile)
        return true;
    writeErrLine(std::string(operation) + ": no FILE given");
    return false;
}

// A setting of the trace's (an IOC variable): within its limits, or one
// line, and the value last in force put back.
bool validSetting(const char *operation, const char *name, int &setting, int &inForce, long long low,
                  long long high)
{
    const int value = __atomic_load_n(&setting, __ATOMIC_RELAXED);
    if (value >= low && value <= high) {
        inForce = value;
        return true;
    }
    writeErrLine(std::string(operation) + ": " + name + " must be from " + decimal(low) + " to " +
                 decimal(high) + ", not " + decimal(value));
    __atomic_store_n(&setting, inForce, __ATOMIC_RELAXED);
    return false;
}

// The megabytes the machine has: the most a trace's rings may take.
long long machineMB()
{
    const long long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageBytes > 0 ? pages / (1048576 / pageBytes) : 1LL << 20;
}

// The settings last in force, which a bad one gives way to.
int passesInForce = tickwise::defaultRingPasses;
int budgetInForce = 64;

// The checks every trace makes before it starts, the lock held: the ring
// size and the budget, no other trace, and the file, which is made
// absolute.
bool canStart(Session &s, const char *operation, std::string &file)
{
    if (!validSetting(operation, "contextTimerTracePasses", contextTimerTracePasses, passesInForce, minRingPasses,
                      maxRingPasses) ||
        !validSetting(operation, "contextTimerTraceMB", contextTimerTraceMB, budgetInForce, 1,
                      std::min<long long>(machineMB(), 1 << 30)))
        return false;
    const int state = __atomic_load_n(&s.state, __ATOMIC_ACQUIRE);
    if (state != StateOff) {
        writeErrLine(std::string(operation) + ": a trace is " + stateWords[state] +
                     " already (StopContextTimerTrace ends it)");
        return false;
    }
    std::string reason, absolute;
    if (!prepareTraceFile(file, absolute, reason)) {
        writeErrLine(std::string(operation) + ": cannot write " + (absolute.empty() ? file : absolute) + " (" +
                     reason + ")");
        return false;
    }
    file = absolute;
    return true;
}

// The clock's rate is measured before a trace's window begins: the window
// and the waits are in ticks of the rate in force, and the first
// conversion of the process takes about a second.
void calibrateClock()
{
    HiResTicksToSeconds(1);
}

// Starts the writer thread of a request, the lock held; false after one
// line when the budget holds no ring.
bool start(Session &s, TraceRequest &request, int state)
{
    if (s.writer.joinable()) {
        // The last trace's, which has ended, or the one that keeps its
        // rings' memory a moment: this trace takes it.
        cutLinger(true);
        s.writer.join();
    }
    s.stopRequested = false;
    if (!openRings(passesInForce, static_cast<long long>(budgetInForce) << 20, request.startTick)) {
        writeErrLine(request.operation + ": no memory for the trace's rings (contextTimerTraceMB " +
                     decimal(budgetInForce) + ")");
        return false;
    }
    s.request = request;
    setState(s, state);
    if (request.onMax)
        armTrigger(request.name);
    setTraceRecording(true);
    try {
        s.writer = std::thread(runTrace, std::ref(s), request);
    } catch (...) {
        setTraceRecording(false);
        disarmTrigger();
        closeRings();
        setState(s, StateOff);
        throw;
    }
    return true;
}

bool validSeconds(double value, double low, bool lowIncluded, double high)
{
    // The finite check refuses NaN and infinities. A low end of 0 is refused for SECONDS but
    // accepted for BEFORE and AFTER.
    return std::isfinite(value) && (lowIncluded ? value >= low : value > low) && value <= high;
}

// Ends a trace without writing; joins its writer.  Quiet when none runs.
int stop(bool quiet)
{
    Session &s = session();
    std::thread writer;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const int state = __atomic_load_n(&s.state, __ATOMIC_ACQUIRE);
        if (state == StateWriting) {
            if (!quiet)
                writeOutLine("StopContextTimerTrace: the file is being written; it will be finished");
            return 0;
        }
        if (state == StateOff) {
            if (!quiet)
                writeOutLine("StopContextTimerTrace: no trace is running");
            return 0;
        }
        s.stopRequested = true;
        setTraceRecording(false);
        disarmTrigger();
        writer = std::move(s.writer);
    }
    s.wake.notify_all();
    if (writer.joinable())
        writer.join();
    {
        // The rings' memory goes a moment later, unless a trace that begins
        // meanwhile takes it.
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.writer.joinable())
            s.writer = std::thread([] { lingerThenRelease(1.0); });
    }
    if (!quiet)
        writeOutLine("StopContextTimerTrace: stopped; no file written");
    return 0;
}

// Ends a running trace as the process exits or the library is unloaded,
// before the code its writer runs goes, and frees the session.
struct StopAtExit {
    ~StopAtExit()
    {
        runGuarded("StopContextTimerTrace", [] {
            if (!haveSession())
                return;
            stop(true);
            cutLinger(false);
            Session &s = session();
            std::thread writer;
            {
                std::lock_guard<std::mutex> guard(s.lock);
                writer = std::move(s.writer);
            }
            if (writer.joinable())
                writer.join();
            std::lock_guard<std::mutex> guard(sessionCreation);
            delete pSession;
            pSession = nullptr;
        });
    }
} stopAtExit;

}  // namespace

void ContextTimerMaxNewSpan(ContextTimerMax &rec, t_HiResTime dur, t_HiResTime start, t_HiResTime end)
{
    tickwise::RecordFigures::NewSpan(rec, dur, start, end);
}

int TraceContextTimers(double seconds, const char *pszFile)
{
    return callGuarded("TraceContextTimers", -1, [&] {
        const char *const operation = "TraceContextTimers";
        if (!validSeconds(seconds, 0.0, false, maxTraceSeconds)) {
            writeErrLine(std::string(operation) + ": SECONDS must be above 0 and at most 3600, not " +
                         secondsText(seconds));
            return -1;
        }
        if (!haveFile(operation, pszFile))
            return -1;
        calibrateClock();
        Session &s = session();
        std::lock_guard<std::mutex> guard(s.lock);
        TraceRequest request;
        request.operation = operation;
        request.file = pszFile;
        request.seconds = seconds;
        if (!canStart(s, operation, request.file))
            return -1;
        if (!start(s, request, StateRecording))
            return -1;
        writeOutLine(std::string(operation) + ": recording for " + secondsText(seconds) +
                     " s, then writing " + request.file);
        return 0;
    });
}

int TraceContextTimersOnMax(const char *pszName, const char *pszFile, double before, double after)
{
    return callGuarded("TraceContextTimersOnMax", -1, [&] {
        const char *const operation = "TraceContextTimersOnMax";
        Session &s = session();
        if (!pszName) {
            std::lock_guard<std::mutex> guard(s.lock);
            const int state = __atomic_load_n(&s.state, __ATOMIC_ACQUIRE);
            const TraceRequest &armed = s.request;
            if (state == StateOff || !armed.onMax)
                writeOutLine(std::string(operation) + ": nothing armed (a trace is " + stateWords[state] + ")");
            else
                writeOutLine(std::string(operation) + ": " + stateWords[state] + " on " + armed.name +
                             ", keeping " + secondsText(armed.before) + " s before a new maximum and " +
                             secondsText(armed.after) + " s after, for " + armed.file);
            return 0;
        }
        if (!*pszName) {
            writeErrLine(std::string(operation) + ": no NAME given");
            return -1;
        }
        if (!haveFile(operation, pszFile))
            return -1;
        const struct {
            const char *label;
            double value;
        } windows[] = {{"BEFORE", before}, {"AFTER", after}};
        for (const auto &window : windows)
            if (!validSeconds(window.value, 0.0, true, maxWindowSeconds)) {
                writeErrLine(std::string(operation) + ": " + window.label +
                             " must be from 0 to 60 seconds (what the trace keeps), not " +
                             secondsText(window.value));
                return -1;
            }
        calibrateClock();
        std::lock_guard<std::mutex> guard(s.lock);
        TraceRequest request;
        request.onMax = true;
        request.operation = operation;
        request.name = pszName;
        request.file = pszFile;
        request.before = before;
        request.after = after;
        if (!canStart(s, operation, request.file))
            return -1;
        ContextTimerStats stats;
        const bool known = ContextTimerMax::GetStatsByName(request.name, stats);
        if (!start(s, request, StateArmed))
            return -1;
        writeOutLine(std::string(operation) + ": armed on " + request.name +
                     (known ? "" : " (no timer has that name yet; one made later counts)") + ", keeping " +
                     secondsText(before) + " s before a new maximum and " + secondsText(after) +
                     " s after, for " + request.file);
        return 0;
    });
}

int StopContextTimerTrace(void)
{
    return callGuarded("StopContextTimerTrace", -1, [] { return stop(false); });
}

int ContextTimerTraceState(void)
{
    Session &s = session();
    const int state = __atomic_load_n(&s.state, __ATOMIC_ACQUIRE);
    return state == StateOff && __atomic_load_n(&s.lastWriteFailed, __ATOMIC_ACQUIRE) ? StateFailed : state;
}

void ContextTimerTraceLastFile(char *pBuffer, size_t size)
{
    if (!pBuffer || size == 0)
        return;
    runGuarded("ContextTimerTraceLastFile", [&] {
        // Emptied first, so that the caller finds a valid string even if something below throws.
        pBuffer[0] = '\0';
        Session &s = session();
        std::lock_guard<std::mutex> guard(s.lock);
        // With a size of 40 at most 39 characters are copied; strncpy adds no terminator when it
        // cuts, so the next line does.
        strncpy(pBuffer, s.lastFile.c_str(), size - 1);
        pBuffer[size - 1] = '\0';
    });
}

double ContextTimerTraceOverwritten(void)
{
    return callGuarded("ContextTimerTraceOverwritten", 0.0, [] {
        Session &s = session();
        std::lock_guard<std::mutex> guard(s.lock);
        return static_cast<double>(s.lastOverwritten);
    });
}
