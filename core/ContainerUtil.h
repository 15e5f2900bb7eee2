#pragma once
// Small operations over standard vectors, wide strings and XML attributes that many subsystems call,
// the byte-buffer read, and the caption lines of an editor node.

#include "core/DynArray.h"
#include "core/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class ReadStream;

// Index of the first element equal to value; -1 when there is none.
template <typename T>
requires(std::is_integral_v<T> && sizeof(T) == 4) int FindIndex(const std::vector<T>& values,
                                                                std::type_identity_t<T> value) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Removes element i (below the size), moving the later elements down by one.
template <typename T>
void EraseAtIndex(std::vector<T*>& items, std::size_t i) {
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
}

// Appends value; returns the new last element.
template <typename T>
T*& PushBackRef(std::vector<T*>& items, std::type_identity_t<T>* value) {
    items.push_back(value);
    return items.back();
}

// Removes the first element equal to value, moving the later elements down by one. False when none
// matched (or the vector was empty).
template <typename T>
bool RemoveFromVector(std::vector<T*>& items, const std::type_identity_t<T>* value) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (*it == value) {
            items.erase(it);
            return true;
        }
    }
    return false;
}

// The same over a list of ids (a trigger's targets).
bool RemoveFromVector(std::vector<std::uint32_t>& items, std::uint32_t value);

// Removes the first element equal to text ignoring case. False when none matched.
bool RemoveWString(std::vector<WString>& items, const WString& text);

// Compares a wide text with a narrow (Windows-1252) one, ignoring case.
bool EqualsNoCaseNarrow(const WString& text, const char* narrow);

// `attributes`: the XML parser's array of narrow name and value strings, ending with a null name.
// Returns the widened value of the first attribute whose name equals `name` ignoring case; else a
// copy of defaultValue (also when `attributes` is null).
WString GetXmlAttribute(const char** attributes, const WString& name, const WString& defaultValue);

// Deletes the object in the slot, if any, and sets the slot to null.
template <typename T>
void DeleteAndNull(T*& slot) {
    if (slot != nullptr) {
        delete slot;
    }
    slot = nullptr;
}

// Reads array.count bytes from the stream into the array (nothing when the count is 0). A short read
// leaves the bytes not read as they were.
void ReadByteArray(ByteArray& array, ReadStream& stream);

// The caption lines of an editor node.
class CaptionLines {
public:
    CaptionLines() = default;
    virtual ~CaptionLines();

    DynArray<WString> lines;
};
