/*
 * Loads files whole, parses XML with expat and compares names without regard to case.
 * ParseXmlElements hands the text to expat, which calls StartElement at each opening tag. That
 * converts the names and values and passes them to the caller's function, all before
 * ParseXmlElements returns.
 */
#include "render/shaders/ShaderXml.h"

#include "core/files/FileProvider.h"
#include "platform/win32/CodePage.h"

#include <climits>
#include <expat.h>
#include <memory>

namespace {

WString FromUtf8(const char* text) {
    return text != nullptr ? win32::FromUtf8(text) : WString();
}

void StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    const auto* handler = static_cast<const XmlStartElement*>(userData);
    std::vector<XmlAttribute> list;
    // Expat lists names and values in turn and ends with a null name, hence the step of two.
    for (const XML_Char** attribute = attributes; attribute != nullptr && attribute[0] != nullptr;
         attribute += 2) {
        list.push_back({FromUtf8(attribute[0]), FromUtf8(attribute[1])});
    }
    (*handler)(FromUtf8(name), list);
}

void EndElement(void*, const XML_Char*) {}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

std::string ReadWholeFile(const WString& path) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    std::string bytes;
    if (stream->size <= 0) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(stream->size));
    const std::int32_t read = stream->Read(bytes.data(), stream->size);
    // Cut to what was really read; a failed read gives an empty text.
    bytes.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return bytes;
}

bool ParseXmlElements(const std::string& text, const XmlStartElement& onStartElement) {
    // XML_Parse takes the length as an int.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (parser == nullptr) {
        return false;
    }
    // Expat hands this pointer back to StartElement, so the function must live until XML_Parse
    // returns.
    XML_SetUserData(parser.get(), const_cast<XmlStartElement*>(&onStartElement));
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    return XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
}

bool ContainsNoCase(const WString& text, const char* needle) {
    const WString wide = WidenString(needle);
    if (wide.size() > text.size()) {
        return false;
    }
    // For ".Alpha" in "Texture.Alpha" the last start is 13 - 6 = 7, where it matches.
    for (std::size_t start = 0; start + wide.size() <= text.size(); ++start) {
        bool same = true;
        for (std::size_t i = 0; i < wide.size() && same; ++i) {
            same = win32::FoldCase(text[start + i]) == win32::FoldCase(wide[i]);
        }
        if (same) {
            return true;
        }
    }
    return false;
}

bool NameIs(const WString& name, const char* expected) {
    return EqualsNoCase(name, WidenString(expected));
}
