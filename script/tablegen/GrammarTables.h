#pragma once
// The tables of a compiled grammar as the generator makes them and the writer stores them: the
// parameters, the symbols, the scanner's character sets and states, the rules and the LALR states,
// each entry at its index. CgtWriter writes the file record by record, so tests can also make
// malformed files with it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct GrammarTables {
    struct Symbol {
        std::u16string name;
        std::uint16_t kind = 0;
    };
    struct Rule {
        std::uint16_t head = 0;
        std::vector<std::uint16_t> symbols;
    };
    struct Edge {
        std::uint16_t characterSet = 0;
        std::uint16_t target = 0;
    };
    struct ScanState {
        bool accepting = false;
        std::uint16_t acceptSymbol = 0;
        std::vector<Edge> edges;
    };
    struct Action {
        std::uint16_t symbol = 0;
        std::uint16_t action = 0;
        std::uint16_t target = 0;
    };

    std::u16string name, version, author, about;
    bool caseSensitive = false;
    std::uint16_t startSymbol = 0;
    std::vector<Symbol> symbols;
    std::vector<std::u16string> characterSets;
    std::vector<Rule> rules;
    std::vector<ScanState> scanStates;
    std::vector<std::vector<Action>> lalrStates;
    std::uint16_t initialScanState = 0;
    std::uint16_t initialLalrState = 0;
};

// The identification text the writer puts in the header.
inline constexpr std::u16string_view CGT_HEADER = u"GOLD Parser Tables/v1.0";

// Writes the file's bytes: a header, then 'M' records of typed entries.
class CgtWriter {
public:
    // The zero-terminated UTF-16LE header.
    void Header(std::u16string_view text);
    // Starts an 'M' record whose first entry is the kind byte ('b' entry).
    void Begin(char kind);
    void Byte(std::uint8_t value);
    void Bool(std::uint8_t value);
    void Int(std::uint16_t value);
    void String(std::u16string_view text);
    void Empty();
    // Any letter, with no value.
    void Letter(char letter);
    // Ends the record: its entry count is the number of entries written, or `count` when given.
    void End();
    void End(std::uint16_t count);
    // Bytes as they stand, outside any record.
    void Raw(std::string_view bytes);

    const std::string& Bytes() const { return bytes; }

private:
    void Put16(std::uint16_t value);
    std::string bytes;
    std::size_t countOffset = 0;
    std::uint16_t entries = 0;
};

// The whole file of the tables: header, 'P', 'T', 'I', then the 'S', 'C', 'R', 'D' and 'L' records
// in index order.
std::string WriteGrammarTables(const GrammarTables& tables);
