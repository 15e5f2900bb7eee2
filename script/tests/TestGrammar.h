#pragma once
// Grammars from text for the front end's tests: generated, written as a table file, read back and
// validated, as the program gets them.

#include "script/Grammar.h"
#include "script/tablegen/TableGenerator.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

// The grammar of the text, or null (with a test failure) when it does not generate, read or validate.
inline std::unique_ptr<Grammar> GrammarFromText(const std::string& text) {
    GrammarTables tables;
    std::string error;
    if (!GenerateGrammarTables(text, tables, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    auto grammar = std::make_unique<Grammar>();
    std::istringstream in(WriteGrammarTables(tables));
    if (!grammar->ReadTables(in) || !grammar->Validate()) {
        ADD_FAILURE() << grammar->errorText;
        return nullptr;
    }
    return grammar;
}
