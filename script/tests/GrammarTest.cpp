/*
 * Checks how a Grammar reads, validates, loads and prints its tables. Table files are built in
 * memory with CgtWriter: Fixture puts a few records behind a header for the reader cases, while
 * ValidTables builds a whole small table that one extra record can spoil for Validate. Read feeds
 * such bytes to ReadTables, and the tests compare its result and errorText with what is expected.
 * Load is tried on real files in a temporary folder, and PrintInfo on captured output.
 */
#include "script/Grammar.h"

#include "script/tablegen/GrammarTables.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// A header and a 'T' record (3 symbols, 2 sets, 2 rules, 2 scanner states, 2 LALR states), then `body`.
std::string Fixture(const std::function<void(CgtWriter&)>& body, bool counts = true) {
    CgtWriter w;
    w.Header(CGT_HEADER);
    // The expected offsets rest on this layout. The header takes 48 bytes and the counts record
    // 20: three for the record start, two for its kind and five integers of three bytes each. The
    // body therefore starts at byte 68, or at byte 48 without counts.
    if (counts) {
        w.Begin('T');
        for (std::uint16_t count : {3, 2, 2, 2, 2}) {
            w.Int(count);
        }
        w.End();
    }
    // Called without a test for an empty function, so even a case with no records must pass a
    // lambda.
    body(w);
    return w.Bytes();
}

// Stops short of Validate, so a case may hold a table that is readable but incomplete. The bytes
// go in as a std::string, which keeps the zeros inside them.
bool Read(Grammar& g, const std::string& bytes) {
    std::istringstream in(bytes);
    return g.ReadTables(in);
}

// One row of the reader suite. An empty error demands an empty errorText, while any other value
// has to occur somewhere in it, so a row may leave out the byte offset.
struct ReaderCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::string error;                         // a part of errorText; "" for none
    std::function<void(const Grammar&)> check; // may be empty
};

// googletest finds this overload through the argument's namespace and prints the name in place of
// the struct's raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class GrammarReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(GrammarReaderCases, ReadsOrRefuses) {
    const ReaderCase& c = GetParam();
    Grammar g;
    // EXPECT rather than ASSERT, so that a wrong result still goes on to the comparison of the
    // error text.
    EXPECT_EQ(Read(g, c.bytes), c.ok) << g.errorText;
    // Searching for an empty string succeeds in any text, so a case without an error needs the
    // exact comparison.
    if (c.error.empty()) {
        EXPECT_EQ(g.errorText, "");
    } else {
        EXPECT_NE(g.errorText.find(c.error), std::string::npos) << g.errorText;
    }
    // Calling an empty std::function throws, and the refused cases pass {} here.
    if (c.check) {
        c.check(g);
    }
}

