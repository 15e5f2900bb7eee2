#pragma once
// Language texts: the engine's table of texts by numeric key and its language object, which reads a
// language file "Misc\%s.KXL" into the table; the stored-text transform and its inverse, and the
// writer of language files that the content builder uses. Loaded on the main thread; looked up from any
// thread (server games on their workers), under one lock of the tables.

#include "core/EngineString.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A growable list of 16-bit characters (the characters a font builds glyphs for).
using CharacterList = std::vector<char16_t>;

// Key to text; at most one text per key.
using TextTable = std::map<std::uint32_t, WString>;

class Language {
public:
    // The engine's empty language, name "None".
    explicit Language(TextTable& table);
    // Stores the path and loads the file at once.
    Language(const WString& filePath, TextTable& table);

    // Empties the table and reads the file at the path into it. A file without the "KX2" tag is logged
    // and leaves the table empty; a file that ends inside a record keeps the records before it (logged).
    void Load();
    // The text of the key; a missing key is logged once and answered with "Undefined key ^1%d^7",
    // which then stays in the table. Valid until the table is loaded again.
    const WString& GetText(std::uint32_t key);
    // Releases the path, the extra characters and the name; the table is not touched.
    void Clear();

    WString path;
    CharacterList extraCharacters; // above U+00FF, in order of first occurrence (16-bit files)
    TextTable* texts;
    WString name = u"None";
};

class LanguageService;
// The engine's language service over its text table and language (kxEngine::textTable, ::language);
// kxEngine::Setup registers it.
LanguageService& EngineLanguageService();

// Restores a stored text; `unitWidth` is 8 (each unit taken as its low byte, restored bytes read back
// zero-extended) or 16.
WString DecodeLanguageText(const WString& stored, int unitWidth);
// The stored form that DecodeLanguageText restores to `text` (a one-unit text always restores to U+0000).
// Width 8 keeps the low byte of each character.
WString EncodeLanguageText(const WString& text, int unitWidth);

// The bytes of a language file of kind 0 (8-bit texts) or 1 (16-bit texts), records in the order given.
std::string LanguageFileBytes(std::uint32_t kind,
                              const std::vector<std::pair<std::uint32_t, WString>>& records);
