#include "core/VarTree.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

VarTree ConsoleVariables;

namespace {

// A line of a variables file: at most this many bytes before its CR, the rest of the line is dropped.
constexpr std::size_t LINE_BUFFER_BYTES = 1024;
// FILE includes nested deeper than this are refused.
constexpr std::size_t MAX_INCLUDE_DEPTH = 32;

const VarEntry& DefaultEntry() {
    static const VarEntry entry{WString(), false, {}};
    return entry;
}

const VarEntry* FindInTree(const VarTree& tree, const WString& name) {
    if (const VarEntry* own = tree.Find(name)) {
        return own;
    }
    for (const VarTree* child : tree.children) {
        if (child == nullptr) {
            continue;
        }
        if (const VarEntry* found = FindInTree(*child, name)) {
            return found;
        }
    }
    return nullptr;
}

// A name for a log line: control characters shown as '?', so a refused name cannot break the log.
WString VisibleName(const WString& name) {
    WString visible = name;
    for (char16_t& ch : visible) {
        if (ch < u' ' || ch == 0x7F) {
            ch = u'?';
        }
    }
    return visible;
}

// ---- Include paths

bool IsSeparator(char16_t ch) {
    return ch == u'\\' || ch == u'/';
}

// A leading separator or a drive prefix such as "C:".
bool IsAbsolutePath(const WString& path) {
    if (path.empty()) {
        return false;
    }
    if (IsSeparator(path[0])) {
        return true;
    }
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// Applies the components of `path` (split at '\' and '/'; empty ones and "." dropped) to `components`.
// A ".." that would climb above the first `floor` components gives false, or is dropped when `clamp`.
bool ApplyComponents(const WString& path, std::size_t floor, bool clamp, std::vector<WString>& components) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        WString part = path.substr(start, end - start);
        if (part == u"..") {
            if (components.size() > floor) {
                components.pop_back();
            } else if (!clamp) {
                return false;
            }
        } else if (!part.empty() && part != u".") {
            components.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

WString JoinComponents(bool absolute, const std::vector<WString>& components) {
    WString result = absolute ? WString(u"\\") : WString();
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            result += u'\\';
        }
        result += components[i];
    }
    return result;
}

// The normalised form of a file being read, for the include chain. The drive prefix (if any) stays part
// of the first component.
WString NormalisedPath(const WString& path) {
    std::vector<WString> components;
    ApplyComponents(path, 0, true, components);
    return JoinComponents(!path.empty() && IsSeparator(path[0]), components);
}

// The normalised form of includeFolder + value, or false when the value leaves the data folders: an
// absolute value, or ".." climbing above the start of a relative include folder (the data root) or
// above an absolute include folder (the caller's root).
bool NormalisedInclude(const WString& includeFolder, const WString& value, WString& normalised) {
    if (IsAbsolutePath(value)) {
        return false;
    }
    std::vector<WString> components;
    const bool absoluteFolder = IsAbsolutePath(includeFolder);
    if (!ApplyComponents(includeFolder, 0, absoluteFolder, components)) {
        return false;
    }
    const std::size_t floor = absoluteFolder ? components.size() : 0;
    if (!ApplyComponents(value, floor, false, components)) {
        return false;
    }
    normalised = JoinComponents(!includeFolder.empty() && IsSeparator(includeFolder[0]), components);
    return true;
}

// The bytes of a stream of known size, widened. Read in blocks, so memory follows what the stream
// really gives, not the size it claims; false when the memory cannot be had.
bool ReadWholeText(ReadStream& stream, WString& text) {
    constexpr std::int32_t BLOCK_BYTES = 64 * 1024;
    try {
        std::string bytes;
        while (static_cast<std::int64_t>(bytes.size()) < stream.size) {
            const std::int32_t want =
                std::min<std::int32_t>(BLOCK_BYTES, stream.size - static_cast<std::int32_t>(bytes.size()));
            const std::size_t start = bytes.size();
            bytes.resize(start + static_cast<std::size_t>(want));
            const std::int32_t got =
                std::clamp(stream.Read(bytes.data() + start, want), std::int32_t(0), want);
            bytes.resize(start + static_cast<std::size_t>(got));
            if (got < want) {
                break;
            }
        }
        text = WidenChars(bytes.data(), static_cast<int>(bytes.size()));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void LoadVarTextIn(const WString& text, const WString& includeFolder, VarTree& target,
                   std::vector<WString>& chain);

void IncludeFile(const WString& value, const WString& includeFolder, VarTree& target,
                 std::vector<WString>& chain) {
    WString path = Format("%s%s", includeFolder, value);
    WString normalised;
    if (!NormalisedInclude(includeFolder, value, normalised)) {
        LogPrintf("Script %s refused: outside the data folders", path);
        return;
    }
    for (const WString& reading : chain) {
        if (EqualsNoCase(reading, normalised)) {
            LogPrintf("Script %s refused: it includes itself", path);
            return;
        }
    }
    if (chain.size() >= MAX_INCLUDE_DEPTH) {
        LogPrintf("Script %s refused: includes nested too deeply", path);
        return;
    }
    // The checked form: providers that match names literally (archives) find "a\..\b" as "b".
    ReadStream* stream = OpenFile(normalised);
    if (stream->size == -1) {
        LogPrintf("Script %s not found", path);
        delete stream;
        return;
    }
    WString included;
    bool read = ReadWholeText(*stream, included);
    delete stream;
    if (!read) {
        LogPrintf("Script %s is too large", path);
        return;
    }
    chain.push_back(normalised);
    LoadVarTextIn(included, includeFolder, target, chain);
    chain.pop_back();
}

void HandleLine(const char* line, std::size_t length, const WString& includeFolder, VarTree& target,
                std::vector<WString>& chain) {
    if (length == 0 || line[0] == ';') {
        return;
    }
    const char* blank = static_cast<const char*>(std::memchr(line, ' ', length));
    std::size_t keyLength = blank != nullptr ? static_cast<std::size_t>(blank - line) : length;
    WString key = WidenChars(line, static_cast<int>(keyLength));
    WString value =
        blank != nullptr ? WidenChars(blank + 1, static_cast<int>(length - keyLength - 1)) : WString();
    if (EqualsNoCase(key, u"FILE")) {
        IncludeFile(value, includeFolder, target, chain);
    } else {
        target.Entry(key).value = value;
    }
}

// The byte a character of the text stands for: its Windows-1252 byte when it has one (the text was
// widened from such bytes), else its low 8 bits.
char LineByte(char16_t ch) {
    const char narrow = win32::Narrow1252(ch);
    return narrow != '?' || ch == u'?' ? narrow : static_cast<char>(ch & 0xFF);
}

void LoadVarTextIn(const WString& text, const WString& includeFolder, VarTree& target,
                   std::vector<WString>& chain) {
    char line[LINE_BUFFER_BYTES];
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t length = 0;
        bool cut = false; // a NUL ends the line's text, as in a zero-terminated buffer
        for (; i < n; ++i) {
            const char byte = LineByte(text[i]);
            // CR LF, LF and CR each end a line.
            if (byte == '\r') {
                i += i + 1 < n && LineByte(text[i + 1]) == '\n' ? 2 : 1;
                break;
            }
            if (byte == '\n') {
                ++i;
                break;
            }
            if (byte == '\0') {
                cut = true;
            }
            if (!cut && length < LINE_BUFFER_BYTES - 1) {
                line[length++] = byte;
            }
        }
        HandleLine(line, length, includeFolder, target, chain);
    }
}

} // namespace

// ---- VarEntry

float VarEntry::GetFloat(float defaultValue) const {
    return isSet ? ToFloat(value, 0) : defaultValue;
}

WString GetVarString(const VarEntry& entry, const WString& defaultValue) {
    return entry.isSet ? entry.value : defaultValue;
}

// ---- VarTree

VarTree::VarTree(const VarTree& other) {
    std::lock_guard hold(other.lock);
    entries = other.entries;
    children = other.children;
}

VarTree& VarTree::operator=(const VarTree& other) {
    if (this != &other) {
        std::scoped_lock hold(lock, other.lock);
        entries.clear();
        entries = other.entries;
        children = other.children;
    }
    return *this;
}

VarEntry VarTree::Get(const WString& name) const {
    std::lock_guard hold(lock);
    const VarEntry* found = FindInTree(*this, name);
    const VarEntry& entry = found != nullptr ? *found : DefaultEntry();
    return VarEntry{entry.value, entry.isSet, {}};
}

bool VarTree::Has(const WString& name) const {
    std::lock_guard hold(lock);
    return FindInTree(*this, name) != nullptr;
}

const VarEntry* VarTree::Find(const WString& name) const {
    std::lock_guard hold(lock);
    auto it = entries.find(name);
    return it != entries.end() ? &it->second : nullptr;
}

WString VarTree::GetString(const WString& name, const WString& defaultValue) const {
    std::lock_guard hold(lock);
    const VarEntry* found = FindInTree(*this, name);
    return found != nullptr ? found->value : defaultValue;
}

void VarTree::Set(const WString& name, const WString& value, bool force) {
    const WString newValue = value; // `value` may be the entry's own text
    VarEntry* entry = nullptr;
    {
        std::lock_guard hold(lock);
        auto it = entries.find(name);
        if (it == entries.end()) {
            entries.emplace(name, VarEntry{newValue, true, {}});
            return;
        }
        entry = &it->second;
        if (!force && EqualsNoCase(entry->value, newValue)) {
            return;
        }
        entry->value = newValue;
    }
    // By index over the live list: a listener may remove itself while it is called. Entries are never
    // removed, so `entry` stays valid.
    for (std::size_t i = 0; i < entry->listeners.size(); ++i) {
        if (!entry->listeners[i]->OnChange(name, newValue)) {
            break;
        }
    }
}

bool VarTree::SetChecked(const WString& name, const WString& value, bool force) {
    if (!IsSavableVariableName(name)) {
        LogPrintf("Variable name ^1%s^7 refused: it is empty or holds a blank or a control character",
                  VisibleName(name));
        return false;
    }
    Set(name, value, force);
    return true;
}

VarEntry& VarTree::Entry(const WString& name) {
    std::lock_guard hold(lock);
    auto it = entries.find(name);
    if (it == entries.end()) {
        it = entries.emplace(name, VarEntry{}).first;
    }
    return it->second;
}

void VarTree::AddListener(const WString& name, VarListener* listener) {
    WString current;
    {
        std::lock_guard hold(lock);
        auto it = entries.find(name);
        if (it == entries.end()) {
            entries.emplace(name, VarEntry{WString(), true, {listener}});
            return;
        }
        it->second.listeners.push_back(listener);
        current = it->second.value;
    }
    listener->OnChange(name, current);
}

void VarTree::RemoveListener(const WString& name, VarListener* listener) {
    std::lock_guard hold(lock);
    auto it = entries.find(name);
    if (it == entries.end()) {
        return;
    }
    std::vector<VarListener*>& list = it->second.listeners;
    auto found = std::find(list.begin(), list.end(), listener);
    if (found != list.end()) {
        list.erase(found);
    }
}

void VarTree::RemoveListenerFromAll(VarListener* listener) {
    std::lock_guard hold(lock);
    for (auto& [name, entry] : entries) {
        auto found = std::find(entry.listeners.begin(), entry.listeners.end(), listener);
        if (found != entry.listeners.end()) {
            entry.listeners.erase(found);
        }
    }
}

WString VarTree::ToLines() const {
    std::lock_guard hold(lock);
    WString result;
    for (const auto& [name, entry] : entries) {
        result += name;
        result += u' ';
        result += entry.value;
        result += u"\r\n";
    }
    return result;
}

WString VarTree::ToAttributes() const {
    std::lock_guard hold(lock);
    WString result;
    for (const auto& [name, entry] : entries) {
        result += Format("%s=\"%s\"", name, entry.value);
        result += u' ';
    }
    return result;
}

bool VarTree::Save(const WString& fileName) const {
    const VarEntry& testBuild = Get(u"TESTBUILD");
    if (testBuild.isSet && ToInt(testBuild.value, 0) != 0) {
        return true; // test builds never save; nothing failed
    }

    std::string bytes;
    std::unique_lock hold(lock);
    for (const auto& [name, entry] : entries) {
        if (IsVariableSecret(name)) {
            continue;
        }
        if (!IsSavableVariableName(name)) {
            // Its CR or LF would start a command line of its own at the next start.
            LogPrintf("Variable name ^1%s^7 not saved: it is empty or holds a blank or a control character",
                      VisibleName(name));
            continue;
        }
        WString value = entry.value;
        std::size_t cr = value.find_first_of(u"\r\n");
        if (cr != WString::npos) {
            LogPrintf("Variable %s holds a line break: saved up to it", name);
            value.resize(cr);
        }
        bytes += "VAR ";
        bytes += ToNarrow(name);
        bytes += ' ';
        bytes += ToNarrow(value);
        bytes += "\r\n";
    }
    hold.unlock();

    // Written beside the old file and renamed over it, so the old file stays whole until the new one is.
    ReplacingFileWriteStream stream(fileName);
    stream.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return stream.Commit();
}

void VarTree::LoadFile(const WString& path) {
    ReadStream* stream = OpenFile(path);
    WString text;
    bool read = stream->size != -1 && ReadWholeText(*stream, text);
    delete stream;
    if (!read) {
        return;
    }
    std::vector<WString> chain{NormalisedPath(path)};
    LoadVarTextIn(text, WString(), *this, chain);
}

// ---- Variables text

void LoadVarText(const WString& text, const WString& includeFolder, VarTree& target) {
    std::vector<WString> chain;
    LoadVarTextIn(text, includeFolder, target, chain);
}

std::unique_ptr<VarTree> LoadVarFile(const WString& text, const WString& includeFolder) {
    auto tree = std::make_unique<VarTree>();
    LoadVarText(text, includeFolder, *tree);
    return tree;
}

// ---- Names

bool IsSavableVariableName(const WString& name) {
    if (name.empty()) {
        return false;
    }
    for (char16_t ch : name) {
        if (ch <= u' ' || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
            return false;
        }
    }
    return true;
}
