/*
 * Turns a binary grammar file into the tables that the script's tokenizer and parser are built
 * from. Load opens the file, ReadTables takes it apart record by record, and Validate then
 * compares the indexes inside the tables with the table sizes. An EntryReader does the typed
 * reading and keeps the first fault, which ends up in errorText. The record with the table counts
 * has to come before the records that fill the tables. A tokenizer or parser should be created
 * only after Load has returned true, since they are handed the tables as they stand.
 */
#include "script/Grammar.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"
#include "script/LalrParser.h"
#include "script/ScriptOutput.h"
#include "script/Tokenizer.h"

#include <cstdio>
#include <fstream>

namespace {

// Characters, not bytes, and without the closing zero. The fault text in String spells the number
// out and has to change with it.
constexpr std::size_t MAX_STRING = 511;

std::string At(const char* fault, std::uint64_t offset) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s at byte %llu\n", fault, static_cast<unsigned long long>(offset));
    return buffer;
}

// Reads the typed entries of one record; the first fault sticks in `error`.
class EntryReader {
public:
    explicit EntryReader(std::istream& in) : in(in) {}

    std::uint64_t Offset() const { return offset; }
    // peek also gives the end mark on a stream that has failed, so a read error ends the record
    // loop quietly; ReadTables asks Bad afterwards.
    bool AtEnd() { return in.peek() == std::char_traits<char>::eof(); }
    bool Bad() const { return in.bad(); }

    // One byte; false at the end of the file.
    bool Byte(std::uint8_t& out) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            return false;
        }
        ++offset;
        out = std::uint8_t(c);
        return true;
    }

    bool Word(std::uint16_t& out) {
        std::uint8_t low = 0, high = 0;
        if (!Byte(low) || !Byte(high)) {
            return false;
        }
        // Low byte first: 0x34 then 0x12 gives 0x1234.
        out = std::uint16_t(low | (high << 8));
        return true;
    }

    // UTF-16LE up to a zero character; the end of the file ends it too (`cut` tells). A string of
    // more than 511 characters is a fault.
    bool String(WString& out, bool& cut) {
        out.clear();
        cut = false;
        const std::uint64_t start = offset;
        while (true) {
            std::uint16_t c = 0;
            if (!Word(c)) {
                // Still true: the caller decides whether a cut string is a fault. Entry treats it
                // as one, while ReadTables lets a cut header pass.
                cut = true;
                return true;
            }
            if (c == 0) {
                return true;
            }
            // Tested after the zero check, so 511 characters and their zero pass and one more
            // nonzero character fails.
            if (out.size() == MAX_STRING) {
                Fail(At("A string over 511 characters", start));
                return false;
            }
            out.push_back(char16_t(c));
        }
    }

    // An entry of the given type letter: its value in `number` or `text`.
    bool Entry(char letter, std::uint16_t* number, WString* text) {
        // After a fault nothing more is read, so calls can be chained without covering up the
        // first message.
        if (!error.empty()) {
            return false;
        }
        const std::uint64_t start = offset;
        std::uint8_t type = 0;
        if (!Byte(type)) {
            return Cut();
        }
        if (type != std::uint8_t(letter)) {
            char fault[96];
            std::snprintf(fault, sizeof fault, "An entry of type 0x%02X where the field takes '%c'", type,
                          letter);
            return Fail(At(fault, start));
        }
        // number must be set for b, B and I, and text for S; the pointer a letter does not use may
        // be null, as in the wrappers below. E has no value after its letter.
        switch (letter) {
            case 'b':
            case 'B': {
                // b keeps the byte and B makes it 0 or 1: a 7 stays 7 for b and becomes 1 for B.
                std::uint8_t value = 0;
                if (!Byte(value)) {
                    return Cut();
                }
                *number = letter == 'B' ? (value != 0 ? 1 : 0) : value;
                return true;
            }
            case 'I':
                // Cut returns false in every case, so a short word makes the whole result false.
                return Word(*number) || Cut();
            case 'S': {
                bool cut = false;
                if (!String(*text, cut)) {
                    return false;
                }
                return !cut || Cut();
            }
            default:
                return true;
        }
    }

    bool Int(std::uint16_t& out) { return Entry('I', &out, nullptr); }
    bool Bool(std::uint16_t& out) { return Entry('B', &out, nullptr); }
    bool Text(WString& out) { return Entry('S', nullptr, &out); }
    bool Empty() { return Entry('E', nullptr, nullptr); }

    bool Fail(const std::string& text) {
        if (error.empty()) {
            error = text;
        }
        return false;
    }

    bool Cut() {
        // Written just for the first fault, so one broken file gives one such line.
        if (error.empty()) {
            WriteScriptOutput(u"Error reading entry\n");
        }
        return Fail(At(in.bad() ? "A read error" : "A record cut by the end of the file", offset));
    }

    std::string error;

