// The trace file; see ContextTimerTraceFile.h.  Built by hand rather than
// with printf: a file of a million passes is written in well under a second.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ContextTimerMax.h"
#include "ContextTimerRegistry.h"
#include "ContextTimerTraceFile.h"

namespace tickwise {

namespace {

// POSIX seconds of the EPICS epoch, 1990-01-01 00:00:00 UTC.
const long long epicsEpochPosixSeconds = 631152000LL;

// Ticks to nanoseconds on the EPICS clock: one pair of readings of both
// clocks, then the rate, so that every event is placed alike.
struct ClockMap {
    // The tick and the EPICS time, as POSIX nanoseconds, of one and the same moment.
    t_HiResTime refTick;
    long long refNs;
    double nsPerTick;
    long long ns(t_HiResTime tick) const
    {
        // The ticks are subtracted as integers before the conversion to double, which keeps the
        // double small and exact near the reference. With 0.5 ns per tick, a tick 200 after the
        // reference lies 100 ns after it, and one 100 before it lies 50 ns before.
        return refNs + std::llround(static_cast<double>(tick - refTick) * nsPerTick);
    }
};

// The seconds that 1000000000 ticks take are, as a number, the nanoseconds of one tick: at 2 GHz
// they take 0.5 s, so a tick is 0.5 ns. False when the EPICS clock gives no time.
bool mapClock(ClockMap &map)
{
    // Calibrates first, if no conversion has.
    map.nsPerTick = HiResTicksToSeconds(1000000000LL);
    map.refTick = GetHiResTicks();
    epicsTime when;
    if (!ContextTimerMax::TickToEpicsTime(map.refTick, when))
        return false;
    const epicsTimeStamp stamp = when;
    // Even the largest 32-bit count of EPICS seconds stays below 5e18 ns here, within a signed
    // 64-bit number.
    map.refNs = (static_cast<long long>(stamp.secPastEpoch) + epicsEpochPosixSeconds) * 1000000000LL +
                static_cast<long long>(stamp.nsec);
    return true;
}

void appendUnsigned(std::string &out, unsigned long long value)
{
    // The largest 64-bit value has 20 digits. They come out lowest first and are appended in
    // reverse; the do loop makes 0 give one digit.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        out += digits[--n];
}

// Nanoseconds as microseconds with 3 decimals.
void appendMicroseconds(std::string &out, long long ns)
{
    // The sign is written apart, since the division below works on the unsigned magnitude: -1500
    // ns gives -1.500, and 1234567 ns gives 1234.567.
    if (ns < 0) {
        out += '-';
        ns = -ns;
    }
    appendUnsigned(out, static_cast<unsigned long long>(ns) / 1000);
    const unsigned int frac = static_cast<unsigned int>(static_cast<unsigned long long>(ns) % 1000);
    out += '.';
    // Each digit is written even when it is zero, so 5 ns becomes 0.005 and not 0.5.
    out += static_cast<char>('0' + frac / 100);
    out += static_cast<char>('0' + frac / 10 % 10);
    out += static_cast<char>('0' + frac % 10);
}

// The length of the UTF-8 sequence at text[i], or 0 if none starts there.
size_t utf8Length(const std::string &text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. Bytes 0x80 to 0xBF merely continue a sequence, and 0xC0 and
    // 0xC1 could start only overlong ones, so these give 0.
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Bytes from 0xF5 up got length 3 from the line above and are refused here, as is a sequence
    // cut off by the end of the text.
    if (c >= 0xF5 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// A JSON string: quotes, backslashes and control characters escaped, a
// byte that is no part of UTF-8 given as U+FFFD.
std::string jsonString(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = utf8Length(text, i)) {
            out.append(text, i, length);
            i += length;
        } else {
            // Steps over one byte alone, so that valid text right after a bad byte is kept.
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

// The quoted name of every live record, by address.
struct NamedRecord {
    // Serves as a key to compare and is not dereferenced after the walk, as the record may be gone
    // by then.
    const ContextTimerMax *pRec;
    std::string quotedName;
};

class RecordNames {
public:
    RecordNames()
    {
        Registry::ForEach([&](ContextTimerMax &rec) {
            m_Names.push_back(NamedRecord{&rec, RegistryNode::Name(rec)});
        });
        // Until here quotedName holds the plain name; quoting waits until the walk over the
        // registry is done, and is done once per record rather than once per pass.
        for (NamedRecord &named : m_Names)
            named.quotedName = jsonString(named.quotedName);
        // Sorted for the binary search in of, which must use the same order. std::less orders
        // unrelated pointers, for which the built-in comparison promises nothing.
        std::sort(m_Names.begin(), m_Names.end(), [](const NamedRecord &a, const NamedRecord &b) {
            return std::less<const ContextTimerMax *>()(a.pRec, b.pRec);
        });
    }
    // "(destroyed timer)" for a record that no longer exists.
    const std::string &of(const ContextTimerMax *pRec) const
    {
        // Static, so that the reference returned stays valid like one into m_Names.
        static const std::string destroyed = "\"(destroyed timer)\"";
        const auto found = std::lower_bound(m_Names.begin(), m_Names.end(), pRec,
                                            [](const NamedRecord &named, const ContextTimerMax *p) {
                                                return std::less<const ContextTimerMax *>()(named.pRec, p);
                                            });
        return found != m_Names.end() && found->pRec == pRec ? found->quotedName : destroyed;
    }

private:
    std::vector<NamedRecord> m_Names;
};

std::string decimal(unsigned long long value)
{
    std::string text;
    appendUnsigned(text, value);
    return text;
}

// The file being written: lines gathered and handed to stdio in blocks.
class EventFile {
public:
    // Does not own the stream; writeTraceFile closes it.
    explicit EventFile(FILE *pFile) : m_pFile(pFile), m_Failed(false) { m_Text.reserve(1 << 20); }
    // Callers may keep this reference across flushes, since flush empties the same string.
    std::string &text() { return m_Text; }
    void flushIfFull()
    {
        if (m_Text.size() >= (1u << 20))
            flush();
    }
    void flush()
    {
        // A short write is remembered until the end and the text is dropped regardless, so the
        // buffer does not grow on a full disk.
        if (!m_Text.empty() && fwrite(m_Text.data(), 1, m_Text.size(), m_pFile) != m_Text.size())
            m_Failed = true;
        m_Text.clear();
    }
    bool failed() const { return m_Failed; }

private:
    FILE *m_pFile;
    bool m_Failed;
    std::string m_Text;
};

void appendPid(std::string &out, long pid, long tid)
{
    // Starts with a comma, so it must follow another member of the same object.
    out += ",\"pid\":";
    appendUnsigned(out, static_cast<unsigned long long>(pid));
    out += ",\"tid\":";
    appendUnsigned(out, static_cast<unsigned long long>(tid));
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

std::string folderOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The start of the names of path's temporary files, in its folder: short
// whatever path's own name, and path's alone (but for a clash of hashes,
// which costs no more than the removal of the other's leftovers).
std::string temporaryPrefix(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    unsigned long long hash = 14695981039346656037ULL;  // FNV-1a
    for (std::string::size_type i = slash + 1; i < path.size(); ++i) {
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 1099511628211ULL;
    }
    char text[40];
    snprintf(text, sizeof text, ".tickwise-trace-%016llx-", hash);
    return text;
}

std::string temporaryPattern(const std::string &path)
{
    const std::string folder = folderOf(path);
    return folder + (folder == "/" ? "" : "/") + temporaryPrefix(path) + "XXXXXX";
}

// Whether path names nothing, or a regular file of one link; false with
// the reason.
bool usableTarget(const std::string &path, std::string &reason)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        reason = errnoText(errno);
        return false;
    }
    const mode_t type = info.st_mode & S_IFMT;
    const char *const kind = type == S_IFLNK ? "a symbolic link"
                             : type == S_IFDIR ? "a folder"
                             : type == S_IFCHR ? "a character device"
                             : type == S_IFBLK ? "a block device"
                             : type == S_IFIFO ? "a FIFO"
                             : type == S_IFSOCK ? "a socket"
                             : type == S_IFREG ? nullptr
                                               : "not a regular file";
    if (kind) {
        reason = std::string(kind) + ", which a trace does not replace";
        if (type == S_IFLNK)
            reason += "; name the file it points to";
        return false;
    }
    if (info.st_nlink > 1) {
        reason = "a file of " + decimal(static_cast<unsigned long long>(info.st_nlink)) +
                 " hard links, which a trace does not part";
        return false;
    }
    return true;
}

// Removes the temporary files of path that no writer holds: each writer
// holds a lock on its own until it renames or removes it, and a killed
// one's lock went with it.  Only the effective user's regular files.
void removeLeftTemporaries(const std::string &path)
{
    const std::string folder = folderOf(path);
    const std::string prefix = temporaryPrefix(path);
    DIR *const pFolder = opendir(folder.c_str());
    if (!pFolder)
        return;
    while (const dirent *pEntry = readdir(pFolder)) {
        const std::string name = pEntry->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const int fd = openat(dirfd(pFolder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(pFolder), name.c_str(), 0);
        close(fd);
    }
    closedir(pFolder);
}

// Renames temporary to path unless path became something a trace does not
// replace; where the system has it, a path that appears after the check is
// not replaced either.
bool renameOver(const std::string &temporary, const std::string &path, std::string &reason)
{
    for (int tries = 0; tries < 3; ++tries) {
        if (!usableTarget(path, reason)) {
            reason += "; it came while the trace was recorded";
            return false;
        }
        struct stat info;
        const bool present = lstat(path.c_str(), &info) == 0;
#ifdef SYS_renameat2
        if (!present) {
            const unsigned int noReplace = 1;  // RENAME_NOREPLACE
            if (syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), noReplace) == 0)
                return true;
            if (errno == EEXIST)
                continue;  // something came: check it again
            if (errno != EINVAL && errno != ENOSYS) {
                reason = errnoText(errno);
                return false;
            }
        }
#endif
        if (rename(temporary.c_str(), path.c_str()) == 0)
            return true;
        reason = errnoText(errno);
        return false;
    }
    reason = "it kept changing while the trace was written";
    return false;
}

}  // namespace

bool prepareTraceFile(const std::string &given, std::string &absolute, std::string &reason)
{
    absolute = given;
    if (given[0] != '/') {
        std::string folder(4096, '\0');
        while (!getcwd(&folder[0], folder.size())) {
            if (errno != ERANGE) {
                reason = "the current folder cannot be read: " + errnoText(errno);
                return false;
            }
            folder.resize(folder.size() * 2);
        }
        const std::string base(folder.c_str());
        absolute = base + (base == "/" ? "" : "/") + given;
    }
    if (!usableTarget(absolute, reason))
        return false;
    std::string probe = temporaryPattern(absolute);
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    unlink(probe.c_str());
    close(fd);
    removeLeftTemporaries(absolute);
    return true;
}

namespace {

// A thread's passes for the file: by start, of two that start together the
// longer first, so that a parent comes before what it holds; only those
// that overlap the window (the rings' notes of counts place it to a few
// milliseconds, and the recorder goes off a little after its end).
void passesForFile(const FrozenThread &thread, t_HiResTime windowStart, t_HiResTime windowEnd,
                   std::vector<TracePass> &kept)
{
    passesOf(thread, kept);
    std::stable_sort(kept.begin(), kept.end(), [](const TracePass &a, const TracePass &b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    kept.erase(std::upper_bound(kept.begin(), kept.end(), windowEnd,
                                [](t_HiResTime end, const TracePass &pass) { return end < pass.start; }),
               kept.end());
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [windowStart](const TracePass &pass) { return pass.end < windowStart; }),
               kept.end());
}

// Whether a timer's passes are a record's device waits (RecordTiming.h):
// they begin on another thread than the one that feeds them.
bool isWait(const std::string &quotedName)
{
    return quotedName.compare(0, 6, "\"wait ") == 0;
}

// Nanoseconds since 1970 as an ISO 8601 time of UTC, to the nanosecond.
std::string isoTime(long long ns)
{
    const time_t seconds = static_cast<time_t>(ns / 1000000000LL);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ns % 1000000000LL);
    return text;
}

}  // namespace

bool writeTraceFile(const std::string &path, TraceFileContent &content, t_HiResTime windowStart,
                    t_HiResTime windowEnd, unsigned long long &passes, unsigned long long &overwritten,
                    std::string &reason)
{
    ClockMap clock;
    if (!mapClock(clock)) {
        reason = "the EPICS clock cannot be read";
        return false;
    }
    passes = 0;
    overwritten = 0;
    // A first reading of the rings: what the file holds, and its origin,
    // the earliest start.  Then one thread's passes at a time.
    std::vector<TracePass> kept;
    bool anyPass = false;
    t_HiResTime origin = windowStart;
    for (const FrozenThread &thread : content.threads) {
        passesForFile(thread, windowStart, windowEnd, kept);
        if (!kept.empty() && (!anyPass || kept.front().start < origin))
            origin = kept.front().start;
        anyPass = anyPass || !kept.empty();
        passes += kept.size();
        overwritten += thread.overwritten;
    }
    if (content.haveTrigger && content.hit.start < origin)
        origin = content.hit.start;
    const long long originNs = clock.ns(origin);
    const RecordNames names;
    const long pid = static_cast<long>(getpid());

    std::string temporary = temporaryPattern(path);
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    // The mark of a temporary being written, held (by a copy of the
    // descriptor, which shares the lock) until it is renamed or removed.
    flock(fd, LOCK_EX);
    const int lockFd = dup(fd);
    FILE *const pFile = fdopen(fd, "w");
    if (!pFile) {
        reason = errnoText(errno);
        close(fd);
        unlink(temporary.c_str());
        if (lockFd >= 0)
            close(lockFd);
        return false;
    }
    // mkstemp makes the file for its owner alone; a trace is for whoever
    // may read the folder.
    fchmod(fd, 0644);

    EventFile file(pFile);
    std::string &out = file.text();
    out += "{\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"clock\":\"EPICS time; ts in microseconds since the "
           "origin\",\"origin_us\":";
    appendMicroseconds(out, originNs);
    out += ",\"origin\":\"";
    out += isoTime(originNs);
    out += "\",\"passes\":";
    appendUnsigned(out, passes);
    out += ",\"overwritten\":";
    appendUnsigned(out, overwritten);
    out += ",\"lost\":";
    appendUnsigned(out, content.lost);
    out += ",\"threads\":";
    appendUnsigned(out, content.threads.size());
    out += "},\n\"traceEvents\":[\n";
    bool first = true;
    auto separate = [&] {
        if (!first)
            out += ",\n";
        first = false;
    };
    for (const FrozenThread &thread : content.threads) {
        separate();
        out += "{\"ph\":\"M\",\"name\":\"thread_name\"";
        appendPid(out, pid, thread.osTid);
        out += ",\"args\":{\"name\":";
        out += jsonString(thread.threadName.empty() ? "thread " + decimal(static_cast<unsigned long long>(thread.osTid))
                                                    : thread.threadName);
        out += ",\"overwritten\":";
        appendUnsigned(out, thread.overwritten);
        out += "}}";
    }
    const auto appendTs = [&](t_HiResTime tick) { appendMicroseconds(out, clock.ns(tick) - originNs); };
    for (const FrozenThread &thread : content.threads) {
        passesForFile(thread, windowStart, windowEnd, kept);
        for (const TracePass &pass : kept) {
            separate();
            const std::string &quoted = names.of(pass.pRec);
            if (isWait(quoted)) {
                // One id per timer, so that its waits share a track.
                for (const char *phase : {"b", "e"}) {
                    if (*phase == 'e')
                        separate();
                    out += "{\"ph\":\"";
                    out += phase;
                    out += "\",\"cat\":\"wait\",\"name\":";
                    out += quoted;
                    out += ",\"id\":\"";
                    appendUnsigned(out, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pass.pRec)));
                    out += "\",\"ts\":";
                    appendTs(*phase == 'b' ? pass.start : pass.end);
                    appendPid(out, pid, thread.osTid);
                    out += '}';
                }
            } else {
                out += "{\"ph\":\"X\",\"name\":";
                out += quoted;
                const long long startNs = clock.ns(pass.start);
                out += ",\"ts\":";
                appendMicroseconds(out, startNs - originNs);
                out += ",\"dur\":";
                appendMicroseconds(out, clock.ns(pass.end) - startNs);
                appendPid(out, pid, thread.osTid);
                out += '}';
            }
            file.flushIfFull();
        }
    }
    std::vector<TracePass>().swap(kept);
    if (content.haveTrigger) {
        const TriggerHit &hit = content.hit;
        const std::string &quoted = names.of(hit.pRec);
        separate();
        out += "{\"ph\":\"i\",\"s\":\"t\",\"name\":\"new maximum\",\"ts\":";
        appendTs(hit.end);
        appendPid(out, pid, hit.osTid);
        out += ",\"args\":{\"timer\":";
        out += quoted;
        out += ",\"maximum_us\":";
        appendMicroseconds(out, std::llround(static_cast<double>(hit.newMax) * clock.nsPerTick));
        out += ",\"start_ts\":";
        appendTs(hit.start);
        out += "}}";
    }
    out += "\n]}\n";
    file.flush();
    const bool written = !file.failed() && fflush(pFile) == 0;
    const int writeError = errno;
    bool done = fclose(pFile) == 0 && written;
    if (!done)
        reason = errnoText(written ? errno : writeError);
    else
        done = renameOver(temporary, path, reason);
    if (!done)
        unlink(temporary.c_str());
    if (lockFd >= 0)
        close(lockFd);
    return done;
}

}  // namespace tickwise
