/*
 * Carries out Win32 and C runtime file calls on Linux by mapping engine paths, which may hold
 * backslashes, a drive letter and any letter case, onto the names found on disk. Resolve walks a
 * path through cached folder listings and reports the Linux path and how much of it exists; the
 * calls then run the system function and, once they add, remove or rename an entry, drop the
 * listing of its folder. The runtime-style calls report failure through errno, the Win32-style
 * ones through a per-thread last error. Open files live as descriptors inside shared handle
 * objects, and folder searches as snapshots in a table with its own mutex.
 */
#include "platform/win32/Files.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Win32Local.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ioapi.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace win32 {

namespace {

// One value per thread, so a failure in one thread cannot overwrite the error another is about to
// read. Many calls leave it alone on success, so it means something only after a call has reported
// failure, or after the few calls that set it to ERROR_SUCCESS themselves.
thread_local DWORD lastError = ERROR_SUCCESS;

// ---- Text forms

std::u16string WidenAnsi(std::string_view text) {
    // Windows-1252 gives one unit per byte, so the reserved size is exact. The cast to unsigned
    // char matters where char is signed: byte 0xE9 would otherwise be a negative number.
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) {
        out += Widen1252(static_cast<unsigned char>(c));
    }
    return out;
}

// One byte per character; a surrogate pair is one character and becomes one '?'.
std::string NarrowAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        WCHAR c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Steps over the low half of the pair, which would otherwise be narrowed on its own as
            // a second character.
            ++i;
            out += '?';
        } else {
            out += Narrow1252(c);
        }
    }
    return out;
}

// A zero-terminated wide text as a view (null stays empty).
std::u16string_view View(const WCHAR* text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// Three-way comparison after case folding: negative, zero or positive, with a prefix before the
// longer text ("map" before "maps"). Listings are sorted with it and searched with it, so both
// must go on using the same folding or the binary search in FindEntry would miss names.
int CompareFolded(std::u16string_view a, std::u16string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        WCHAR fa = FoldCase(a[i]);
        WCHAR fb = FoldCase(b[i]);
        if (fa != fb) {
            return fa < fb ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool IsSeparator(WCHAR c) {
    return c == u'\\' || c == u'/';
}

// Looks at the first two units only, so "C:", "C:\x" and "C:x" all count; the letter must be
// ASCII.
bool IsDrive(std::u16string_view path) {
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'a' && path[0] <= u'z') || (path[0] >= u'A' && path[0] <= u'Z'));
}

// Adds a separator only where one is needed: "" and "a" give "a", which keeps a relative path
// relative, "/" and "a" give "/a", and "/a" and "b" give "/a/b".
void AppendComponent(std::string& path, const std::string& name) {
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
}

// With a null buffer getcwd allocates the result, which must be freed here. An empty result means
// failure, with errno still set for the caller. The folder is asked for each time and never
// stored, so a chdir takes effect at the next call.
std::string CurrentFolder() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return {};
    }
    std::string out(cwd);
    std::free(cwd);
    return out;
}

// ---- Folder listings

struct Entry {
    // The two forms serve different ends: `name` is what goes back to the system and must keep its
    // exact bytes, `wide` is what lookups and patterns compare.
    std::string name;    // as on disk (UTF-8)
    std::u16string wide; // the same name in UTF-16
};

// Case-insensitive order; names equal ignoring case follow their byte order.
bool EntryLess(const Entry& a, const Entry& b) {
    // The byte-order tie-break gives names that differ only in case a fixed order, so the fallback
    // in FindEntry picks the same one whatever order readdir returned.
    int c = CompareFolded(a.wide, b.wide);
    return c != 0 ? c < 0 : a.name < b.name;
}

// A folder's contents together with the identity and time stamp that it had just before it was
// read. Get compares these with a fresh stat to decide whether the contents still hold.
struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec mtime{};
    // False while the folder's time stamp is too recent to tell later changes from the ones the
    // listing already holds (time stamps are coarse); such a listing is read again when used.
    bool settled = false;
    std::vector<Entry> entries; // sorted by EntryLess, without "." and ".."
};

// When either limit would be passed the whole cache is emptied, not just its oldest part. A single
// folder with more entries than the limit is still stored, alone.
constexpr std::size_t MAX_CACHED_FOLDERS = 4096;
constexpr std::size_t MAX_CACHED_ENTRIES = 1 << 20;
// A folder counts as settled when its stamp is more than this many whole seconds old. With a stamp
// at second 100, a listing read at 102 is not settled (102 < 102 fails) and one read at 103 is.
constexpr std::time_t SETTLE_SECONDS = 2;

// Listings of folders by their absolute Linux path. Callers hold `mutex` while they use a listing.
class FolderCache {
public:
    // Get and Forget do not lock it themselves. It is not recursive, so code that already holds it
    // must call Forget directly and not ForgetFolder, which would lock it a second time.
    std::mutex mutex;

