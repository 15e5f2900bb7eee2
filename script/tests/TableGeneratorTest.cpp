/*
 * Grammar texts are turned into scanner and parser tables, and the tables, the error text and the
 * written bytes are checked. A list of small grammars runs through one parameterised test, which
 * expects either usable tables or an error that names the fault. The other tests look inside the
 * result: Scan walks the scanner states over a text to see which symbol wins, one test follows the
 * parser states up to acceptance, and the last one reads the records that the writer puts out.
 * Each test generates its own tables, so none depends on another.
 */
#include "script/tablegen/TableGenerator.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The symbol name the scanner tables accept for the whole text by longest match from the initial
// state, or "" when they stop before its end or in a state that does not accept.
std::u16string Scan(const GrammarTables& t, std::u16string_view text) {
    // The walk never backs up to an earlier accepting state, so the symbol must cover the text to
    // its end. An empty text stays in the initial state, which accepts nothing in a valid grammar,
    // and so gives "".
    std::uint16_t state = t.initialScanState;
    for (char16_t c : text) {
        bool moved = false;
        for (const GrammarTables::Edge& edge : t.scanStates[state].edges) {
            // The first edge whose set holds the character is taken and the rest are not looked
            // at.
            if (t.characterSets[edge.characterSet].find(c) != std::u16string::npos) {
                state = edge.target;
                moved = true;
                break;
            }
        }
        if (!moved) {
            return u"";
        }
    }
    // Only the last state has to accept; the states passed on the way may or may not.
    const GrammarTables::ScanState& end = t.scanStates[state];
    return end.accepting ? t.symbols[end.acceptSymbol].name : u"";
}

const char* const HEAD = "@Start = <S>\n"
                         "Whitespace = {Whitespace}+\n";

// The name also becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct GeneratorCase {
    const char* name;
    std::string text;
    bool ok;
    std::vector<std::string> errorParts; // each must stand in the error text
};

// Googletest finds this function by the argument's type and prints the name of the case where it
// would otherwise dump the bytes of the struct.
void PrintTo(const GeneratorCase& c, std::ostream* os) {
    *os << c.name;
}

class TableGeneratorCases : public testing::TestWithParam<GeneratorCase> {};

TEST_P(TableGeneratorCases, GivesTablesOrNamesTheFault) {
    const GeneratorCase& c = GetParam();
    GrammarTables tables;
    std::string error;
    // The tables are looked at only on success; for a refused grammar just the error text counts.
    const bool ok = GenerateGrammarTables(c.text, tables, error);
    EXPECT_EQ(ok, c.ok) << error;
    for (const std::string& part : c.errorParts) {
        EXPECT_NE(error.find(part), std::string::npos) << "missing \"" << part << "\" in:\n" << error;
    }
    if (ok) {
        EXPECT_TRUE(error.empty());
        ASSERT_FALSE(tables.symbols.empty());
        // Symbol 0 must be the end of input, because the accept action of the parser tables refers
        // to it by that index.
        EXPECT_EQ(tables.symbols[0].name, u"EOF");
        EXPECT_EQ(tables.symbols[0].kind, 3);
        // An accepting initial state would mean that some symbol matches the empty text, and a
        // scanner could then take symbols forever without moving on.
        EXPECT_FALSE(tables.scanStates[tables.initialScanState].accepting);
    }
}

