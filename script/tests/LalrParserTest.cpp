/*
 * Drives LalrParser mostly through small grammars written as text, and checks trees, error records
 * and printed reports. Front turns a grammar text into tables, a tokenizer and a parser; source
 * text then goes through Tokenize, GetTokens and Parse, and Tree flattens the result into a string
 * to compare. The two internal-error tests build their tables by hand instead, as they need tables
 * that send the parser nowhere. Errors and the result state stay in the parser after Parse, so
 * they are read before the next parse.
 */
#include "script/LalrParser.h"

#include "platform/win32/CodePage.h"
#include "script/Tokenizer.h"
#include "script/tests/TestGrammar.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace {

const char* const BLANKS = "Whitespace = {Whitespace}+\n";

// "Name(child child)" for reductions, the text for tokens; "*" marks a trimmed node.
std::string Tree(const ParseNode* node) {
    // isToken decides which of the two casts is valid, so it is tested before either is made.
    if (node->isToken) {
        return win32::ToUtf8(static_cast<const TokenNode*>(node)->text);
    }
    const auto* reduction = static_cast<const ReductionNode*>(node);
    std::string text = win32::ToUtf8(node->name) + (node->trimmed ? "*" : "") + "(";
    // The blank goes before the second child and later ones, so a reduction of an empty rule
    // prints as "A()".
    for (std::size_t i = 0; i < reduction->ChildCount(); ++i) {
        text += (i ? " " : "") + Tree(reduction->Child(i));
    }
    return text + ")";
}

// Holds a grammar with the tokenizer and parser it created. Both pointers are used without being
// deleted here, and they stay null when the grammar text gives no grammar, so a test checks
// grammar before it uses them.
struct Front {
    std::unique_ptr<Grammar> grammar;
    Tokenizer* tokenizer = nullptr;
    LalrParser* parser = nullptr;

    explicit Front(const std::string& text) : grammar(GrammarFromText(std::string(BLANKS) + text)) {
        if (grammar) {
            tokenizer = grammar->CreateTokenizer();
            parser = grammar->CreateParser();
        }
    }
    // The tree's text, or "" when the parse did not accept.
    std::string Parse(const std::u16string& source, bool trim, bool stop = true) {
        EXPECT_TRUE(tokenizer->Tokenize(source.c_str()));
        // The caller owns the root that Parse returns. Tree copies the text out before the root is
        // freed at the end of this function.
        std::unique_ptr<ReductionNode> root(parser->Parse(tokenizer->GetTokens(), trim, stop));
        return root ? Tree(root.get()) : "";
    }
};

TEST(LalrParserTest, EmptyRuleBeforeAnyShiftIsAtZero) {
    Front f("@Start = <S>\n<S> ::= <A> 'x' <A>\n<A> ::=\n");
    ASSERT_NE(f.grammar, nullptr);
    ASSERT_TRUE(f.tokenizer->Tokenize(u"x"));
    std::unique_ptr<ReductionNode> root(f.parser->Parse(f.tokenizer->GetTokens(), true, true));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Tree(root.get()), "S(A() x A())");
    // The first A is reduced before a token has been shifted, so there is no position to take and
    // it gets 0:0. The second is reduced after x and gets 1:1, just behind it.
    const ParseNode* first = root->Child(0);
    EXPECT_EQ(first->line, 0);
    EXPECT_EQ(first->column, 0);
    EXPECT_EQ(root->Child(2)->line, 1);
    EXPECT_EQ(root->Child(2)->column, 1);
    EXPECT_EQ(f.parser->GetResultState(), 2u);
    EXPECT_TRUE(f.parser->GetErrors()->Empty());
    // The shifted token's state is the one the parser entered.
    EXPECT_EQ(f.tokenizer->GetTokens()[0]->state, root->Child(1)->state);
    EXPECT_NE(f.tokenizer->GetTokens()[0]->state, 0);
}

TEST(LalrParserTest, TrimmingSkipsRenamesButKeepsTheRoot) {
    Front f("@Start = <R>\n<R> ::= <S>\n<S> ::= '(' <A> ')' <C>\n<A> ::= <B>\n<B> ::= <C>\n<C> ::= 'c'\n");
    ASSERT_NE(f.grammar, nullptr);
    // With trimming, the chain A, B, C collapses into its innermost node C(c), which stays because
    // its only child is a token. R also has a single nonterminal child, but as the root it is kept
    // and marked as trimmed.
    EXPECT_EQ(f.Parse(u"(c) c", true), "R*(S(( C(c) ) C(c)))");
    EXPECT_EQ(f.Parse(u"(c) c", false), "R(S(( A(B(C(c))) ) C(c)))");
}

