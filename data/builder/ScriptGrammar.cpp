/*
 * Turns the grammar text into the script language's binary table, then uses that table to try the
 * data folder's script sources. WriteScriptGrammar has to run before CheckScripts, which loads the
 * table from the same path. The check takes each source through tokenizer, parser and compiler,
 * and a stage that fails keeps the source from the next one. Problems go to standard error and
 * turn the result false, but a bad source does not stop the check of the others.
 */
#include "data/builder/ScriptGrammar.h"

#include "core/EngineString.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"
#include "script/Compiler.h"
#include "script/Grammar.h"
#include "script/LalrParser.h"
#include "script/ParseTree.h"
#include "script/Tokenizer.h"
#include "script/tablegen/TableGenerator.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Whether the file opened is returned through ok, since an empty string is also the result for an
// empty file. Binary mode leaves line ends as they are.
std::string ReadFile(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The writer and the check both take the path from here, so the table that is checked is the one
// just written.
fs::path TablePath(const fs::path& output) {
    return win32::MapPath(win32::FromUtf8(output.string()) + u"\\Misc\\kx.cgt");
}

// Setting bit 0x20 folds an ASCII capital to its small letter (K, 0x4B, becomes 0x6B), so "A.KX"
// matches too. A name that is just ".kx" has size 3 and is refused.
bool EndsWithKx(const std::string& name) {
    return name.size() > 3 && name[name.size() - 3] == '.' && (name[name.size() - 2] | 0x20) == 'k' &&
           (name[name.size() - 1] | 0x20) == 'x';
}

// "<line>:<col>: <text>; expected: <names>" of an error record.
std::string Describe(const ParseError& error) {
    // Lexical errors and too deep nesting return early; the token and the expected names are used
    // for the remaining syntax errors alone.
    std::string text = std::to_string(error.line) + ":" + std::to_string(error.column) + ": ";
    if (error.type == PARSE_ERROR_LEXICAL) {
        return text + ParseErrorTexts().GetLexicalText(error);
    }
    if (error.code == SYNTAX_NESTING_TOO_DEEP) {
        return text + "nesting too deep";
    }
    text += "unexpected '" + win32::ToUtf8(error.token.text) + "'; expected:";
    for (std::size_t i = 0; i < error.expected.size(); ++i) {
        text += (i ? ", " : " ") + win32::ToUtf8(error.expected[i]);
    }
    return text;
}

} // namespace

bool WriteScriptGrammar(const fs::path& grammarSource, const fs::path& output) {
    bool read = false;
    const std::string text = ReadFile(grammarSource, read);
    if (!read) {
        std::fprintf(stderr, "content-builder: %s cannot be read\n", grammarSource.c_str());
        return false;
    }
    GrammarTables tables;
    std::string errors;
    // Generated before the output is opened, so a grammar with errors leaves an existing table
    // untouched.
    if (!GenerateGrammarTables(text, tables, errors)) {
        std::fprintf(stderr, "content-builder: %s:\n%s", grammarSource.c_str(), errors.c_str());
        return false;
    }
    const fs::path target = TablePath(output);
    // The error can be ignored: without the folder the stream below does not open, and that is
    // reported.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    const std::string bytes = WriteGrammarTables(tables);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closed before the test, because the close flushes the buffered bytes and a full disk may
    // show only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "content-builder: %s cannot be written\n", target.c_str());
        return false;
    }
    return true;
}

bool CheckScripts(const fs::path& output) {
    std::vector<fs::path> sources;
    std::error_code error;
    for (fs::directory_iterator folder(output, error), end; !error && folder != end;
         folder.increment(error)) {
        // The folder's name is compared without case, as the file system may tell "scripting" from
        // "Scripting".
        if (!folder->is_directory() || !EqualsNoCaseA(folder->path().filename().c_str(), "Scripting")) {
            continue;
        }
        std::error_code inner;
        for (fs::directory_iterator file(folder->path(), inner), last; !inner && file != last;
             file.increment(inner)) {
            if (file->is_regular_file() && EndsWithKx(file->path().filename().string())) {
                sources.push_back(file->path());
            }
        }
    }
    // With no sources there is nothing to check, so the table is not even loaded.
    if (sources.empty()) {
        return true;
    }
    // A directory is listed in no particular order; sorting keeps the messages in the same order
    // from run to run.
    std::sort(sources.begin(), sources.end());
    Grammar grammar;
    if (!grammar.Load(TablePath(output).string())) {
        std::fprintf(stderr, "content-builder: Misc\\kx.cgt does not load: %s", grammar.errorText.c_str());
        return false;
    }
    bool ok = true;
    for (const fs::path& source : sources) {
        const std::string name = "Scripting\\" + source.filename().string();
        bool read = false;
        const std::string text = ReadFile(source, read);
        Tokenizer* tokenizer = grammar.CreateTokenizer();
        const ParseErrorList* errors = nullptr;
        std::unique_ptr<ReductionNode> root;
        if (!read) {
            std::fprintf(stderr, "content-builder: %s cannot be read\n", name.c_str());
            ok = false;
            continue;
        }
        if (!tokenizer->TokenizeText(text.c_str())) {
            errors = tokenizer->GetErrors();
        } else {
            LalrParser* parser = grammar.CreateParser();
            root.reset(parser->Parse(tokenizer->GetTokens(), true, true));
            if (root == nullptr) {
                errors = parser->GetErrors();
            }
        }
        // Set by either the tokenizer or the parser. Only the first error is printed, and an empty
        // list still counts as a failure, with a text of its own at 0:0.
        if (errors != nullptr) {
            ok = false;
            const std::string what =
                errors->Empty() ? "0:0: the parse ended without accepting" : Describe((*errors)[0]);
            std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
            continue;
        }
        // The compiler logs each error with its place; the count fails the build.
        std::vector<ScriptClass*> classes;
        const int compileErrors = CompileTree(win32::FromUtf8(name), classes, root.get());
        // Only the error count matters here, so the classes the compiler handed over are deleted
        // at once.
        for (ScriptClass* cls : classes) {
            delete cls;
        }
        if (compileErrors > 0) {
            std::fprintf(stderr, "%s: %d compile errors (in the log above)\n", name.c_str(), compileErrors);
            ok = false;
        }
    }
    return ok;
}