    // The listing of a folder, read again when the folder changed; null when it is not a readable
    // folder. Valid until the next call.
    const Listing* Get(const std::string& folder) {
        // Each call costs one stat even on a hit; what a hit saves is reading, decoding and
        // sorting the entries.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Forget(folder);
            return nullptr;
        }
        auto it = folders.find(folder);
        if (it != folders.end()) {
            const Listing& cached = it->second;
            // Device and inode are compared as well as the time, because another folder may have
            // been moved to the same path and carry an equal time stamp.
            if (cached.settled && cached.device == st.st_dev && cached.inode == st.st_ino &&
                cached.mtime.tv_sec == st.st_mtim.tv_sec && cached.mtime.tv_nsec == st.st_mtim.tv_nsec) {
                return &cached;
            }
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The stamp stored is the one taken before the folder is opened. If an entry is added
        // while the folder is being read, the folder's stamp moves past the stored one and the
        // next Get reads it again; a stamp taken afterwards could hide that change.
        Listing listing;
        listing.device = st.st_dev;
        listing.inode = st.st_ino;
        listing.mtime = st.st_mtim;
        listing.settled = st.st_mtim.tv_sec + SETTLE_SECONDS < now.tv_sec;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) {
            Forget(folder);
            return nullptr;
        }
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
                continue;
            }
            listing.entries.push_back({e->d_name, FromUtf8(e->d_name)});
        }
        ::closedir(dir);
        // FindEntry searches by halving, so the entries must be in this order before the listing
        // is stored.
        std::sort(listing.entries.begin(), listing.entries.end(), EntryLess);

        // The old listing goes first so that its entries are taken off entryCount before the new
        // ones are added. Without this, replacing a listing would count the folder twice and the
        // limit would be reached too early.
        Forget(folder);
        if (folders.size() >= MAX_CACHED_FOLDERS ||
            entryCount + listing.entries.size() > MAX_CACHED_ENTRIES) {
            folders.clear();
            entryCount = 0;
        }
        entryCount += listing.entries.size();
        return &folders.insert_or_assign(folder, std::move(listing)).first->second;
    }

    // Harmless for a folder that is not cached, so callers need not check first. Any Listing
    // pointer to that folder is invalid afterwards.
    void Forget(const std::string& folder) {
        auto it = folders.find(folder);
        if (it != folders.end()) {
            entryCount -= it->second.entries.size();
            folders.erase(it);
        }
    }

private:
    std::unordered_map<std::string, Listing> folders;
    // The sum of the entry counts of all listings in `folders`; every insert, erase and clear must
    // keep it in step.
    std::size_t entryCount = 0;
};

FolderCache& Cache() {
    // The static pointer is set up once even when several threads arrive together, as C++
    // guarantees for local statics.
    static auto* cache = new FolderCache(); // never destroyed: files may be opened while the program ends
    return *cache;
}

// For callers that do not hold the cache mutex. Called after an entry was created, removed or
// renamed, so the next lookup reads the folder again whatever its time stamp says.
void ForgetFolder(const std::string& folder) {
    std::lock_guard lock(Cache().mutex);
    Cache().Forget(folder);
}

// The entry named `wide` exactly, else the first one equal to it ignoring case; null when none.
const Entry* FindEntry(const Listing& listing, std::u16string_view wide, const std::string& name) {
    const auto& entries = listing.entries;
    // `lo` and `hi` enclose the names equal to `wide` ignoring case. With "README" and "readme" on
    // disk, asking for "readme" finds the exact name in the loop, while "Readme" matches neither
    // and gets "README", the first in byte order.
    auto lo =
        std::lower_bound(entries.begin(), entries.end(), wide, [](const Entry& e, std::u16string_view key) {
            return CompareFolded(e.wide, key) < 0;
        });
    auto hi = std::upper_bound(lo, entries.end(), wide, [](std::u16string_view key, const Entry& e) {
        return CompareFolded(key, e.wide) < 0;
    });
    for (auto it = lo; it != hi; ++it) {
        if (it->name == name) {
            return &*it;
        }
    }
    return lo != hi ? &*lo : nullptr;
}

// ---- Path resolution

struct Resolved {
    // Components that were found carry their on-disk case, the others the case given, so the path
    // serves both for opening and for creating. Empty only when the engine path was empty.
    std::string path;          // the Linux path to hand to the system (relative when the engine path is)
    // Built from the text alone: links are not followed and a leading ".." of a relative path
    // stays in it. Folder cache keys come from this form.
    std::string real;          // the same as an absolute path
    // This and `lastName` stay empty when the path has no components, as for "\" or ".".
    std::string folder;        // absolute path of the folder that holds the last component
    std::string lastName;      // the last component as given (UTF-8)
    bool exists = false;       // every component was found
    bool folderExists = false; // the folder of the last component was found
};