TEST(LalrParserTest, StopAtFirstErrorRecordsOnce) {
    Front f("@Start = <S>\nId = {Letter}+\n<S> ::= <S> <T> | <T>\n<T> ::= Id ';' | '%' ';'\n");
    ASSERT_NE(f.grammar, nullptr);
    // Lines count from 1 and columns from 0: in "a; b c; d" the c stands at 1:5. After the Id b
    // only ";" can follow, so that is the whole expected list.
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a; b c; d"));
    EXPECT_EQ(f.parser->Parse(f.tokenizer->GetTokens(), true, true), nullptr);
    EXPECT_EQ(f.parser->GetResultState(), 1u);
    const ParseErrorList& errors = *f.parser->GetErrors();
    ASSERT_EQ(errors.Count(), 1u);
    const ParseError& e = errors[0];
    EXPECT_EQ(e.type, PARSE_ERROR_SYNTAX);
    EXPECT_EQ(e.code, SYNTAX_UNEXPECTED_TOKEN);
    EXPECT_EQ(e.token.text, u"c");
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 5);
    EXPECT_EQ(e.expected, (std::vector<WString>{u";"}));
    ASSERT_EQ(e.traceback.size(), 3u); // b, S, the base node
    // The traceback runs from the newest stack entry down to the base node, whose name is empty.
    EXPECT_EQ(e.traceback[0]->name, u"Id");
    EXPECT_EQ(e.traceback[1]->name, u"S");
    EXPECT_EQ(e.traceback.back()->name, u"");
    ASSERT_NE(e.lastReduction, nullptr);
    EXPECT_EQ(e.lastReduction->name, u"S");
    EXPECT_EQ(ParseErrorTexts().GetText(e), "1:5: error parsing file");

    // The expected list after a statement: terminals only, in table order, and never read as formats.
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a; ;"));
    EXPECT_EQ(f.parser->Parse(f.tokenizer->GetTokens(), true, true), nullptr);
    ASSERT_EQ(f.parser->GetErrors()->Count(), 1u);
    // The end symbol is no terminal: it is not listed.
    EXPECT_EQ((*f.parser->GetErrors())[0].expected, (std::vector<WString>{u"Id", u"%"}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.parser->GetErrors()->Report(), 1u);
    // The second ";" is refused while the first is still on the stack, before Id ";" is reduced to
    // T. That is why the traceback shows ";" and Id, and why there is no line for a last correct
    // token: nothing has been reduced yet.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error line: 1, col: 3 \n"
                                                      "Expected Tokens: \nId\n%\n"
                                                      "Tokens Traceback: \n;\nId\n\n");
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a; b;;"));
    EXPECT_EQ(f.parser->Parse(f.tokenizer->GetTokens(), true, true), nullptr);
    testing::internal::CaptureStdout();
    f.parser->GetErrors()->Report();
    // Here b as lookahead let "a;" be reduced to S, so the report names S as the last correct
    // token and lists it below the unfinished second statement.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error line: 1, col: 5 \n"
                                                      "Last correct parsed token was: S\n"
                                                      "Expected Tokens: \nId\n%\n"
                                                      "Tokens Traceback: \n;\nId\nS\n\n");
}

TEST(LalrParserTest, WithoutStoppingEachUnexpectedTokenIsSkipped) {
    Front f("@Start = <S>\nId = {Letter}+\n<S> ::= <S> <T> | <T>\n<T> ::= Id ';'\n");
    ASSERT_NE(f.grammar, nullptr);
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a; ; b; ;"));
    std::unique_ptr<ReductionNode> root(f.parser->Parse(f.tokenizer->GetTokens(), false, false));
    ASSERT_NE(root, nullptr);
    // Both stray ";" are dropped and the two statements still form a full tree. Without stopping,
    // a root that is not null therefore does not mean that the error list is empty.
    EXPECT_EQ(Tree(root.get()), "S(S(T(a ;)) T(b ;))");
    EXPECT_EQ(f.parser->GetErrors()->Count(), 2u);

    // A skipped end token runs the tokens out: no accept and no record for the ending.
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a"));
    EXPECT_EQ(f.parser->Parse(f.tokenizer->GetTokens(), false, false), nullptr);
    EXPECT_EQ(f.parser->GetResultState(), 1u);
    ASSERT_EQ(f.parser->GetErrors()->Count(), 1u);
    EXPECT_EQ((*f.parser->GetErrors())[0].token.name, u"EOF");
    // The traceback of a failed parse stays readable until the next Reset.
    EXPECT_EQ((*f.parser->GetErrors())[0].traceback[0]->name, u"Id");
}