// The refused grammars hold one fault each, so the expected message cannot come from another. In
// the ambiguous sum, after <E> '+' <E> a further '+' allows both reducing and shifting. The long
// name has 512 characters, one over the limit. In the last case the bar at the end of the rule
// gives an empty alternative, which is valid, while a token that can match nothing, such as
// {Digit}*, is refused.
INSTANTIATE_TEST_SUITE_P(
    Grammars, TableGeneratorCases,
    testing::Values(
        // LALR(1) but not SLR(1): FOLLOW(R) holds '=', yet the lookaheads keep the states apart.
        GeneratorCase{"LalrNotSlr",
                      std::string(HEAD) + "id = {Letter}+\n"
                                          "<S> ::= <L> '=' <R> | <R>\n"
                                          "<L> ::= '*' <R> | id\n"
                                          "<R> ::= <L>\n",
                      true,
                      {}},
        // LR(1) but not LALR(1): merging the states of 'e' gives both reductions on c and on d.
        GeneratorCase{"Lr1NotLalr",
                      std::string(HEAD) + "<S> ::= 'a' <E> 'c' | 'a' <F> 'd' | 'b' <F> 'c' | 'b' <E> 'd'\n"
                                          "<E> ::= 'e'\n"
                                          "<F> ::= 'e'\n",
                      false,
                      {"reduce-reduce", "<E> ::= 'e' .", "<F> ::= 'e' .", "on 'c'", "on 'd'"}},
        GeneratorCase{"AmbiguousSum",
                      std::string(HEAD) + "id = {Letter}+\n"
                                          "<S> ::= <E>\n"
                                          "<E> ::= <E> '+' <E> | id\n",
                      false,
                      {"shift-reduce", "on '+'", "<E> ::= <E> '+' <E> .", "<E> ::= <E> . '+' <E>"}},
        GeneratorCase{"TwoPatternsOnOneText",
                      std::string(HEAD) + "Word = {Letter}+\n"
                                          "Name = {Letter} {Letter}*\n"
                                          "<S> ::= Word Name\n",
                      false,
                      {"Word and Name both match the text 'A'"}},
        GeneratorCase{"UndefinedNonterminal",
                      std::string(HEAD) + "<S> ::= 'x' <T>\n",
                      false,
                      {"line 3: the nonterminal <T> has no rule"}},
        GeneratorCase{"UndefinedTerminal",
                      std::string(HEAD) + "<S> ::= 'x' Number\n",
                      false,
                      {"the terminal Number is not defined"}},
        GeneratorCase{"UndefinedSet",
                      std::string(HEAD) + "Number = {Digits}+\n<S> ::= Number\n",
                      false,
                      {"line 3: undefined set {Digits}"}},
        GeneratorCase{"EmptyMatch",
                      std::string(HEAD) + "Number = {Digit}*\n<S> ::= Number\n",
                      false,
                      {"Number matches the empty text"}},
        GeneratorCase{"NoStart", "<S> ::= 'x'\n", false, {"@Start is missing"}},
        GeneratorCase{"SameTextTwice",
                      std::string(HEAD) + "Plus = '+'\nAdd = '+'\n<S> ::= Plus Add\n",
                      false,
                      {"Plus and Add are the same text '+'"}},
        GeneratorCase{"LongName",
                      std::string(HEAD) + "<S> ::= '" + std::string(512, 'x') + "'\n",
                      false,
                      {"is over 511 characters"}},
        GeneratorCase{"EmptyRuleAndComments",
                      "! a comment line\n@Start = <S> ! after a statement\n"
                      "CommentLine = '//'\nCommentStart = '/*'\nCommentEnd = '*/'\n"
                      "<S> ::= <S> 'x' |\n",
                      true,
                      {}}),
    [](const testing::TestParamInfo<GeneratorCase>& info) { return info.param.name; });

TEST(TableGeneratorTest, QuotedTextBeatsPatternAndCaseFolds) {
    const std::string text = "@Start = <S>\n@CaseSensitive = 'False'\n"
                             "{IdTail} = {Letter} + {Digit} + [_]\n"
                             "Identifier = {Letter} {IdTail}*\n"
                             "Whitespace = {Whitespace}+\n"
                             "<S> ::= <S> <T> | <T>\n"
                             "<T> ::= 'if' | Identifier | 'Else'\n";
    GrammarTables t;
    std::string error;
    ASSERT_TRUE(GenerateGrammarTables(text, t, error)) << error;
    EXPECT_FALSE(t.caseSensitive);
    // Both the quoted 'if' and Identifier match this text, and the quoted one must win. Two
    // patterns on one text are an error instead, as the case with Word and Name shows. One letter
    // more, as in "iff", or less, as in "i", leaves only Identifier.
    EXPECT_EQ(Scan(t, u"if"), u"if");
    EXPECT_EQ(Scan(t, u"iff"), u"Identifier");
    EXPECT_EQ(Scan(t, u"i"), u"Identifier");
    EXPECT_EQ(Scan(t, u"x_1"), u"Identifier");
    // The tables hold folded characters only: the tokenizer folds its input the same way.
    EXPECT_EQ(Scan(t, u"else"), u"Else");
    // The symbol keeps its written spelling "Else" as its name, but its edges hold only small
    // letters, so input that has not been folded finds no edge.
    EXPECT_EQ(Scan(t, u"ELSE"), u"");
    for (const std::u16string& set : t.characterSets) {
        for (char16_t c : set) {
            EXPECT_FALSE(c >= u'A' && c <= u'Z');
        }
    }
    // One edge per target, and each character set stored once.
    for (const GrammarTables::ScanState& state : t.scanStates) {
        // Two edges to one target would be a missed merge: their characters belong in a single
        // set.
        for (std::size_t i = 0; i < state.edges.size(); ++i) {
            for (std::size_t j = i + 1; j < state.edges.size(); ++j) {
                EXPECT_NE(state.edges[i].target, state.edges[j].target);
            }
        }
    }
    for (std::size_t i = 0; i < t.characterSets.size(); ++i) {
        for (std::size_t j = i + 1; j < t.characterSets.size(); ++j) {
            EXPECT_NE(t.characterSets[i], t.characterSets[j]);
        }
    }
}