// Turns an engine path into a Linux one in two steps: the text is split and its "." and ".."
// worked out, then each component is looked up ignoring case. "C:\Data\..\save\a.txt" splits into
// "save" and "a.txt" and becomes "/Save/a.txt" if the root holds "Save". It never sets an error;
// callers judge by `path`, `exists` and `folderExists`. It takes the cache mutex, so a caller must
// not hold it.
Resolved Resolve(std::u16string_view enginePath) {
    Resolved r;
    // Text after an embedded zero is dropped, as a zero-terminated path would end there.
    enginePath = enginePath.substr(0, enginePath.find(u'\0'));
    if (enginePath.empty()) {
        return r;
    }
    bool absolute = false;
    std::size_t pos = 0;
    if (IsDrive(enginePath)) {
        absolute = true;
        // The drive letter is skipped and not kept, so every drive maps to the one Linux root.
        // "C:x" is taken as "/x", since any drive makes the path absolute.
        pos = 2;
    } else if (IsSeparator(enginePath[0])) {
        absolute = true;
    }
    std::vector<std::u16string_view> parts;
    while (pos < enginePath.size()) {
        std::size_t end = pos;
        while (end < enginePath.size() && !IsSeparator(enginePath[end])) {
            ++end;
        }
        std::u16string_view part = enginePath.substr(pos, end - pos);
        if (part == u"..") {
            // Lexical, as the platform resolves it: a folder that does not exist may be left again.
            // Never above the root of an absolute path; a relative path's leading ".." stays.
            if (!parts.empty() && parts.back() != u"..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }

    std::string out = absolute ? "/" : "";
    std::string real = absolute ? "/" : CurrentFolder();
    // If the current folder cannot be told, a relative path has nothing to be looked up in, so all
    // of it counts as missing.
    bool missing = real.empty();
    FolderCache& cache = Cache();
    // Held for the whole walk, because the listings and entries that Get and FindEntry return
    // point into the cache.
    std::lock_guard lock(cache.mutex);
    // Once a component is missing the rest are appended as given, without lookups. With
    // "/Data/Maps" on disk, "\data\maps\New\a.bin" becomes "/Data/Maps/New/a.bin" with
    // folderExists false, while "\data\maps\New" alone gives "/Data/Maps/New" with folderExists
    // true and exists false.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string name = ToUtf8(parts[i]);
        // Must run before the lookup below: at this point `real` is still the folder of the last
        // component, and `missing` speaks only of the components before it.
        if (last) {
            r.folder = real;
            r.lastName = name;
            r.folderExists = !missing;
        }
        if (!missing && parts[i] != u"..") {
            const Listing* listing = cache.Get(real);
            const Entry* entry = listing != nullptr ? FindEntry(*listing, parts[i], name) : nullptr;
            if (entry != nullptr) {
                // The on-disk spelling is copied, not referred to, since the next Get may throw
                // the listing away.
                name = entry->name;
            } else {
                missing = true;
            }
            // The folder was found as a name but could not be listed: it may be a plain file, as
            // in "a.txt\b", or a folder that cannot be read.
            if (last && listing == nullptr) {
                r.folderExists = false;
            }
        }
        AppendComponent(out, name);
        AppendComponent(real, name);
    }
    // The walk looks up neither an empty list of parts nor a "..", so a path that ends that way
    // has not been checked yet and needs a stat of its own.
    if (!missing && (parts.empty() || parts.back() == u"..")) {
        struct stat st {};
        missing = ::stat(real.c_str(), &st) != 0;
    }
    r.exists = !missing;
    // A relative path that cancels out, such as "a\..", means the current folder; an empty string
    // would look like an empty engine path to callers.
    r.path = out.empty() ? "." : out;
    r.real = real;
    return r;
}

// ---- Errors

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
        case ESPIPE:
        case EFBIG:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_ACCESS_DENIED; // EACCES, EPERM, EROFS, EISDIR and the rest
    }
}

// The error of a failed call on a resolved path: a missing name is a missing file when its folder
// exists, else a missing path.
DWORD PathError(int error, const Resolved& r) {
    if (error == ENOENT) {
        return r.folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    return ErrorFromErrno(error);
}

// Sets the last error and hands back the failure value, so a caller can do both in one return
// statement. The result type is deduced, which is why callers pass DWORD(0) and not a bare 0.
template <typename T>
T Fail(DWORD error, T result) {
    lastError = error;
    return result;
}

// ---- C runtime streams

// The C library's form of a runtime mode: read, write or append, '+', exclusive; always binary and
// not inherited by child processes. False for a mode the runtime would reject.
bool StreamMode(std::string_view mode, std::string& out) {
    // Drops a suffix such as ",ccs=UTF-8". "rt+" becomes "r+be": the 't' is ignored, and 'b' and
    // 'e' are added to every mode, 'e' being the C library's flag for close-on-exec.
    mode = mode.substr(0, mode.find(','));
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return false;
    }
    out.assign(1, mode[0]);
    if (mode.find('+', 1) != std::string_view::npos) {
        out += '+';
    }
    // 'x' is passed on only with 'w'; after 'r' or 'a' it is dropped without an error.
    if (mode[0] == 'w' && mode.find('x', 1) != std::string_view::npos) {
        out += 'x';
    }
    out += "be";
    return true;
}

// Shared end of fopen and _wfopen. The caller owns the stream returned; on null, errno tells why.
FILE* OpenStream(std::u16string_view path, const char* mode) {
    std::string linuxMode;
    if (mode == nullptr || !StreamMode(mode, linuxMode)) {
        errno = EINVAL;
        return nullptr;
    }
    Resolved r = Resolve(path);
    if (r.path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    FILE* file = ::fopen(r.path.c_str(), linuxMode.c_str());
    if (file == nullptr) {
        // A folder opened for writing fails here, while one opened for reading may succeed on
        // Linux and is caught by the fstat below. Both end as EACCES.
        if (errno == EISDIR) {
            errno = EACCES;
        }
        return nullptr;
    }
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::fclose(file);
        errno = EACCES;
        return nullptr;
    }
    // The path was not there when it was resolved, yet the open succeeded, so a new entry now
    // exists in the folder.
    if (!r.exists) {
        ForgetFolder(r.folder);
    }
    return file;
}

// ---- Folder search

// One unit of a compiled search pattern, with the Windows meanings of '*' before a '.', '?' and a
// '.' before a wildcard or at the end.
struct PatternToken {
    enum Kind {
        LITERAL,
        STAR,
        STAR_BEFORE_DOT,
        ONE,
        DOT
    } kind;
    WCHAR ch; // folded, for LITERAL
};