TEST(LalrParserTest, NestingIsBoundedButLeftRecursionIsNot) {
    Front f("@Start = <S>\n<S> ::= <E> | <L>\n<E> ::= '(' <E> ')' | 'x'\n<L> ::= <L> 'y' | 'y'\n");
    ASSERT_NE(f.grammar, nullptr);
    // x is one level, each pair of brackets one more, S one more: 254 pairs make 256 levels.
    auto nested = [](int pairs) { return std::u16string(pairs, u'(') + u"x" + std::u16string(pairs, u')'); };
    EXPECT_NE(f.Parse(nested(254), false), "");
    // With 255 pairs, x and the brackets already make 256 levels, so it is the reduction to S that
    // goes over the bound.
    EXPECT_EQ(f.Parse(nested(255), false), "");
    ASSERT_EQ(f.parser->GetErrors()->Count(), 1u);
    const ParseError& e = (*f.parser->GetErrors())[0];
    EXPECT_EQ(e.code, SYNTAX_NESTING_TOO_DEEP);
    EXPECT_EQ(ParseErrorTexts().GetText(e), "1:512: nesting too deep");
    EXPECT_EQ(f.Parse(std::u16string(3, u'y'), false), "S(L(L(L(y) y) y))");
    // Each further y adds a level on the left, 5000 in all, yet the bound does not apply. The tree
    // is only checked for null, because Tree would recurse once per level.
    ASSERT_TRUE(f.tokenizer->Tokenize(std::u16string(5000, u'y').c_str()));
    std::unique_ptr<ReductionNode> root(f.parser->Parse(f.tokenizer->GetTokens(), false, true));
    EXPECT_NE(root, nullptr);
}

// Tokenizes and parses 100,000 statements and frees the tree on a thread with a 512 KiB stack.
void* ParseManyStatements(void* argument) {
    auto* ok = static_cast<bool*>(argument);
    Front f(
        "@Start = <Unit>\nId = {Letter}+\n<Unit> ::= <List>\n<List> ::= <List> <Statement> | <Statement>\n"
        "<Statement> ::= <Expression> ';'\n<Expression> ::= Id\n");
    std::string source;
    for (int i = 0; i < 100000; ++i) {
        source += "a;";
    }
    // The grammar is tested first because the tokenizer is null without it. If either step fails,
    // ok keeps the false it was given by the test.
    if (f.grammar && f.tokenizer->TokenizeText(source.c_str())) {
        ReductionNode* root = f.parser->Parse(f.tokenizer->GetTokens(), true, true);
        *ok = root != nullptr && root->ChildCount() == 1;
        // The tree is freed on this thread so that its destruction has to fit the small stack as
        // well.
        delete root;
    }
    return nullptr;
}

TEST(LalrParserTest, HundredThousandStatementsOnASmallStack) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 512 KiB shared among 100,000 statements is about 5 bytes for each, so recursion once per
    // statement while parsing or freeing would overflow.
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    bool ok = false;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, ParseManyStatements, &ok), 0);
    // The join must come before ok is read, and it also keeps ok alive for as long as the thread
    // writes to it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(ok);
}

