#pragma once
// Tables of named text values with change listeners and child tables that lookups fall through to.
// ConsoleVariables holds the program's console variables; "Config.cfg" is its saved form, a console
// script of "VAR name value" lines. Tables are changed on the main thread; each table's lock makes
// its structure and values safe to read from any thread through Get, Has and GetString, which copy
// under it.

#include "core/EngineString.h"
#include "core/Secrets.h" // secret variables are never saved

#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Told about changes of a variable; false stops the calls to later listeners. Not owned by the table.
class VarListener {
public:
    virtual ~VarListener() = default;
    virtual bool OnChange(const WString& name, const WString& value) = 0;
};

struct VarEntry {
    WString value;
    // Set on every stored entry, also an empty one; clear only on the shared default entry.
    bool isSet = true;
    std::vector<VarListener*> listeners;

    // ToFloat of the value when set, else the default.
    float GetFloat(float defaultValue) const;
};

class VarTree {
public:
    VarTree() = default;
    VarTree(const VarTree& other);
    VarTree& operator=(const VarTree& other);

    // A copy of this table's entry (value and set flag, no listeners), else of the first found depth
    // first in the children, else an empty entry that is not set. Taken under the lock: any thread.
    VarEntry Get(const WString& name) const;
    bool Has(const WString& name) const;
    // This table's own entry, or null. The pointer is for the thread that changes the table.
    const VarEntry* Find(const WString& name) const;
    // A copy of what GetVarString(Get(name), defaultValue) gives, taken under the lock: any thread.
    WString GetString(const WString& name, const WString& defaultValue) const;

    // Creates the entry (no listener runs), or stores the value and tells the listeners in order until
    // one returns false. A value equal ignoring case to the old one changes nothing unless `force`.
    void Set(const WString& name, const WString& value, bool force = false);
    // Set for a name from outside input (the command line, VAR): a name that IsSavableVariableName
    // refuses is logged and changes nothing (false).
    bool SetChecked(const WString& name, const WString& value, bool force = false);
    // This table's entry, created empty when missing; no listener runs.
    VarEntry& Entry(const WString& name);

    // On an existing entry the listener is appended and told the current value at once; on a missing
    // name the entry is created empty and the listener appended without a call.
    void AddListener(const WString& name, VarListener* listener);
    void RemoveListener(const WString& name, VarListener* listener);
    void RemoveListenerFromAll(VarListener* listener);

    // "name value\r\n" for each entry in name order.
    WString ToLines() const;
    // "name=\"value\" " for each entry in name order.
    WString ToAttributes() const;

    // Writes this table's own entries as "VAR name value\r\n" lines below WritePath, in name order,
    // through a temporary file renamed over the old one. Nothing is written when TESTBUILD (looked up
    // with Get) is a non-zero number. Secret variables and names that IsSavableVariableName refuses are
    // left out (logged); a value holding a CR or LF is cut there (logged), since it would end the line. False
    // when the file could not be written (the old file is kept); true when TESTBUILD stopped the save.
    bool Save(const WString& fileName) const;
    // Reads a variables file into this table; a file that does not open changes nothing.
    void LoadFile(const WString& path);

    std::map<WString, VarEntry, NoCaseLess> entries;
    std::vector<VarTree*> children; // not owned; filled by the table's users

private:
    // Held while the map is searched or changed and while a value is stored or copied; never while a
    // listener runs.
    mutable std::recursive_mutex lock;
};

// The entry's value when set, else the default.
WString GetVarString(const VarEntry& entry, const WString& defaultValue);

// Parses variables text: each character counts as its Windows-1252 byte (the low 8 bits of one outside
// the code page); lines end at CR LF, LF or CR, ';' starts a comment, the first blank splits key and
// value, "FILE name" includes includeFolder + name. A line keeps at most 1023 bytes before its end (the
// rest is dropped) and ends at a NUL. An include that leaves the data
// folders (an absolute name, ".." above the start of a relative include folder or above an absolute
// one, which is the caller's trusted root), that is already being read, or that nests more than 32
// deep is refused and logged. Values go in with VarTree::Entry (no listener runs).
void LoadVarText(const WString& text, const WString& includeFolder, VarTree& target);
std::unique_ptr<VarTree> LoadVarFile(const WString& text, const WString& includeFolder);

// False for a name that would break the "VAR name value" line it is saved as: empty, or holding CR,
// LF, a blank or another control character.
bool IsSavableVariableName(const WString& name);

// The program's console variables.
extern VarTree ConsoleVariables;
