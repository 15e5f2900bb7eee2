#pragma once
// The script language's grammar table "Misc\kx.cgt", generated from data/builder/Script.grm, and the
// check that every "Scripting\*.kx" source of the data folder parses with it.

#include <filesystem>

// Writes <output>/Misc/kx.cgt from the grammar text; false, with the generator's errors on standard
// error, when the text does not generate or the file cannot be written.
bool WriteScriptGrammar(const std::filesystem::path& grammarSource, const std::filesystem::path& output);

// Tokenizes, parses and compiles each "Scripting\*.kx" of the output folder with the written table.
// False when the table does not load or a source does not parse or compile; a source that does not
// parse gets a line "<file>: <line>:<col>: <text>; expected: <names>" on standard error, compile
// errors are logged by the compiler.
bool CheckScripts(const std::filesystem::path& output);
