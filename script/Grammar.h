#pragma once
// Grammar: the compiled grammar table "Misc\kx.cgt" read into its five tables (character sets,
// symbols, scanner states, rules, LALR states); it makes the tokenizer and the parser that run them.
// The script system's loader owns it while the system is built; main thread only.

#include "core/EngineString.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

class Tokenizer;
class LalrParser;

struct GrammarParameters {
    WString name;
    WString version;
    WString author;
    WString about;
};

// Symbol kinds.
enum : std::uint32_t {
    SYMBOL_NONTERMINAL = 0,
    SYMBOL_TERMINAL = 1,
    SYMBOL_WHITESPACE = 2,
    SYMBOL_END = 3,
    SYMBOL_COMMENT_START = 4,
    SYMBOL_COMMENT_END = 5,
    SYMBOL_COMMENT_LINE = 6,
};

// LALR action codes.
enum : std::uint16_t {
    ACTION_SHIFT = 1,
    ACTION_REDUCE = 2,
    ACTION_GOTO = 3,
    ACTION_ACCEPT = 4,
};

struct SymbolEntry {
    WString name;
    std::uint32_t kind = 0;
};

struct RuleEntry {
    std::uint16_t head = 0;
    std::vector<std::uint16_t> symbols;
};

struct ScanEdge {
    std::uint16_t characterSet = 0;
    std::uint16_t target = 0;
};

struct ScanState {
    std::uint8_t accepting = 0;
    std::uint16_t acceptSymbol = 0;
    std::vector<ScanEdge> edges;
};

struct LalrAction {
    std::uint16_t symbol = 0;
    std::uint16_t action = 0;
    std::uint16_t target = 0;
};

struct LalrState {
    std::vector<LalrAction> actions;
};

// Each table's count is its size (at most 65535).
using SymbolTable = std::vector<SymbolEntry>;
using CharacterSetTable = std::vector<WString>;
using RuleTable = std::vector<RuleEntry>;
using ScanStateTable = std::vector<ScanState>;
using LalrStateTable = std::vector<LalrState>;

class Grammar {
public:
    Grammar();
    ~Grammar();
    Grammar(const Grammar&) = delete;
    Grammar& operator=(const Grammar&) = delete;

    // Reads the file at the engine path `name` from the file system (not the data archives), then
    // validates the tables. False when it cannot be opened, is malformed or fails Validate; errorText
    // then names the fault. Tables read before a fault stay.
    bool Load(const std::string& name);
    // Reads a whole table file. False with errorText (the fault and its byte offset) on a record
    // that is not 'M', an entry of the wrong type, an index past its table, a table record before
    // 'T', a group count that is not whole, a string over 511 characters or a cut record.
    bool ReadTables(std::istream& stream);
    // True when the tokenizer and the parser can run the tables without leaving them: symbol 0 is
    // the end symbol, every rule head a nonterminal, every index in range, the initial scanner
    // state not accepting. Else false with errorText.
    bool Validate();

    // Replace the grammar's previous tokenizer or parser; the grammar owns them.
    Tokenizer* CreateTokenizer();
    LalrParser* CreateParser();

    const GrammarParameters& GetParameters() const { return parameters; }
    // Five lines on standard output.
    void PrintInfo() const;

    WString header;
    GrammarParameters parameters;
    std::uint8_t caseSensitive = 0;
    std::uint16_t startSymbol = 0;
    std::string errorText;

    CharacterSetTable characterSets;
    SymbolTable symbols;
    ScanStateTable scanStates;
    RuleTable rules;
    LalrStateTable lalrStates;
    std::uint16_t initialScanState = 0;
    std::uint16_t initialLalrState = 0;

private:
    std::unique_ptr<Tokenizer> tokenizer;
    std::unique_ptr<LalrParser> parser;
};
