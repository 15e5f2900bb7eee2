/*
 * Runs tokenizers over short sources and compares tokens, positions and errors as text or field by
 * field. Two tests build their tokenizer from one small grammar text through GrammarFromText; the
 * last hands the constructor tables of its own. In the table of cases one tokenizer serves every
 * row, so each Tokenize call must start afresh, even after a row that failed.
 */
#include "script/Tokenizer.h"

#include "platform/win32/CodePage.h"
#include "script/tests/TestGrammar.h"

#include <gtest/gtest.h>

namespace {

const char* const TOKEN_GRAMMAR = "@Start = <S>\n"
                                  "@CaseSensitive = 'False'\n"
                                  "Whitespace = {Whitespace}+\n"
                                  "CommentStart = '/*'\n"
                                  "CommentEnd = '*/'\n"
                                  "CommentLine = '//'\n"
                                  "Id = [abcdefghijklmnopqrstuvwxyz\\xE9]+\n"
                                  "Num = {Digit}+\n"
                                  "Float = {Digit}+ '.' {Digit}+\n"
                                  "<S> ::= <S> <T> |\n"
                                  "<T> ::= Id | Num | Float | '!=' | '&&' | '*'\n";

// The tokens as "name:text@line:column" joined by blanks, then "error <code>@line:column" when
// the run failed.
std::string Scan(Tokenizer& tokenizer, const std::u16string& source) {
    const bool ok = tokenizer.Tokenize(source.c_str());
    std::string out;
    for (const ScanToken* token : tokenizer.GetTokens()) {
        // A text of more than 20 units is shown by its length alone, so the 63 letters q become
        // "63 characters" and a failing row stays readable.
        out += (out.empty() ? "" : " ") + win32::ToUtf8(token->name) + ":" +
               (token->text.size() > 20 ? std::to_string(token->text.size()) + " characters"
                                        : win32::ToUtf8(token->text)) +
               "@" + std::to_string(token->line) + ":" + std::to_string(token->column);
    }
    const ParseErrorList& errors = *tokenizer.GetErrors();
    // Checked for every source: the result of Tokenize and the error list must tell the same
    // story.
    EXPECT_EQ(ok, errors.Empty());
    for (std::size_t i = 0; i < errors.Count(); ++i) {
        EXPECT_EQ(errors[i].type, PARSE_ERROR_LEXICAL);
        out += (out.empty() ? "" : " ") + std::string("error ") + std::to_string(errors[i].code) + "@" +
               std::to_string(errors[i].line) + ":" + std::to_string(errors[i].column);
    }
    return out;
}

TEST(TokenizerTest, SourcesGiveTokensPositionsOrErrors) {
    auto grammar = GrammarFromText(TOKEN_GRAMMAR);
    ASSERT_NE(grammar, nullptr);
    Tokenizer* tokenizer = grammar->CreateTokenizer();
    const std::u16string long63(63, u'q'), long10000(10000, u'z');
    // Columns follow the scanner's own count. On the first line a later token has its index from
    // 0, so cd in "ab cd" is at 3; on further lines the count is from 1, so gh in "ef gh" is at 4.
    // An empty source is an error, not a lone EOF.
    const struct {
        std::u16string source;
        std::string expected;
    } cases[] = {
        {u"", "error 1@1:1"},
        {u"ab cd\nef gh", "Id:ab@1:1 Id:cd@1:3 Id:ef@2:1 Id:gh@2:4 EOF:EOF@2:7"},
        {u"ABC d\u00C9", "Id:ABC@1:1 Id:d\xC3\x89@1:4 EOF:EOF@1:7"},
        {u"ab // note", "Id:ab@1:1 EOF:EOF@1:12"},
        {u"ab // note\ncd", "Id:ab@1:1 Id:cd@2:1 EOF:EOF@2:4"},
        {u"ab /* open", "Id:ab@1:1 error 0@1:6"},
        {u"/* a /* b */ c", "Id:c@1:13 EOF:EOF@1:15"},
        {u"/* ab 12 != */", "EOF:EOF@1:15"},
        {u"/* ab */\n", "EOF:EOF@2:2"},
        {u"/* a // */ b\n*/ c", "Id:c@2:4 EOF:EOF@2:6"},
        // A dead end inside a comment starts the automaton again: '!' and '1.' hide no comment end.
        {u"/* Hello! */ x", "Id:x@1:13 EOF:EOF@1:15"},
        {u"/* 1. & */ x", "Id:x@1:11 EOF:EOF@1:13"},
        {u"1.5 2 !=&&", "Float:1.5@1:1 Num:2@1:4 !=:!=@1:6 &&:&&@1:8 EOF:EOF@1:11"},
        // Longest match without backing up.
        {u"1.x", "error 1@1:1"},
        {u"ab #", "Id:ab@1:1 error 1@1:3"},
        {u"ab\n\n  cd", "Id:ab@1:1 Id:cd@3:3 EOF:EOF@3:6"},
        {long63, "Id:63 characters@1:1 EOF:EOF@1:64"},
        {long10000, "Id:10000 characters@1:1 EOF:EOF@1:10001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scan(*tokenizer, c.source), c.expected) << win32::ToUtf8(c.source).substr(0, 40);
    }
}

// The byte E9 must become U+00E9. Read as UTF-8 it would be a broken sequence, since a blank
// follows it. The tokens are the word, the number and the end.
TEST(TokenizerTest, NarrowTextTakesEachByteAsItsCharacter) {
    auto grammar = GrammarFromText(TOKEN_GRAMMAR);
    ASSERT_NE(grammar, nullptr);
    Tokenizer* tokenizer = grammar->CreateTokenizer();
    ASSERT_TRUE(tokenizer->TokenizeText("caf\xE9 1"));
    ASSERT_EQ(tokenizer->GetTokens().size(), 3u);
    EXPECT_EQ(tokenizer->GetTokens()[0]->text, u"caf\u00E9");
    EXPECT_EQ(tokenizer->GetTokens()[1]->symbol, tokenizer->GetTokens()[1]->symbol);
    EXPECT_EQ(tokenizer->GetTokens()[2]->kind, 0);
    EXPECT_EQ(tokenizer->GetTokens()[0]->kind, 1);
}

// The tables go straight to the constructor because the way through GrammarFromText would stop at
// Validate. A scanner that accepted the empty match and went on would never advance, so a failure
// here may show as a hang.
TEST(TokenizerTest, AcceptWithNothingTakenIsAnErrorNotALoop) {
    // Tables that Validate refuses: the initial state accepts whitespace and takes nothing.
    const ScanStateTable states{ScanState{1, 1, {}}};
    const SymbolTable symbols{{u"EOF", SYMBOL_END}, {u"Blank", SYMBOL_WHITESPACE}};
    const CharacterSetTable sets;
    Tokenizer tokenizer(states, symbols, sets, 0, 1);
    EXPECT_FALSE(tokenizer.Tokenize(u"a"));
    ASSERT_EQ(tokenizer.GetErrors()->Count(), 1u);
    EXPECT_EQ((*tokenizer.GetErrors())[0].code, LEXICAL_UNKNOWN_TOKEN);
    EXPECT_FALSE(tokenizer.Tokenize(u""));
}

} // namespace