// Only the unit after a '*' or '.' decides its kind. "*.*" becomes STAR_BEFORE_DOT, DOT, STAR and
// so also matches names without a dot; "*.txt" becomes STAR_BEFORE_DOT and then four literals,
// since its '.' is followed by a plain letter.
std::vector<PatternToken> CompilePattern(std::u16string_view pattern) {
    std::vector<PatternToken> tokens;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        WCHAR c = pattern[i];
        WCHAR next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
        if (c == u'?') {
            tokens.push_back({PatternToken::ONE, 0});
        } else if (c == u'*') {
            tokens.push_back({next == u'.' ? PatternToken::STAR_BEFORE_DOT : PatternToken::STAR, 0});
        } else if (c == u'.' && (next == u'\0' || next == u'?' || next == u'*')) {
            tokens.push_back({PatternToken::DOT, 0});
        } else {
            tokens.push_back({PatternToken::LITERAL, FoldCase(c)});
        }
    }
    return tokens;
}

// Runs the tokens over the name as a set of reachable positions, so no pattern takes long:
// STAR any run; STAR_BEFORE_DOT any run that does not take the name's last '.'; ONE one character
// other than '.', or none at a '.' or the end; DOT a '.' or the end of the name.
bool MatchPattern(const std::vector<PatternToken>& tokens, std::u16string_view name) {
    // at[p] is set when the tokens so far can match exactly the first p units. For "*.txt" on
    // "a.b.txt" (n = 7, last dot at 3) the star reaches 0 to 3, the '.' leads from 1 to 2 and from
    // 3 to 4, 't' survives only from 4, and the rest reach 7: a match.
    std::size_t n = name.size();
    std::size_t lastDot = name.rfind(u'.');
    std::vector<char> at(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    at[0] = 1;
    for (const PatternToken& token : tokens) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        // The end of a star's run never moves back as its start moves on: each position is set once.
        std::size_t filled = 0;
        for (std::size_t p = 0; p <= n; ++p) {
            if (!at[p]) {
                continue;
            }
            switch (token.kind) {
                case PatternToken::LITERAL:
                    if (p < n && FoldCase(name[p]) == token.ch) {
                        next[p + 1] = 1;
                    }
                    break;
                case PatternToken::STAR:
                case PatternToken::STAR_BEFORE_DOT: {
                    // A start beyond the last dot has no dot left to spare, so the run may go to
                    // the end of the name, just as when the name has no dot at all.
                    const bool toEnd = token.kind == PatternToken::STAR ||
                                       lastDot == std::u16string_view::npos || lastDot < p;
                    const std::size_t end = toEnd ? n : lastDot;
                    for (std::size_t q = std::max(p, filled); q <= end; ++q) {
                        next[q] = 1;
                    }
                    filled = std::max(filled, end + 1);
                    break;
                }
                case PatternToken::ONE:
                    if (p == n || name[p] == u'.') {
                        next[p] = 1;
                    } else {
                        next[p + 1] = 1;
                    }
                    break;
                case PatternToken::DOT:
                    if (p == n) {
                        next[p] = 1;
                    } else if (name[p] == u'.') {
                        next[p + 1] = 1;
                    }
                    break;
            }
        }
        std::swap(at, next);
        for (char reached : at) {
            any = any || reached;
        }
        // No position is left, so no later token can match either.
        if (!any) {
            return false;
        }
    }
    // The tokens must use up the whole name. An empty pattern therefore matches only an empty
    // name.
    return at[n] != 0;
}

struct Found {
    std::string name; // ANSI
    unsigned attrib = _A_NORMAL;
    std::int64_t timeCreate = 0;
    std::int64_t timeAccess = 0;
    std::int64_t timeWrite = 0;
    std::uint32_t size = 0;
};

// A snapshot taken by _findfirst. Later changes on disk do not affect the entries that _findnext
// hands out.
struct Search {
    std::vector<Found> entries;
    std::size_t next = 0;
};

// Guards both the search table and nextSearch. Like the cache, these are never destroyed, so a
// search can still run while the program ends.
std::mutex& SearchMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::unordered_map<std::intptr_t, Search>& Searches() {
    static auto* searches = new std::unordered_map<std::intptr_t, Search>();
    return *searches;
}

// Counts up from 1 and never reuses a number, so a closed handle is not mistaken for a newer
// search, and -1 stays free to mean failure.
std::intptr_t nextSearch = 1;

void FillFindData(const Found& found, _finddata_t* data) {
    data->attrib = found.attrib;
    data->time_create = found.timeCreate;
    data->time_access = found.timeAccess;
    data->time_write = found.timeWrite;
    data->size = found.size;
    // A name longer than the field is cut so that the terminator always fits.
    std::size_t n = std::min(found.name.size(), sizeof(data->name) - 1);
    std::memcpy(data->name, found.name.data(), n);
    data->name[n] = '\0';
}

// ---- Win32 files

class FileObject : public KernelObject {
public:
    FileObject(int fd, bool readable, bool writable) : fd(fd), canRead(readable), canWrite(writable) {}
    ~FileObject() override { ::close(fd); }

    const int fd;
    const bool canRead;
    const bool canWrite;
};

// Sets the last error itself, so callers just return their failure value on null. The shared
// pointer they hold keeps the descriptor open until their call ends, even if the handle is closed
// meanwhile.
std::shared_ptr<FileObject> FindFile(HANDLE handle) {
    auto file = FindHandleAs<FileObject>(handle);
    if (!file) {
        lastError = ERROR_INVALID_HANDLE;
    }
    return file;
}

