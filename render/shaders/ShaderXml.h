#pragma once
// The XML reading that shader definitions, fixed-function vertex shaders and texture-stage sets share:
// a whole file read through the file providers, parsed by expat in one final call, every start element
// handed on with its attributes in document order. End tags and nesting are not reported. Private to
// render/shaders.

#include "core/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct XmlAttribute {
    WString name;
    WString value;
};

using XmlStartElement =
    std::function<void(const WString& element, const std::vector<XmlAttribute>& attributes)>;

// The file's bytes through the file providers; empty when it has no readable size.
std::string ReadWholeFile(const WString& path);
// False when expat rejects the text (an empty text included); what was reported before the error stays
// reported. Names and values are UTF-8 in the file.
bool ParseXmlElements(const std::string& text, const XmlStartElement& onStartElement);

// True when `needle` occurs anywhere in `text`, ignoring case (an empty needle always does).
bool ContainsNoCase(const WString& text, const char* needle);
// The element or attribute name equals the narrow name, ignoring case.
bool NameIs(const WString& name, const char* expected);

// A row of a name table of the file formats.
struct NamedValue {
    const char* name;
    std::uint32_t value;
};

// The value of the first row whose name the text equals (ignoring case); `otherwise` when none does.
template <std::size_t N>
std::uint32_t LookUpName(const NamedValue (&table)[N], const WString& text, std::uint32_t otherwise) {
    for (const NamedValue& row : table) {
        if (NameIs(text, row.name)) {
            return row.value;
        }
    }
    return otherwise;
}
