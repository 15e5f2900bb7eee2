#pragma once
// Tokenizer: runs the grammar's scanner automaton over one script's text and makes its tokens, with
// lines and columns; whitespace and comments are dropped, lexical errors recorded. Made by
// Grammar::CreateTokenizer over the grammar's tables, which it does not own; main thread only.

#include "script/Grammar.h"
#include "script/ParseTree.h"

#include <memory>
#include <vector>

class Tokenizer {
public:
    Tokenizer(const ScanStateTable& scanStates, const SymbolTable& symbols,
              const CharacterSetTable& characterSets, std::uint16_t initialState, std::uint8_t caseSensitive);
    ~Tokenizer();
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // True when the whole source was read and the end token appended; false after a lexical error
    // (the tokens made before it stay, without an end token).
    bool Tokenize(const char16_t* source);
    // The same for narrow text: each byte becomes the character of its value.
    bool TokenizeText(const char* source);

    // Owned by the tokenizer; valid until the next run.
    const std::vector<ScanToken*>& GetTokens() const { return tokens; }
    // Null before the first run.
    ParseErrorList* GetErrors() const { return errors.get(); }

private:
    void ClearTokens();

    const ScanStateTable& scanStates;
    const SymbolTable& symbols;
    const CharacterSetTable& characterSets;
    std::uint16_t initialState;
    std::uint8_t caseSensitive;
    std::vector<ScanToken*> tokens;
    std::unique_ptr<ParseErrorList> errors;
};