// Copies a wide text with the length rules of GetCurrentDirectoryW.
DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD bufferLength) {
    // The two results differ by the terminator: for "/tmp" a buffer of 4 gets nothing and the
    // result is 5, the size needed, while a buffer of 5 is filled and the result is 4.
    if (buffer == nullptr || text.size() >= bufferLength) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

// ---- Zip file functions

voidpf ZipOpen(voidpf, const char* filename, int mode) {
    const char* streamMode = nullptr;
    // The order of the tests matters. An archive opened to be added to must be found by the
    // EXISTING test, since "wb" would empty it.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        streamMode = "rb";
    } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
        streamMode = "r+b";
    } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
        streamMode = "wb";
    }
    if (filename == nullptr || streamMode == nullptr) {
        return nullptr;
    }
    // Uses this namespace's fopen, so archive names are read as ANSI and mapped like any other
    // engine path.
    return win32::fopen(filename, streamMode);
}

uLong ZipRead(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<FILE*>(stream)));
}

uLong ZipWrite(voidpf, voidpf stream, const void* buffer, uLong size) {
    return static_cast<uLong>(std::fwrite(buffer, 1, size, static_cast<FILE*>(stream)));
}

long ZipTell(voidpf, voidpf stream) {
    return std::ftell(static_cast<FILE*>(stream));
}

long ZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
    int whence;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            whence = SEEK_SET;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            return -1;
    }
    // fseek may report failure with any non-zero value; here it is always -1.
    return std::fseek(static_cast<FILE*>(stream), static_cast<long>(offset), whence) == 0 ? 0 : -1;
}

int ZipClose(voidpf, voidpf stream) {
    return std::fclose(static_cast<FILE*>(stream));
}

int ZipError(voidpf, voidpf stream) {
    return std::ferror(static_cast<FILE*>(stream));
}

} // namespace

// ---- Path mapping

std::string MapPath(std::u16string_view enginePath) {
    // An empty path gives an empty result. A path that does not exist still gives one, with the
    // missing components as they were written.
    return Resolve(enginePath).path;
}

std::string MapPathAnsi(std::string_view ansiPath) {
    return MapPath(WidenAnsi(ansiPath));
}

// ---- Errors

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

// ---- C runtime files

FILE* fopen(const char* path, const char* mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenStream(WidenAnsi(path), mode);
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowMode;
    for (const WCHAR* m = mode; *m != u'\0'; ++m) {
        // Mode letters are all ASCII. Anything else is refused before the cast, which could
        // otherwise turn a foreign unit into a valid letter.
        if (*m >= 0x80) {
            errno = EINVAL;
            return nullptr;
        }
        narrowMode += static_cast<char>(*m);
    }
    return OpenStream(path, narrowMode.c_str());
}

int remove(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Resolved r = Resolve(WidenAnsi(path));
    // An empty path also ends here, as Resolve leaves `exists` false for it.
    if (!r.exists) {
        errno = ENOENT;
        return -1;
    }
    if (::unlink(r.path.c_str()) != 0) {
        // unlink on Linux names a folder with EISDIR; it is reported as EACCES, as in OpenStream.
        if (errno == EISDIR) {
            errno = EACCES;
        }
        return -1;
    }
    ForgetFolder(r.folder);
    return 0;
}

int _fileno(FILE* stream) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return ::fileno(stream);
}

int _commit(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return ::fsync(fd);
}

// Gathers all matches at once, fills `data` with the first and stores the rest for _findnext. When
// nothing matches it fails with ENOENT and no handle is made, so there is nothing to close.
std::intptr_t _findfirst(const char* pattern, _finddata_t* data) {
    if (pattern == nullptr || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::u16string wide = WidenAnsi(pattern);
    // The separator stays with the folder part, so "\*.txt" searches "/" and not the current
    // folder. "C:*.txt" is split after the colon.
    std::size_t split = wide.find_last_of(u"\\/");
    if (split != std::u16string::npos) {
        ++split;
    } else if (IsDrive(wide)) {
        split = 2;
    } else {
        split = 0;
    }
    std::u16string_view folderPart = std::u16string_view(wide).substr(0, split);
    std::u16string_view spec = std::u16string_view(wide).substr(split);

    std::string folder;
    if (folderPart.empty()) {
        folder = CurrentFolder();
    } else {
        Resolved r = Resolve(folderPart);
        if (r.exists) {
            folder = r.real;
        }
    }
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }

    bool everything = spec == u"*" || spec == u"*.*";
    std::vector<PatternToken> tokens = CompilePattern(spec);
    // Copies are taken so that the mutex can be released before the stat calls below, and because
    // the listing may be replaced by the next Get.
    std::vector<Entry> matches;
    {
        FolderCache& cache = Cache();
        std::lock_guard lock(cache.mutex);
        const Listing* listing = cache.Get(folder);
        if (listing == nullptr) {
            errno = ENOENT;
            return -1;
        }
        for (const Entry& entry : listing->entries) {
            if (everything || MatchPattern(tokens, entry.wide)) {
                matches.push_back(entry);
            }
        }
    }
    // Listings leave out "." and "..", so they are added for the two patterns that ask for
    // everything, then sorted in among the other names.
    if (everything) {
        matches.push_back({".", u"."});
        matches.push_back({"..", u".."});
        std::sort(matches.begin(), matches.end(), EntryLess);
    }

    Search search;
    for (const Entry& entry : matches) {
        std::string full = folder;
        AppendComponent(full, entry.name);
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) {
            continue; // vanished, or a link to nothing
        }
        Found found;
        found.name = NarrowAnsi(entry.wide);
        found.attrib = S_ISDIR(st.st_mode) ? _A_SUBDIR : _A_NORMAL;
        // Read-only means that no write bit is set for anyone; whether this process may write is
        // not asked.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            found.attrib |= _A_RDONLY;
        }
        found.timeCreate = st.st_mtime; // Linux keeps no creation time here
        found.timeAccess = st.st_atime;
        found.timeWrite = st.st_mtime;
        found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(st.st_size);
        search.entries.push_back(std::move(found));
    }
    if (search.entries.empty()) {
        errno = ENOENT;
        return -1;
    }
    FillFindData(search.entries[0], data);
    search.next = 1;
    // Taken only now that the result is complete, and after the cache mutex was released, so the
    // two mutexes are never held together.
    std::lock_guard lock(SearchMutex());
    std::intptr_t handle = nextSearch++;
    Searches().emplace(handle, std::move(search));
    return handle;
}

