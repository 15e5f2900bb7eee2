// The script grammar table the content builder writes, and its check of the script sources.

#include "data/builder/ScriptGrammar.h"

#include "core/tests/LogCapture.h"
#include "script/Grammar.h"
#include "script/LalrParser.h"
#include "script/Tokenizer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Reads the table from the build's own data folder, while the tests below generate theirs in a
// temp folder, so this one needs the content build to have run.
TEST(ScriptGrammarTest, TheBuiltTableParsesTheDemoScript) {
    Grammar grammar;
    ASSERT_TRUE(grammar.Load((fs::path(KX_DATA_DIR) / "Misc" / "kx.cgt").string())) << grammar.errorText;
    EXPECT_EQ(grammar.parameters.name, u"Karvantis script");
    EXPECT_EQ(grammar.caseSensitive, 0);
    std::ifstream in(fs::path(KX_DATA_DIR) / "Scripting" / "Demo.kx", std::ios::binary);
    // The extra parentheses round the first iterator keep this a variable; without them the line
    // would declare a function named source.
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    Tokenizer* tokenizer = grammar.CreateTokenizer();
    ASSERT_TRUE(tokenizer->TokenizeText(source.c_str()));
    std::unique_ptr<ReductionNode> root(grammar.CreateParser()->Parse(tokenizer->GetTokens(), true, true));
    ASSERT_NE(root, nullptr);
    // The root stays above the class, marked trimmed.
    EXPECT_EQ(root->name, u"CompilationUnit");
    EXPECT_EQ(root->trimmed, 1);
    // Asserted rather than expected, since the next line reads child 0.
    ASSERT_EQ(root->ChildCount(), 1u);
    EXPECT_EQ(root->Child(0)->name, u"ClassDeclaration");
}

TEST(ScriptGrammarTest, CheckScriptsNamesTheFilePlaceAndExpectedTokens) {
    const fs::path output = fs::path(testing::TempDir()) / "script-check";
    // The test leaves a failing Bad.KX behind, and on a second run that file would make the first
    // CheckScripts call below fail.
    fs::remove_all(output);
    fs::create_directories(output / "Scripting");
    ASSERT_TRUE(WriteScriptGrammar(fs::path(KX_SOURCE_DIR) / "data" / "builder" / "Script.grm", output));
    EXPECT_TRUE(fs::exists(output / "Misc" / "kx.cgt"));
    {
        // The inner block closes the stream, so the text is on disk before CheckScripts reads it;
        // the later blocks do the same.
        std::ofstream good(output / "Scripting" / "Good.kx");
        good << "class A {\n    void Run() {\n        int x = 1;\n    }\n}\n";
    }
    EXPECT_TRUE(CheckScripts(output));
    {
        // The upper-case extension also shows that the check finds scripts whatever the case of
        // their extension.
        std::ofstream bad(output / "Scripting" / "Bad.KX");
        bad << "class A {\n    void Run() {\n        x = 1 y;\n    }\n}\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckScripts(output));
    const std::string errors = testing::internal::GetCapturedStderr();
    // Line and column both count from 1 here: eight spaces, then x at 9, = at 11, 1 at 13 and y at
    // 15 on the third line.
    EXPECT_NE(errors.find("Scripting\\Bad.KX: 3:15: unexpected 'y'; expected: "), std::string::npos)
        << errors;
    // After the 1 the expression may go on with an operator or the statement may end; only these
    // two of the expected tokens are checked.
    EXPECT_NE(errors.find("+"), std::string::npos) << errors;
    EXPECT_NE(errors.find(";"), std::string::npos) << errors;
    // Good.kx is still in the folder, so each later failure comes from Bad.KX alone.
    EXPECT_EQ(errors.find("Good.kx"), std::string::npos) << errors;
    {
        std::ofstream bad(output / "Scripting" / "Bad.KX");
        bad << "class A { /* open\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckScripts(output));
    const std::string lexical = testing::internal::GetCapturedStderr();
    EXPECT_NE(lexical.find("Scripting\\Bad.KX: 2:0: EOF Reached but end of comment was not found\n"),
              std::string::npos)
        << lexical;
    // A source that parses but does not compile fails the check too, with the compiler's log line.
    {
        std::ofstream bad(output / "Scripting" / "Bad.KX");
        // The grammar accepts this assignment, but y is declared nowhere, so only compiling can
        // reject it.
        bad << "class A {\n    void Run() {\n        y = 1;\n    }\n}\n";
    }
    // The undefined name is reported in the log, while stderr gets the file's error count, so both
    // are captured.
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckScripts(output));
    const std::string compile = testing::internal::GetCapturedStderr();
    EXPECT_NE(compile.find("Scripting\\Bad.KX: 1 compile errors"), std::string::npos) << compile;
    EXPECT_TRUE(
        log.Contains("Undefined identifier y referenced in A::Run while compiling Scripting\\Bad.KX"));
}

TEST(ScriptGrammarTest, AGrammarThatDoesNotGenerateWritesNothing) {
    const fs::path output = fs::path(testing::TempDir()) / "script-broken";
    // A table left by an earlier run would make the last expectation fail although nothing was
    // written this time.
    fs::remove_all(output);
    const fs::path grammar = fs::path(testing::TempDir()) / "Broken.grm";
    {
        std::ofstream text(grammar);
        // The start symbol <S> leads to <T>, which no rule defines.
        text << "@Start = <S>\n<S> ::= <T>\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteScriptGrammar(grammar, output));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("the nonterminal <T> has no rule"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(output / "Misc" / "kx.cgt"));
}

} // namespace
