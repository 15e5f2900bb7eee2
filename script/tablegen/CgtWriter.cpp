/*
 * Serializes grammar tables into a binary string: a header text, then a series of records. Begin
 * opens a record and leaves room for its entry count, the entry methods append a type letter with
 * its value and count it, and End fills in the count. WriteGrammarTables drives this in a fixed
 * order, with the table sizes ahead of the records that fill the tables.
 */
#include "script/tablegen/GrammarTables.h"

void CgtWriter::Put16(std::uint16_t value) {
    // Low byte first: 0x0102 becomes 02 01.
    bytes.push_back(char(value & 0xFF));
    bytes.push_back(char(value >> 8));
}

// No length is stored; a zero unit ends the text, so the text must not contain one. String reuses
// this for its value.
void CgtWriter::Header(std::u16string_view text) {
    for (char16_t c : text) {
        Put16(std::uint16_t(c));
    }
    Put16(0);
}

// There is one countOffset, so a record must be ended before the next begins. The kind is written
// after the reset and so counts as the first entry.
void CgtWriter::Begin(char kind) {
    bytes.push_back('M');
    countOffset = bytes.size();
    Put16(0);
    entries = 0;
    Byte(std::uint8_t(kind));
}

void CgtWriter::Byte(std::uint8_t value) {
    bytes.push_back('b');
    bytes.push_back(char(value));
    ++entries;
}

void CgtWriter::Bool(std::uint8_t value) {
    bytes.push_back('B');
    bytes.push_back(char(value));
    ++entries;
}

void CgtWriter::Int(std::uint16_t value) {
    bytes.push_back('I');
    Put16(value);
    ++entries;
}

void CgtWriter::String(std::u16string_view text) {
    bytes.push_back('S');
    Header(text);
    ++entries;
}

void CgtWriter::Empty() {
    Letter('E');
}

void CgtWriter::Letter(char letter) {
    bytes.push_back(letter);
    ++entries;
}

void CgtWriter::End() {
    End(entries);
}

// Patches the record begun last with the given count, even where it differs from the entries
// written.
void CgtWriter::End(std::uint16_t count) {
    bytes[countOffset] = char(count & 0xFF);
    bytes[countOffset + 1] = char(count >> 8);
}

// Appended as is, without adding to the entry count.
void CgtWriter::Raw(std::string_view raw) {
    bytes.append(raw);
}

std::string WriteGrammarTables(const GrammarTables& t) {
    CgtWriter w;
    w.Header(CGT_HEADER);
    w.Begin('P');
    w.String(t.name);
    w.String(t.version);
    w.String(t.author);
    w.String(t.about);
    w.Bool(t.caseSensitive ? 1 : 0);
    w.Int(t.startSymbol);
    w.End();
    w.Begin('T');
    w.Int(std::uint16_t(t.symbols.size()));
    w.Int(std::uint16_t(t.characterSets.size()));
    w.Int(std::uint16_t(t.rules.size()));
    w.Int(std::uint16_t(t.scanStates.size()));
    w.Int(std::uint16_t(t.lalrStates.size()));
    w.End();
    // This record has three entries, the kind and two integers, so its count bytes are 03 00.
    w.Begin('I');
    w.Int(t.initialScanState);
    w.Int(t.initialLalrState);
    w.End();
    for (std::size_t i = 0; i < t.symbols.size(); ++i) {
        w.Begin('S');
        w.Int(std::uint16_t(i));
        w.String(t.symbols[i].name);
        w.Int(t.symbols[i].kind);
        w.End();
    }
    for (std::size_t i = 0; i < t.characterSets.size(); ++i) {
        w.Begin('C');
        w.Int(std::uint16_t(i));
        w.String(t.characterSets[i]);
        w.End();
    }
    for (std::size_t i = 0; i < t.rules.size(); ++i) {
        w.Begin('R');
        w.Int(std::uint16_t(i));
        w.Int(t.rules[i].head);
        w.Empty();
        // The number of symbols is not written; it follows from the entry count. Three symbols
        // after the four fixed entries give 7.
        for (std::uint16_t symbol : t.rules[i].symbols) {
            w.Int(symbol);
        }
        w.End();
    }
    for (std::size_t i = 0; i < t.scanStates.size(); ++i) {
        const GrammarTables::ScanState& state = t.scanStates[i];
        w.Begin('D');
        w.Int(std::uint16_t(i));
        w.Bool(state.accepting ? 1 : 0);
        w.Int(state.acceptSymbol);
        w.Empty();
        // Each edge takes three entries after five fixed ones, so two edges give a count of 11.
        for (const GrammarTables::Edge& edge : state.edges) {
            w.Int(edge.characterSet);
            w.Int(edge.target);
            w.Empty();
        }
        w.End();
    }
    for (std::size_t i = 0; i < t.lalrStates.size(); ++i) {
        w.Begin('L');
        w.Int(std::uint16_t(i));
        w.Empty();
        // Each action takes four entries after three fixed ones, so two actions also give 11.
        for (const GrammarTables::Action& action : t.lalrStates[i]) {
            w.Int(action.symbol);
            w.Int(action.action);
            w.Int(action.target);
            w.Empty();
        }
        w.End();
    }
    return w.Bytes();
}