TEST(TableGeneratorTest, CaseSensitiveKeepsCapitals) {
    GrammarTables t;
    std::string error;
    ASSERT_TRUE(GenerateGrammarTables("@Start = <S>\n@CaseSensitive = 'True'\n<S> ::= 'If'\n", t, error))
        << error;
    // Without folding, the edges hold the letters as written, so "If" matches and "if" stops at
    // its first character.
    EXPECT_EQ(Scan(t, u"If"), u"If");
    EXPECT_EQ(Scan(t, u"if"), u"");
}

TEST(TableGeneratorTest, AcceptsOnEofAfterTheStartSymbolsGoto) {
    GrammarTables t;
    std::string error;
    ASSERT_TRUE(GenerateGrammarTables("@Start = <S>\n<S> ::= 'x'\n", t, error)) << error;
    ASSERT_EQ(t.symbols.size(), 3u); // EOF, x, S
    const auto& initial = t.lalrStates[t.initialLalrState];
    // The mark for "not found". If the initial state has no entry for the start symbol, it stays
    // above any state index and the assertion after the loop fails before it is used as one.
    std::uint16_t afterStart = 0xFFFF;
    for (const auto& action : initial) {
        if (action.symbol == t.startSymbol) {
            // Action 3 is the goto, whose target is the state reached once the start symbol has
            // been reduced.
            EXPECT_EQ(action.action, 3);
            afterStart = action.target;
        }
    }
    ASSERT_LT(afterStart, t.lalrStates.size());
    // That state must hold a single entry: on symbol 0, the end of input, action 4, which accepts.
    ASSERT_EQ(t.lalrStates[afterStart].size(), 1u);
    EXPECT_EQ(t.lalrStates[afterStart][0].symbol, 0);
    EXPECT_EQ(t.lalrStates[afterStart][0].action, 4);
}

TEST(TableGeneratorTest, WriterLaysOutRecordsInOrder) {
    GrammarTables t;
    std::string error;
    ASSERT_TRUE(GenerateGrammarTables("@Name = 'N'\n@Start = <S>\n<S> ::= 'x'\n", t, error)) << error;
    const std::string bytes = WriteGrammarTables(t);
    // Header text, then the parameters record: 'M', 7 entries, 'b' 'P', the name 'S' "N".
    const std::size_t headerBytes = (CGT_HEADER.size() + 1) * 2;
    // The header takes two bytes for each character and two more for its terminator. The length is
    // asserted first, so the comparison below has ten bytes to read.
    ASSERT_GT(bytes.size(), headerBytes + 10);
    // The literal is split because a hex escape takes every hex digit that follows, and "\x00b"
    // would swallow the 'b'. The length of 10 is given since the text holds zero bytes, where a
    // plain C string would end. The entry count 7 is stored low byte first.
    EXPECT_EQ(bytes.substr(headerBytes, 10), std::string("M\x07\x00"
                                                         "bPSN\x00\x00\x00",
                                                         10));
    std::string kinds;
    // A record is recognised by 'M', two count bytes and a 'b', after which comes the byte with
    // its kind. The bound keeps i + 4 inside the text.
    for (std::size_t i = headerBytes; i + 4 < bytes.size(); ++i) {
        if (bytes[i] == 'M' && bytes[i + 3] == 'b') {
            kinds.push_back(bytes[i + 4]);
        }
    }
    // The order of the kinds is fixed, and the repeats follow from the grammar: three S for the
    // symbols EOF, x and S, one R for the only rule, two D for the scanner states before and after
    // 'x', and three L for the parser states at the start, after 'x' and after <S>.
    EXPECT_EQ(kinds, "PTISSSCRDDLLL");
}

} // namespace