TEST(LalrParserTest, ReductionsWithoutShiftEndInInternalError) {
    // A corrupt table: in state 0 the end token reduces S ::= (empty), and S's goto leads back to 0.
    const LalrStateTable states{LalrState{{{0, ACTION_REDUCE, 0}, {1, ACTION_GOTO, 0}}}};
    // Actions and rules refer to symbols by their index in this table: 0 is EOF and 1 is S. The
    // rule {1, {}} is thus S with an empty right side.
    const SymbolTable symbols{{u"EOF", SYMBOL_END}, {u"S", SYMBOL_NONTERMINAL}};
    const RuleTable rules{RuleEntry{1, {}}};
    LalrParser parser(states, symbols, rules, 0);
    ScanToken end;
    end.name = u"EOF";
    testing::internal::CaptureStdout();
    // The reduction consumes no token and returns to state 0, so the same step would repeat for
    // ever unless the parser gives up by itself.
    EXPECT_EQ(parser.Parse({&end}, false, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Error!!\n");
    EXPECT_EQ(parser.GetResultState(), 1u);
    // An internal error is printed and sets the result state, but adds no record to the list.
    EXPECT_TRUE(parser.GetErrors()->Empty());
}

TEST(LalrParserTest, MissingGotoIsAnInternalError) {
    // The same empty reduction, but state 0 has no goto entry for S, so there is no state to enter
    // after it.
    const LalrStateTable states{LalrState{{{0, ACTION_REDUCE, 0}}}};
    const SymbolTable symbols{{u"EOF", SYMBOL_END}, {u"S", SYMBOL_NONTERMINAL}};
    const RuleTable rules{RuleEntry{1, {}}};
    LalrParser parser(states, symbols, rules, 0);
    ScanToken end;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.Parse({&end}, false, true), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal Error!!\n");
}

TEST(LalrParserTest, PrintTreeIndentsByDepth) {
    Front f("@Start = <S>\nId = {Letter}+\n<S> ::= <S> Id | Id\n");
    ASSERT_NE(f.grammar, nullptr);
    ASSERT_TRUE(f.tokenizer->Tokenize(u"a b"));
    std::unique_ptr<ReductionNode> root(f.parser->Parse(f.tokenizer->GetTokens(), false, true));
    ASSERT_NE(root, nullptr);
    testing::internal::CaptureStdout();
    // The second argument is the indentation of the root, and each level below adds one blank. A
    // null node prints as NULL at the given indentation.
    f.parser->PrintTree(root.get(), 1);
    f.parser->PrintTree(nullptr, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " S\n  S\n   Id:a\n  Id:b\n  NULL\n");
}

TEST(ParseTreeTest, ErrorTextsReportsAndLookups) {
    ParseErrorList list;
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.Report(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A record can be added without a token: its report then has empty expected and traceback
    // lists.
    list.AddLexicalError(PARSE_ERROR_LEXICAL, LEXICAL_UNKNOWN_TOKEN, nullptr, 3, 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(list.Report(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error line: 3, col: 7 \nExpected Tokens: \nTokens Traceback: \n");
    ParseErrorTexts texts;
    EXPECT_EQ(texts.GetText(list[0]), "Unknown token");
    ParseError record;
    record.type = PARSE_ERROR_SYNTAX;
    record.line = 12;
    record.column = 5;
    // Only the syntax text carries the position; the lexical texts leave out line and column. An
    // unknown code or type gives an empty string.
    EXPECT_EQ(texts.GetText(record), "12:5: error parsing file");
    record.type = PARSE_ERROR_LEXICAL;
    record.code = LEXICAL_EOF_IN_COMMENT;
    EXPECT_EQ(texts.GetText(record), "EOF Reached but end of comment was not found");
    record.code = 9;
    EXPECT_EQ(texts.GetText(record), "");
    record.type = 5;
    EXPECT_EQ(texts.GetText(record), "");

    TokenNode upper, longer, exact;
    upper.name = u"NAME";
    longer.name = u"Names";
    exact.name = u"Name";
    int index = 0;
    // The match is exact in case and length, so NAME and Names are passed over. The index is set
    // on each call, to the position found or to -1.
    EXPECT_EQ(FindNodeByName(u"Name", {&upper, &longer, &exact}, index), &exact);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(FindNodeByName(u"Nam", {&upper, &longer, &exact}, index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(FindName(u"b", {u"a", u"B", u"b"}, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(FindName(u"c", {u"a"}, index));
    EXPECT_EQ(index, -1);

    ScanToken token;
    token.name = u"Id";
    token.text = u"x";
    token.line = 4;
    // The caller owns the clone.
    std::unique_ptr<ScanToken> copy(token.Clone());
    EXPECT_EQ(copy->text, u"x");
    EXPECT_EQ(copy->line, 4);
}

} // namespace