private:
    std::istream& in;
    std::uint64_t offset = 0;
};

} // namespace

Grammar::Grammar() = default;

// Defined where Tokenizer and LalrParser are complete types, as deleting the owned objects
// requires.
Grammar::~Grammar() = default;

// On failure errorText tells why, and the tables may be partly filled from the records before the
// fault. Validate runs only after a complete read, since it follows indexes from one table to
// another.
bool Grammar::Load(const std::string& name) {
    std::ifstream in(win32::MapPathAnsi(name), std::ios::binary);
    if (!in) {
        errorText = "The file cannot be opened\n";
        return false;
    }
    const bool read = ReadTables(in);
    in.close();
    return read && Validate();
}

bool Grammar::ReadTables(std::istream& stream) {
    EntryReader r(stream);
    bool cut = false;
    // Only an overlong header is a fault here; cut is not looked at.
    if (!r.String(header, cut)) {
        errorText = r.error;
        return false;
    }
    bool haveCounts = false;
    auto indexFault = [&](const char* table, std::uint16_t index, std::size_t count, std::uint64_t at) {
        char fault[128];
        std::snprintf(fault, sizeof fault, "The %s index %u is past the table's %zu entries", table,
                      unsigned(index), count);
        return r.Fail(At(fault, at));
    };
    while (!r.AtEnd()) {
        const std::uint64_t recordOffset = r.Offset();
        std::uint8_t type = 0;
        if (!r.Byte(type)) {
            break;
        }
        std::uint16_t count = 0;
        // The count covers all entries of the record, the kind read below included.
        if (!r.Word(count)) {
            r.Cut();
            break;
        }
        if (type != 'M') {
            errorText = "Record type is not supported\n";
            return false;
        }
        std::uint16_t kind = 0;
        if (!r.Entry('b', &kind, nullptr)) {
            break;
        }
        const bool tableRecord = kind == 'S' || kind == 'C' || kind == 'R' || kind == 'D' || kind == 'L';
        // The T record sizes the tables and empties them, so entries stored before it would be
        // lost.
        if (tableRecord && !haveCounts) {
            r.Fail(At("A table record before the table counts", recordOffset));
            break;
        }
        const std::uint64_t indexOffset = r.Offset();
        std::uint16_t index = 0;
        switch (kind) {
            case 'P': {
                GrammarParameters p;
                std::uint16_t sensitive = 0, start = 0;
                // && reads the entries in file order and stops at the first fault, so the members
                // change just when the whole record was read.
                if (r.Text(p.name) && r.Text(p.version) && r.Text(p.author) && r.Text(p.about) &&
                    r.Bool(sensitive) && r.Int(start)) {
                    parameters = p;
                    caseSensitive = std::uint8_t(sensitive);
                    startSymbol = start;
                }
                break;
            }
            case 'T': {
                std::uint16_t counts[5] = {};
                if (r.Int(counts[0]) && r.Int(counts[1]) && r.Int(counts[2]) && r.Int(counts[3]) &&
                    r.Int(counts[4])) {
                    // assign replaces the contents, so the tables start with default entries for
                    // the records to fill, also when a grammar is loaded over an earlier one.
                    symbols.assign(counts[0], SymbolEntry());
                    characterSets.assign(counts[1], WString());
                    rules.assign(counts[2], RuleEntry());
                    scanStates.assign(counts[3], ScanState());
                    lalrStates.assign(counts[4], LalrState());
                    haveCounts = true;
                }
                break;
            }
            case 'I': {
                std::uint16_t scan = 0, lalr = 0;
                if (r.Int(scan) && r.Int(lalr)) {
                    initialScanState = scan;
                    initialLalrState = lalr;
                }
                break;
            }
            case 'S': {
                WString name;
                std::uint16_t symbolKind = 0;
                if (r.Int(index) && r.Text(name) && r.Int(symbolKind)) {
                    if (index >= symbols.size()) {
                        indexFault("symbol", index, symbols.size(), indexOffset);
                        break;
                    }
                    symbols[index] = {name, symbolKind};
                }
                break;
            }
            case 'C': {
                WString chars;
                if (r.Int(index) && r.Text(chars)) {
                    if (index >= characterSets.size()) {
                        indexFault("character set", index, characterSets.size(), indexOffset);
                        break;
                    }
                    characterSets[index] = chars;
                }
                break;
            }
            case 'R': {
                std::uint16_t head = 0;
                // The four are kind, index, head and an empty entry; the rest is the right side. A
                // count of 6 leaves two symbols, 4 an empty right side. Below 4 the subtraction
                // would go negative and turn into a huge vector size.
                if (count < 4) {
                    r.Fail(At("A rule record of fewer than 4 entries", recordOffset));
                    break;
                }
                // Read into a local list first, so a record broken halfway leaves the rule as it
                // was.
                std::vector<std::uint16_t> rhs(count - 4);
                bool ok = r.Int(index) && r.Int(head) && r.Empty();
                for (std::size_t i = 0; ok && i < rhs.size(); ++i) {
                    ok = r.Int(rhs[i]);
                }
                if (!ok) {
                    break;
                }
                if (index >= rules.size()) {
                    indexFault("rule", index, rules.size(), indexOffset);
                    break;
                }
                rules[index].head = head;
                rules[index].symbols.insert(rules[index].symbols.end(), rhs.begin(), rhs.end());
                break;
            }
            case 'D': {
                // Five fixed entries (kind, index, accepting, symbol, empty), then set, target and
                // empty for each edge: a count of 11 gives (11 - 5) / 3 = 2 edges.
                if (count < 5 || (count - 5) % 3 != 0) {
                    r.Fail(At("A scanner state record whose edges are not whole groups of 3 entries",
                              recordOffset));
                    break;
                }
                std::uint16_t accepting = 0, acceptSymbol = 0;
                std::vector<ScanEdge> edges((count - 5) / 3);
                bool ok = r.Int(index) && r.Bool(accepting) && r.Int(acceptSymbol) && r.Empty();
                for (std::size_t i = 0; ok && i < edges.size(); ++i) {
                    ok = r.Int(edges[i].characterSet) && r.Int(edges[i].target) && r.Empty();
                }
                if (!ok) {
                    break;
                }
                if (index >= scanStates.size()) {
                    indexFault("scanner state", index, scanStates.size(), indexOffset);
                    break;
                }
                ScanState& state = scanStates[index];
                state.accepting = std::uint8_t(accepting);
                state.acceptSymbol = acceptSymbol;
                state.edges.insert(state.edges.end(), edges.begin(), edges.end());
                break;
            }
            case 'L': {
                // Three fixed entries (kind, index, empty), then symbol, action, target and empty
                // for each action: a count of 11 gives two actions.
                if (count < 3 || (count - 3) % 4 != 0) {
                    r.Fail(At("An LALR state record whose actions are not whole groups of 4 entries",
                              recordOffset));
                    break;
                }
                std::vector<LalrAction> actions((count - 3) / 4);
                bool ok = r.Int(index) && r.Empty();
                for (std::size_t i = 0; ok && i < actions.size(); ++i) {
                    ok = r.Int(actions[i].symbol) && r.Int(actions[i].action) && r.Int(actions[i].target) &&
                         r.Empty();
                }
                if (!ok) {
                    break;
                }
                if (index >= lalrStates.size()) {
                    indexFault("LALR state", index, lalrStates.size(), indexOffset);
                    break;
                }
                LalrState& state = lalrStates[index];
                state.actions.insert(state.actions.end(), actions.begin(), actions.end());
                break;
            }
            default:
                // Unknown kinds read nothing more; their remaining entries start the next record.
                break;
        }
        // A break inside the switch leaves only the switch; this test is what ends the record loop
        // after a fault there.
        if (!r.error.empty()) {
            break;
        }
    }
    if (!r.error.empty()) {
        errorText = r.error;
        return false;
    }
    if (r.Bad()) {
        errorText = "A read error\n";
        return false;
    }
    return true;
}