// The lambda at the end turns each case name into the test's name, so names must be unique and may
// hold only letters, digits and underscores under googletest's rules.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, GrammarReaderCases,
    testing::Values(ReaderCase{"HeaderOnly", Fixture([](CgtWriter&) {}, false), true, "",
                               [](const Grammar& g) {
                                   // A file may end right after its header: the read succeeds and
                                   // leaves the tables empty.
                                   EXPECT_EQ(g.header, CGT_HEADER);
                                   EXPECT_TRUE(g.symbols.empty());
                                   EXPECT_TRUE(g.lalrStates.empty());
                               }},
                    ReaderCase{"NotMultiTypeRecord",
                               Fixture([](CgtWriter& w) { w.Raw(std::string("X\x01\x00", 3)); }, false),
                               false,
                               "Record type is not supported\n",
                               {}},
                    ReaderCase{"LatinCharacter", Fixture([](CgtWriter& w) {
                                   w.Begin('C');
                                   w.Int(1);
                                   // The second character lies outside ASCII and has to come back
                                   // as the same 16-bit unit.
                                   w.String(u"a\u00E9");
                                   w.End();
                               }),
                               true, "", [](const Grammar& g) { EXPECT_EQ(g.characterSets[1], u"a\u00E9"); }},
                    ReaderCase{"EmptyGroups", Fixture([](CgtWriter& w) {
                                   // Only the fixed entries are written: state index, accepting
                                   // byte, accept symbol and the empty entry. No edge group
                                   // follows, which must give an empty edge list and not an error.
                                   w.Begin('D');
                                   w.Int(1);
                                   w.Bool(2);
                                   w.Int(2);
                                   w.Empty();
                                   w.End();
                                   // A rule whose record ends after the empty entry has a head and
                                   // no symbols, the form of a rule that derives nothing.
                                   w.Begin('R');
                                   w.Int(0);
                                   w.Int(2);
                                   w.Empty();
                                   w.End();
                                   w.Begin('L');
                                   w.Int(1);
                                   w.Empty();
                                   w.End();
                               }),
                               true, "",
                               [](const Grammar& g) {
                                   EXPECT_TRUE(g.scanStates[1].edges.empty());
                                   EXPECT_EQ(g.scanStates[1].accepting, 1); // the byte 2 is true
                                   EXPECT_EQ(g.scanStates[1].acceptSymbol, 2);
                                   EXPECT_EQ(g.rules[0].head, 2);
                                   EXPECT_TRUE(g.rules[0].symbols.empty());
                                   EXPECT_TRUE(g.lalrStates[1].actions.empty());
                               }},
                    ReaderCase{"GroupsInOrder", Fixture([](CgtWriter& w) {
                                   w.Begin('D');
                                   w.Int(0);
                                   w.Bool(0);
                                   w.Int(0);
                                   w.Empty();
                                   // Writes the edge from set 1 to state 0 first, then the one
                                   // from set 0 to state 1. Since the sets run downwards, a reader
                                   // that sorted or reversed the edges would fail the checks
                                   // below.
                                   for (std::uint16_t edge : {1, 0}) {
                                       w.Int(edge);
                                       w.Int(1 - edge);
                                       w.Empty();
                                   }
                                   w.End();
                                   w.Begin('L');
                                   w.Int(0);
                                   w.Empty();
                                   // One action group: symbol 1, action 1, target 1 and a closing
                                   // empty entry. That is four entries where an edge has three.
                                   w.Int(1);
                                   w.Int(1);
                                   w.Int(1);
                                   w.Empty();
                                   w.End();
                                   w.Begin('R');
                                   w.Int(1);
                                   w.Int(2);
                                   w.Empty();
                                   w.Int(1);
                                   w.Int(2);
                                   w.End();
                               }),
                               true, "",
                               [](const Grammar& g) {
                                   // ASSERT ends the check here on a wrong size, because the next
                                   // lines index into the vector.
                                   ASSERT_EQ(g.scanStates[0].edges.size(), 2u);
                                   EXPECT_EQ(g.scanStates[0].edges[0].characterSet, 1);
                                   EXPECT_EQ(g.scanStates[0].edges[1].target, 1);
                                   ASSERT_EQ(g.lalrStates[0].actions.size(), 1u);
                                   EXPECT_EQ(g.lalrStates[0].actions[0].action, 1);
                                   EXPECT_EQ(g.rules[1].symbols, (std::vector<std::uint16_t>{1, 2}));
                               }},
                    ReaderCase{"SecondCountsDiscardAndSecondParametersReplace", Fixture([](CgtWriter& w) {
                                   // Two parameter records in a row: the name must end as the
                                   // second one's, with nothing appended or kept from the first.
                                   for (const char16_t* name : {u"First", u"Second"}) {
                                       w.Begin('P');
                                       w.String(name);
                                       w.String(u"1");
                                       w.String(u"A");
                                       w.String(u"B");
                                       w.Bool(1);
                                       w.Int(2);
                                       w.End();
                                   }
                                   // Fills symbol 1 of the first, three-entry table, so there is
                                   // something for the second counts record to discard.
                                   w.Begin('S');
                                   w.Int(1);
                                   w.String(u"x");
                                   w.Int(1);
                                   w.End();
                                   // Counts of 2, 0, 0, 0, 0 leave two fresh symbols and empty
                                   // every other table.
                                   w.Begin('T');
                                   for (std::uint16_t count : {2, 0, 0, 0, 0}) {
                                       w.Int(count);
                                   }
                                   w.End();
                               }),
                               true, "",
                               [](const Grammar& g) {
                                   EXPECT_EQ(g.parameters.name, u"Second");
                                   EXPECT_EQ(g.caseSensitive, 1);
                                   EXPECT_EQ(g.startSymbol, 2);
                                   ASSERT_EQ(g.symbols.size(), 2u);
                                   // The name "x" is gone although index 1 exists in both tables,
                                   // so the table was rebuilt and not just resized.
                                   EXPECT_EQ(g.symbols[1].name, u"");
                                   EXPECT_TRUE(g.rules.empty());
                               }},
                    ReaderCase{"UnknownKindReadsNothingMore", Fixture([](CgtWriter& w) {
                                   // A record with its kind and nothing else. The reader has to
                                   // pass over it and still start the next record at the right
                                   // byte, which the values of the 'I' record prove.
                                   w.Begin('X');
                                   w.End();
                                   w.Begin('I');
                                   w.Int(1);
                                   w.Int(1);
                                   w.End();
                               }),
                               true, "",
                               [](const Grammar& g) {
                                   EXPECT_EQ(g.initialScanState, 1);
                                   EXPECT_EQ(g.initialLalrState, 1);
                               }},
                    // The mends: each fault fails the load and names itself with its byte offset.
                    ReaderCase{"IndexPastTheTable",
                               Fixture([](CgtWriter& w) {
                                   // With three symbols the valid indexes are 0 to 2, so 3 is the
                                   // first one refused. The record starts at byte 68; its start
                                   // takes three bytes and its kind two, which puts the index
                                   // entry at byte 73.
                                   w.Begin('S');
                                   w.Int(3);
                                   w.String(u"x");
                                   w.Int(1);
                                   w.End();
                               }),
                               false,
                               "The symbol index 3 is past the table's 3 entries at byte 73",
                               {}},
                    ReaderCase{"TableRecordBeforeCounts",
                               Fixture(
                                   [](CgtWriter& w) {
                                       // Without counts no table has an entry to fill. The offset
                                       // is that of the record itself, which directly follows the
                                       // 48-byte header.
                                       w.Begin('C');
                                       w.Int(0);
                                       w.String(u"a");
                                       w.End();
                                   },
                                   false),
                               false,
                               "A table record before the table counts at byte 48",
                               {}},
                    ReaderCase{"EntryOfTheWrongType",
                               Fixture([](CgtWriter& w) {
                                   w.Begin('S');
                                   w.Int(0);
                                   // An integer stands where the name belongs. The index entry
                                   // fills bytes 73 to 75, so this one starts at 76, and 0x49 is
                                   // the letter 'I' that marks an integer.
                                   w.Int(7);
                                   w.Int(1);
                                   w.End();
                               }),
                               false,
                               "An entry of type 0x49 where the field takes 'S' at byte 76",
                               {}},
                    ReaderCase{"GroupCountNotWhole",
                               Fixture([](CgtWriter& w) {
                                   // Five entries come before the edges: kind, index, accepting,
                                   // accept symbol and the empty one. The sixth leaves a single
                                   // entry over, which is no multiple of 3, and the error gives
                                   // the start of the record, byte 68.
                                   w.Begin('D');
                                   w.Int(0);
                                   w.Bool(0);
                                   w.Int(0);
                                   w.Empty();
                                   w.Int(0);
                                   w.End();
                               }),
                               false,
                               "whose edges are not whole groups of 3 entries at byte 68",
                               {}},
                    ReaderCase{"LalrGroupCountNotWhole",
                               Fixture([](CgtWriter& w) {
                                   // Here three entries come before the groups, so the two
                                   // integers at the end are half of a four-entry action.
                                   w.Begin('L');
                                   w.Int(0);
                                   w.Empty();
                                   w.Int(0);
                                   w.Int(1);
                                   w.End();
                               }),
                               false,
                               "not whole groups of 4 entries",
                               {}},
                    ReaderCase{"StringOver511",
                               Fixture([](CgtWriter& w) {
                                   w.Begin('C');
                                   w.Int(0);
                                   // One character over the limit. The entry starts at byte 76
                                   // with its type, so byte 77 is where its characters begin.
                                   w.String(std::u16string(512, u'a'));
                                   w.End();
                               }),
                               false,
                               "A string over 511 characters at byte 77",
                               {}},
                    ReaderCase{"String511", Fixture([](CgtWriter& w) {
                                   w.Begin('C');
                                   w.Int(0);
                                   // The longest string still taken; with the case above it fixes
                                   // the limit from both sides.
                                   w.String(std::u16string(511, u'a'));
                                   w.End();
                               }),
                               true, "",
                               [](const Grammar& g) { EXPECT_EQ(g.characterSets[0].size(), 511u); }},
                    ReaderCase{"RecordCut",
                               Fixture([](CgtWriter& w) {
                                   w.Begin('S');
                                   w.Int(0);
                                   w.String(u"EOF");
                                   w.Int(3);
                                   w.End();
                                   // The finished bytes are taken out, the writer is reset and all
                                   // but the last byte go back in. They already hold the header
                                   // and counts, so the fresh writer adds neither. The cut falls
                                   // inside the last integer, after the record's start has
                                   // promised it.
                                   std::string bytes = w.Bytes();
                                   w = CgtWriter();
                                   w.Raw(bytes.substr(0, bytes.size() - 1));
                               }),
                               false,
                               "A record cut by the end of the file at byte",
                               {}},
                    ReaderCase{"CountCut",
                               Fixture([](CgtWriter& w) { w.Raw(std::string("M\x05", 2)); }),
                               false,
                               "A record cut by the end of the file at byte 70",
                               {}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// A small valid table: EOF, x, S; S ::= x; the scanner takes "x".
CgtWriter ValidTables(const std::function<void(CgtWriter&)>& change = {}) {
    CgtWriter w;
    w.Header(CGT_HEADER);
    w.Begin('T');
    // One character set, one rule, two scanner states and three LALR states. The refused cases
    // below use the first index past these sizes, so a changed count here calls for new numbers
    // there.
    for (std::uint16_t count : {3, 1, 1, 2, 3}) {
        w.Int(count);
    }
    w.End();
    w.Begin('I');
    w.Int(0);
    w.Int(0);
    w.End();
    // The second number is the symbol's kind: 3 is the end symbol, which must sit at index 0, and
    // 0 is a nonterminal, which a rule's head must be.
    const std::pair<const char16_t*, std::uint16_t> symbols[] = {{u"EOF", 3}, {u"x", 1}, {u"S", 0}};
    for (std::uint16_t i = 0; i < 3; ++i) {
        w.Begin('S');
        w.Int(i);
        w.String(symbols[i].first);
        w.Int(symbols[i].second);
        w.End();
    }
    w.Begin('C');
    w.Int(0);
    w.String(u"x");
    w.End();
    // Rule 0 has symbol 2, S, as its head and symbol 1, x, as its only part.
    w.Begin('R');
    w.Int(0);
    w.Int(2);
    w.Empty();
    w.Int(1);
    w.End();
    // The change comes last, so a record that repeats an index replaces the one above. No 'D' or
    // 'L' record is written before it, so the states stay without edges and actions unless the
    // change adds some.
    if (change) {
        change(w);
    }
    return w;
}

// Each change gives a table that still reads well, since the reader checks only a record's own
// index. The faults lie in what one table says about another, which is left to Validate.
TEST(GrammarTest, ValidateRefusesTablesTheRunnersCouldLeave) {
    struct Case {
        const char* name;
        std::function<void(CgtWriter&)> change;
        std::string error;
    };
    // Builds a 'D' record with a single edge. The inner lambda copies the arguments because it
    // runs only after this call has returned.
    auto state = [](std::uint16_t index, bool accepting, std::uint16_t set, std::uint16_t target) {
        return [=](CgtWriter& w) {
            w.Begin('D');
            w.Int(index);
            w.Bool(accepting ? 1 : 0);
            w.Int(1);
            w.Empty();
            w.Int(set);
            w.Int(target);
            w.Empty();
            w.End();
        };
    };
    // Builds an 'L' record with a single action. The code decides which table the target is
    // measured against: target 1 would be a valid LALR state among three, but under the reduce
    // code 2 it is past the single rule.
    auto action = [](std::uint16_t index, std::uint16_t symbol, std::uint16_t code, std::uint16_t target) {
        return [=](CgtWriter& w) {
            w.Begin('L');
            w.Int(index);
            w.Empty();
            w.Int(symbol);
            w.Int(code);
            w.Int(target);
            w.Empty();
            w.End();
        };
    };
    const Case cases[] = {
        {"Valid", [&](CgtWriter& w) { state(0, false, 0, 1)(w); }, ""},
        {"EndNotSymbolZero",
         [&](CgtWriter& w) {
             // Writes symbol 0 again with kind 1, so the name EOF stays and only the kind is
             // wrong.
             w.Begin('S');
             w.Int(0);
             w.String(u"EOF");
             w.Int(1);
             w.End();
         },
         "Symbol 0 is not the end symbol"},
        {"HeadNotNonterminal",
         [&](CgtWriter& w) {
             // Symbol 1 is the terminal x, which cannot be the head of a rule.
             w.Begin('R');
             w.Int(0);
             w.Int(1);
             w.Empty();
             w.End();
         },
         "The head of rule 0 is no nonterminal"},
        {"RuleSymbolPastTable",
         [&](CgtWriter& w) {
             // Symbols run from 0 to 2, so 3 is the first index past the table.
             w.Begin('R');
             w.Int(0);
             w.Int(2);
             w.Empty();
             w.Int(3);
             w.End();
         },
         "Rule 0 names the symbol 3"},
        {"EdgeSetPastTable", state(0, false, 1, 1), "An edge of scanner state 0 is past its table"},
        {"EdgeTargetPastTable", state(0, false, 0, 2), "An edge of scanner state 0 is past its table"},
        {"AcceptingInitialState", state(0, true, 0, 1), "The initial scanner state accepts"},
        {"ShiftPastTable", action(1, 1, 1, 3), "An action of LALR state 1 is past its table"},
        {"ReducePastTable", action(2, 0, 2, 1), "An action of LALR state 2 is past its table"},
        {"ActionSymbolPastTable", action(0, 9, 4, 0), "An action of LALR state 0 is past its table"},
        {"InitialLalrPastTable",
         [&](CgtWriter& w) {
             // The scanner's start stays valid at 0, so only the LALR start, 3 of three states,
             // can cause the refusal.
             w.Begin('I');
             w.Int(0);
             w.Int(3);
             w.End();
         },
         "The initial LALR state 3 is past the table"},
    };
    for (const Case& c : cases) {
        Grammar g;
        // ASSERT, because a table that fails to read would make the result of Validate say nothing
        // about the intended fault.
        ASSERT_TRUE(Read(g, ValidTables(c.change).Bytes())) << c.name << ": " << g.errorText;
        EXPECT_EQ(g.Validate(), c.error.empty()) << c.name;
        // For the valid case the empty text is found at position 0, so this line tests only the
        // refused ones.
        EXPECT_NE(g.errorText.find(c.error), std::string::npos) << c.name << ": " << g.errorText;
    }
    // A Grammar that has read nothing has no symbol 0 and must be refused too.
    Grammar empty;
    EXPECT_FALSE(empty.Validate());
}

TEST(GrammarTest, LoadReadsTheFileSystemAndValidates) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "grammar-load";
    // Succeeds as well when the folder is left from an earlier run.
    std::filesystem::create_directories(folder / "Misc");
    {
        // The inner block closes the stream, so all bytes are in the file before Load opens it.
        std::ofstream out(folder / "Misc" / "kx.cgt", std::ios::binary);
        out << ValidTables().Bytes();
    }
    Grammar g;
    // Folder and file are named in another letter case and joined by a backslash, yet Load has to
    // find Misc/kx.cgt, also where the file system itself tells case apart.
    EXPECT_TRUE(g.Load((folder / "misc\\KX.CGT").string()));
    EXPECT_EQ(g.symbols.size(), 3u);
    Grammar missing;
    EXPECT_FALSE(missing.Load((folder / "Misc" / "none.cgt").string()));
    EXPECT_TRUE(missing.symbols.empty());
    {
        std::ofstream out(folder / "Misc" / "header.cgt", std::ios::binary);
        out << Fixture([](CgtWriter&) {}, false);
    }
    // The same bytes pass ReadTables in the HeaderOnly case, so the refusal here shows that Load
    // runs Validate as well.
    Grammar headerOnly;
    EXPECT_FALSE(headerOnly.Load((folder / "Misc" / "header.cgt").string()));
    EXPECT_EQ(headerOnly.errorText, "Symbol 0 is not the end symbol\n");
}

TEST(GrammarTest, PrintInfoWritesFiveLines) {
    Grammar g;
    // The %s in the name would be expanded if the text were ever used as a format string; it must
    // come out unchanged.
    g.parameters = {u"Kx %s", u"1.0", u"Karvantis", u"The script language"};
    testing::internal::CaptureStdout();
    g.PrintInfo();
    // The line break between the name and the comma before the version is part of the expected
    // output and makes up the fifth line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Grammar Information\nName: Kx %s\n, 1.0\nAuthor: Karvantis\nAbout: The script language\n");
}

} // namespace