int _findnext(std::intptr_t handle, _finddata_t* data) {
    std::lock_guard lock(SearchMutex());
    auto it = Searches().find(handle);
    if (it == Searches().end() || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Search& search = it->second;
    // At the end the search stays in the table: further calls keep returning ENOENT until
    // _findclose removes it.
    if (search.next >= search.entries.size()) {
        errno = ENOENT;
        return -1;
    }
    FillFindData(search.entries[search.next++], data);
    return 0;
}

int _findclose(std::intptr_t handle) {
    std::lock_guard lock(SearchMutex());
    if (Searches().erase(handle) == 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

// ---- Win32 files and folders

HANDLE CreateFileW(const WCHAR* path, DWORD desiredAccess, DWORD shareMode, void* /*security*/,
                   DWORD creation, DWORD /*flags*/, HANDLE /*templateFile*/) {
    // Linux has no sharing modes: share mode 0 stands for an exclusive flock, which only other
    // exclusive openers respect.
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    // Access that asks for neither still opens the file, for reading, but both flags stay false
    // and ReadFile and WriteFile refuse the handle. It can still be used for GetFileSize.
    bool read = (desiredAccess & (GENERIC_READ | FILE_READ_DATA)) != 0;
    bool write = (desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    // With append access alone, O_APPEND makes each write go to the end of the file, wherever
    // SetFilePointer has put the position.
    bool appendOnly =
        (desiredAccess & FILE_APPEND_DATA) != 0 && (desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA)) == 0;
    int flags = O_CLOEXEC | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
    if (appendOnly) {
        flags |= O_APPEND;
    }
    bool create = false;
    bool mustCreate = false;
    bool truncate = false;
    switch (creation) {
        case CREATE_NEW:
            create = mustCreate = true;
            break;
        case CREATE_ALWAYS:
            create = truncate = true;
            break;
        case OPEN_EXISTING:
            break;
        case OPEN_ALWAYS:
            create = true;
            break;
        case TRUNCATE_EXISTING:
            if (!write) {
                return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
            }
            truncate = true;
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    const bool exclusive = shareMode == 0;
    // An exclusive opener empties the file only once it holds the lock.
    const bool truncateAfterLock = truncate && exclusive && write;
    if (truncateAfterLock) {
        truncate = false;
    }
    Resolved r = Resolve(path);
    if (r.path.empty()) {
        return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    // Open what is there, else create it; repeated while another process creates or deletes the file
    // between the two steps.
    int fd = -1;
    bool created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // CREATE_NEW skips the plain open, so an existing file always fails at O_EXCL. A file that
        // differs only in case is caught too, because Resolve has already put its on-disk name
        // into the path.
        if (!mustCreate) {
            fd = ::open(r.path.c_str(), flags | (truncate ? O_TRUNC : 0));
            // Stops on success, on an error other than a missing file, or when the caller does not
            // want the file created.
            if (fd >= 0 || errno != ENOENT || !create) {
                break;
            }
        }
        fd = ::open(r.path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            created = true;
            break;
        }
        // EEXIST means another process created the file after the open above found none, so the
        // next round opens that one. If all rounds are used up, the failure is reported as
        // ERROR_ALREADY_EXISTS.
        if (errno != EEXIST || mustCreate) {
            break;
        }
    }
    if (fd < 0) {
        return Fail(PathError(errno, r), INVALID_HANDLE_VALUE);
    }
    struct stat st {};
    // Linux lets a folder be opened for reading, so success alone does not prove that this is a
    // file.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    if (created) {
        ForgetFolder(r.folder);
    }
    // A file system without locks opens the file unlocked.
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    }
    // A file this call created is already empty. The errno is saved below because close may change
    // it.
    if (truncateAfterLock && !created && ::ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        return Fail(ErrorFromErrno(error), INVALID_HANDLE_VALUE);
    }
    // From here the handle's object owns the descriptor; the failure paths above had to close it
    // by hand.
    HANDLE handle = AddHandle(std::make_shared<FileObject>(fd, read, write));
    // The call succeeded in either case; the last error is how the caller learns that the file was
    // already there.
    bool reportExisting = !created && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
    lastError = reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, void* overlapped) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    auto object = FindFile(file);
    if (!object) {
        return FALSE;
    }
    if (overlapped != nullptr || (buffer == nullptr && size > 0)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!object->canRead) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // read may return less than was asked for, so it is repeated until the buffer is full or the
    // file ends. Reaching the end is a success: with 10 bytes left and a size of 100 the result is
    // TRUE with 10 bytes read, and the next call gives TRUE with 0.
    DWORD done = 0;
    while (done < size) {
        ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            // On an error part way, the count still tells how many bytes had arrived.
            if (bytesRead != nullptr) {
                *bytesRead = done;
            }
            return Fail(ErrorFromErrno(error), FALSE);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesRead != nullptr) {
        *bytesRead = done;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* bytesWritten, void* overlapped) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    auto object = FindFile(file);
    if (!object) {
        return FALSE;
    }
    if (overlapped != nullptr || (data == nullptr && size > 0)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (!object->canWrite) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    // write may take only part of the data, so the rest is sent again from `done`. TRUE means that
    // all `size` bytes were taken; on failure the count tells how many were.
    DWORD done = 0;
    while (done < size) {
        ssize_t n = ::write(object->fd, static_cast<const char*>(data) + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            if (bytesWritten != nullptr) {
                *bytesWritten = done;
            }
            return Fail(ErrorFromErrno(error), FALSE);
        }
        if (n == 0) { // nothing taken: the device is full
            if (bytesWritten != nullptr) {
                *bytesWritten = done;
            }
            return Fail(ERROR_ACCESS_DENIED, FALSE);
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = done;
    }
    return TRUE;
}

// Works out the absolute position first and moves with a single SEEK_SET, so a refused request
// leaves the position as it was.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    auto object = FindFile(file);
    if (!object) {
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is signed, so -16 moves back. With one, the two halves form
    // a single 64-bit number: low -16 is 0xFFFFFFF0, which with high -1 gives -16 but with high 0
    // gives 4294967280. The unsigned casts keep the sign of the low half from spilling into the
    // high half.
    std::int64_t offset = distance;
    if (distanceHigh != nullptr) {
        std::uint64_t high = static_cast<std::uint32_t>(*distanceHigh);
        offset = static_cast<std::int64_t>((high << 32) | static_cast<std::uint32_t>(distance));
    }
    std::int64_t base = 0;
    switch (method) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = ::lseek(object->fd, 0, SEEK_CUR);
            break;
        case FILE_END: {
            struct stat st {};
            base = ::fstat(object->fd, &st) == 0 ? st.st_size : -1;
            break;
        }
        default:
            return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (base < 0) {
        return Fail(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    }
    std::int64_t target = 0;
    // A position before the start, or one that needs a high part the caller cannot take, moves nothing.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
        (distanceHigh == nullptr && target > 0xFFFFFFFFll)) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    }
    if (::lseek(object->fd, target, SEEK_SET) < 0) {
        return Fail(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
    }
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(target >> 32);
    }
    // The low half of a valid position can equal INVALID_SET_FILE_POINTER. The cleared error is
    // how a caller tells the two apart, so it must be set on every success.
    lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(target);
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    auto object = FindFile(file);
    if (!object) {
        return INVALID_FILE_SIZE;
    }
    struct stat st {};
    if (::fstat(object->fd, &st) != 0) {
        return Fail(ErrorFromErrno(errno), INVALID_FILE_SIZE);
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    // Needed for the same reason as in SetFilePointer: the low half of a large size can look like
    // INVALID_FILE_SIZE.
    lastError = ERROR_SUCCESS;
    return static_cast<DWORD>(size);
}

BOOL FlushFileBuffers(HANDLE file) {
    auto object = FindFile(file);
    if (!object) {
        return FALSE;
    }
    if (!object->canWrite) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    if (::fsync(object->fd) != 0) {
        return Fail(ErrorFromErrno(errno), FALSE);
    }
    return TRUE;
}

BOOL CreateDirectoryW(const WCHAR* path, void* /*security*/) {
    // A null path becomes an empty one and fails below as a path that was not found.
    Resolved r = Resolve(View(path));
    if (r.path.empty()) {
        return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    }
    // mkdir would not catch this by itself: with "save" on disk, Linux would gladly make "SAVE"
    // beside it.
    if (r.exists) {
        return Fail(ERROR_ALREADY_EXISTS, FALSE);
    }
    if (!r.folderExists) {
        return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    }
    if (::mkdir(r.path.c_str(), 0777) != 0) {
        int error = errno;
        return Fail(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error), FALSE);
    }
    ForgetFolder(r.folder);
    return TRUE;
}

BOOL RemoveDirectoryW(const WCHAR* path) {
    Resolved r = Resolve(View(path));
    if (!r.exists) {
        return Fail(PathError(ENOENT, r), FALSE);
    }
    if (::rmdir(r.path.c_str()) != 0) {
        int error = errno;
        // rmdir may report a folder that still has entries as either EEXIST or ENOTEMPTY; both
        // must give the same error.
        return Fail(error == EEXIST ? ERROR_DIR_NOT_EMPTY : PathError(error, r), FALSE);
    }
    // Two listings are out of date: that of the parent, which lost an entry, and that of the
    // removed folder itself.
    ForgetFolder(r.folder);
    ForgetFolder(r.real);
    return TRUE;
}

BOOL DeleteFileW(const WCHAR* path) {
    Resolved r = Resolve(View(path));
    if (!r.exists) {
        return Fail(PathError(ENOENT, r), FALSE);
    }
    if (::unlink(r.path.c_str()) != 0) {
        // A folder ends up here as well: unlink refuses it, and the error becomes
        // ERROR_ACCESS_DENIED.
        return Fail(PathError(errno, r), FALSE);
    }
    ForgetFolder(r.folder);
    return TRUE;
}

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags) {
    if (from == nullptr || to == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    Resolved source = Resolve(from);
    if (!source.exists) {
        return Fail(PathError(ENOENT, source), FALSE);
    }
    Resolved target = Resolve(to);
    if (target.path.empty() || !target.folderExists) {
        return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    }
    // When an existing target is replaced, this is its on-disk name, so moving a file to
    // "DATA.BIN" over "data.bin" leaves "data.bin".
    std::string targetPath = target.path;
    // Renaming "a.txt" to "A.TXT" resolves both names to the same entry. The resolved target would
    // be "a.txt" again and the rename would do nothing, so the new name is built from the text
    // given. It also has to pass without the replace flag, as the target that exists is the source
    // itself.
    bool caseOnly = target.exists && target.real == source.real;
    if (caseOnly) {
        // The same entry under another case: it takes the case given.
        targetPath = target.folder;
        AppendComponent(targetPath, target.lastName);
    }
    int rc;
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0 || caseOnly) {
        rc = ::rename(source.path.c_str(), targetPath.c_str());
    } else {
        if (target.exists) {
            return Fail(ERROR_ALREADY_EXISTS, FALSE);
        }
        // The flag makes the kernel refuse a target that appeared after Resolve looked; it then
        // fails with EEXIST, which becomes ERROR_ALREADY_EXISTS.
        rc = ::renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::rename(source.path.c_str(), targetPath.c_str()); // a file system without the flag
        }
    }
    if (rc != 0) {
        int error = errno;
        return Fail(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error), FALSE);
    }
    // Both folders changed: one lost an entry and the other gained one. They may be the same
    // folder, which does no harm.
    ForgetFolder(source.folder);
    ForgetFolder(target.folder);
    if ((flags & MOVEFILE_WRITE_THROUGH) != 0) {
        // The rename is an entry of the target's folder: it is on the disk once the folder is.
        const int folder =
            ::open(target.folder.empty() ? "." : target.folder.c_str(), O_RDONLY | O_DIRECTORY);
        const bool synced = folder >= 0 && ::fsync(folder) == 0;
        // Saved before close, which may change errno. A FALSE from here means that the rename took
        // place but could not be confirmed as written to disk.
        const int error = errno;
        if (folder >= 0) {
            ::close(folder);
        }
        if (!synced) {
            return Fail(ErrorFromErrno(error), FALSE);
        }
    }
    return TRUE;
}