// ReadTables checks the index under which a record is stored, but not the indexes the record
// holds. Those wait until the whole file is in, because they can point into tables that are filled
// later.
bool Grammar::Validate() {
    auto fail = [this](const std::string& text) {
        errorText = text;
        return false;
    };
    auto number = [](std::size_t value) { return std::to_string(value); };
    // The empty test comes first, as symbols[0] needs an entry.
    if (symbols.empty() || symbols[0].kind != SYMBOL_END) {
        return fail("Symbol 0 is not the end symbol\n");
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const RuleEntry& rule = rules[i];
        // The range test guards the lookup to its right.
        if (rule.head >= symbols.size() || symbols[rule.head].kind != SYMBOL_NONTERMINAL) {
            return fail("The head of rule " + number(i) + " is no nonterminal\n");
        }
        for (std::uint16_t symbol : rule.symbols) {
            if (symbol >= symbols.size()) {
                return fail("Rule " + number(i) + " names the symbol " + number(symbol) +
                            ", past the table\n");
            }
        }
    }
    if (initialScanState >= scanStates.size()) {
        return fail("The initial scanner state " + number(initialScanState) + " is past the table\n");
    }
    // The scanner starts in this state before it has read a character, so an accepting one would
    // match empty text.
    if (scanStates[initialScanState].accepting) {
        return fail("The initial scanner state accepts\n");
    }
    for (std::size_t i = 0; i < scanStates.size(); ++i) {
        const ScanState& state = scanStates[i];
        // acceptSymbol is checked only where the state accepts; elsewhere its value is let
        // through.
        if (state.accepting && state.acceptSymbol >= symbols.size()) {
            return fail("Scanner state " + number(i) + " accepts a symbol past the table\n");
        }
        for (const ScanEdge& edge : state.edges) {
            if (edge.characterSet >= characterSets.size() || edge.target >= scanStates.size()) {
                return fail("An edge of scanner state " + number(i) + " is past its table\n");
            }
        }
    }
    if (initialLalrState >= lalrStates.size()) {
        return fail("The initial LALR state " + number(initialLalrState) + " is past the table\n");
    }
    for (std::size_t i = 0; i < lalrStates.size(); ++i) {
        for (const LalrAction& action : lalrStates[i].actions) {
            const bool symbolOk = action.symbol < symbols.size();
            // What target means depends on the action: a state for shift and goto, a rule for
            // reduce. For another action it stays unchecked.
            bool targetOk = true;
            if (action.action == ACTION_SHIFT || action.action == ACTION_GOTO) {
                targetOk = action.target < lalrStates.size();
            } else if (action.action == ACTION_REDUCE) {
                targetOk = action.target < rules.size();
            }
            if (!symbolOk || !targetOk) {
                return fail("An action of LALR state " + number(i) + " is past its table\n");
            }
        }
    }
    // Removes a message left by an earlier failed load.
    errorText.clear();
    return true;
}

Tokenizer* Grammar::CreateTokenizer() {
    // Destroys the earlier tokenizer before the new one is built, so a pointer from a former call
    // is no longer valid. The grammar keeps ownership of what it returns.
    tokenizer.reset();
    tokenizer =
        std::make_unique<Tokenizer>(scanStates, symbols, characterSets, initialScanState, caseSensitive);
    return tokenizer.get();
}

LalrParser* Grammar::CreateParser() {
    // As with the tokenizer, the grammar owns the parser, and the next call invalidates the
    // pointer.
    parser.reset();
    parser = std::make_unique<LalrParser>(lalrStates, symbols, rules, initialLalrState);
    return parser.get();
}

// Shows the texts of the last P record that was read whole.
void Grammar::PrintInfo() const {
    WriteScriptOutput(u"Grammar Information\n");
    WriteScriptOutput(u"Name: " + parameters.name + u"\n, ");
    WriteScriptOutput(parameters.version + u"\n");
    WriteScriptOutput(u"Author: " + parameters.author + u"\n");
    WriteScriptOutput(u"About: " + parameters.about + u"\n");
}