DWORD GetFileAttributesW(const WCHAR* path) {
    Resolved r = Resolve(View(path));
    if (!r.exists) {
        return Fail(PathError(ENOENT, r), INVALID_FILE_ATTRIBUTES);
    }
    struct stat st {};
    if (::stat(r.path.c_str(), &st) != 0) {
        return Fail(PathError(errno, r), INVALID_FILE_ATTRIBUTES);
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // The normal attribute stands alone: it is returned only when no other bit is set. Read-only
    // is reported for files but not for folders.
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, WCHAR* buffer) {
    std::string cwd = CurrentFolder();
    if (cwd.empty()) {
        return Fail(ErrorFromErrno(errno), DWORD(0));
    }
    // The result is the Linux path as it stands, with '/' and no drive letter; Resolve accepts
    // that form when it is passed back.
    return CopyOut(FromUtf8(cwd), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(const WCHAR* path) {
    Resolved r = Resolve(View(path));
    if (!r.exists) {
        return Fail(PathError(ENOENT, r), FALSE);
    }
    // This changes the folder for the whole process, and with it the meaning of every relative
    // path resolved later, in all threads.
    if (::chdir(r.path.c_str()) != 0) {
        return Fail(PathError(errno, r), FALSE);
    }
    return TRUE;
}

DWORD GetModuleFileNameW(void* module, WCHAR* buffer, DWORD bufferLength) {
    // Only the program itself can be asked for, by a null module.
    if (module != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, DWORD(0));
    }
    std::string exe(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
        if (n < 0) {
            return Fail(ErrorFromErrno(errno), DWORD(0));
        }
        // readlink cuts a long result without saying so and adds no terminator. A result that
        // fills the buffer may therefore be incomplete, so the buffer is doubled and the link read
        // again; only a shorter one is known to be whole.
        if (static_cast<std::size_t>(n) < exe.size()) {
            exe.resize(static_cast<std::size_t>(n));
            break;
        }
        if (exe.size() >= 65536) {
            return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
        }
        exe.resize(exe.size() * 2);
    }
    std::u16string wide = FromUtf8(exe);
    if (wide.size() < bufferLength && buffer != nullptr) {
        std::copy(wide.begin(), wide.end(), buffer);
        buffer[wide.size()] = u'\0';
        lastError = ERROR_SUCCESS;
        return static_cast<DWORD>(wide.size());
    }
    // Too small a buffer gets the start of the path and a terminator. A path of 10 units with a
    // buffer of 10 stores 9 of them and returns 10, so a result equal to the buffer length means
    // that the path was cut. The copy stays in range because the path has at least bufferLength
    // units here.
    if (buffer != nullptr && bufferLength > 0) {
        std::copy(wide.begin(), wide.begin() + (bufferLength - 1), buffer);
        buffer[bufferLength - 1] = u'\0';
    }
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return buffer != nullptr ? bufferLength : 0;
}

// ---- Zip archives

void fill_win32_filefunc(zlib_filefunc_def_s* functions) {
    // The stream that zopen_file returns is a FILE* which the other callbacks cast back, so the
    // set must be used as a whole and not mixed with callbacks from elsewhere. None of them reads
    // the opaque pointer, hence the null.
    functions->zopen_file = ZipOpen;
    functions->zread_file = ZipRead;
    functions->zwrite_file = ZipWrite;
    functions->ztell_file = ZipTell;
    functions->zseek_file = ZipSeek;
    functions->zclose_file = ZipClose;
    functions->zerror_file = ZipError;
    functions->opaque = nullptr;
}

} // namespace win32
