/*
 * Builds the script classes, the VM and the scheduler, and takes them down again. LoadScriptSystem
 * loads the grammar into a ScriptLoader, then passes each source found to CompileScriptFile, which
 * reads, tokenizes, parses and compiles it and appends its classes to one list. The list then
 * moves into the system, which owns the classes and indexes them by name. Failures are logged and
 * skipped, so one bad source does not stop the others, and the VM and scheduler are made even when
 * nothing compiled.
 */
#include "script/ScriptSystem.h"

#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "script/Compiler.h"
#include "script/Grammar.h"
#include "script/LalrParser.h"
#include "script/ScriptVM.h"
#include "script/Tokenizer.h"
#include "script/VMScheduler.h"

#include <memory>
#include <string>

namespace {

const WString GRAMMAR_FILE = u"Misc\\kx.cgt";

// Writes one log line per error as file, line and column, then the text. A null or empty list
// still gives one line, at 0:0, so a parse that ended without a tree does not pass silently. A
// syntax error reads like: unexpected 'x'; expected: a, b.
void LogParseErrors(const WString& fileName, const ParseErrorList* errors) {
    if (errors == nullptr || errors->Empty()) {
        LogPrintf("%s: 0:0: the parse ended without accepting", fileName);
        return;
    }
    const ParseErrorTexts texts;
    for (std::size_t i = 0; i < errors->Count(); ++i) {
        const ParseError& error = (*errors)[i];
        WString text;
        if (error.type == PARSE_ERROR_LEXICAL) {
            text = WidenString(texts.GetLexicalText(error).c_str());
        } else if (error.code == SYNTAX_NESTING_TOO_DEEP) {
            text = u"nesting too deep";
        } else {
            text = u"unexpected '" + error.token.text + u"'; expected:";
            for (std::size_t e = 0; e < error.expected.size(); ++e) {
                text += (e == 0 ? u" " : u", ") + error.expected[e];
            }
        }
        LogPrintf("%s: %d:%d: %s", fileName, static_cast<int>(error.line), static_cast<int>(error.column),
                  text);
    }
}

} // namespace

// The map holds plain pointers into the classes that compiled owns, so it is emptied before
// compiled deletes them.
ScriptSystem::~ScriptSystem() {
    if (scheduler != nullptr) {
        scheduler->Release();
        scheduler = nullptr;
    }
    delete vm;
    vm = nullptr;
    classes.clear();
    compiled.clear();
}

// Defined here, where Grammar is a complete type: the unique_ptr in the header only sees a forward
// declaration and could not delete it there.
ScriptLoader::ScriptLoader() = default;
ScriptLoader::~ScriptLoader() = default;

void LoadGrammar(ScriptLoader& loader, const WString& fileName) {
    loader.grammar = std::make_unique<Grammar>();
    const std::unique_ptr<char[]> narrow = NarrowString(fileName);
    loader.grammarLoaded = loader.grammar->Load(narrow.get());
    if (loader.grammarLoaded) {
        LogPrintf("Grammar loaded succesfully");
    } else {
        LogPrintf("Error loading grammar");
        if (!loader.grammar->errorText.empty()) {
            std::string why = loader.grammar->errorText;
            // Trailing line ends are cut so that the reason stays on one log line.
            while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) {
                why.pop_back();
            }
            LogPrintf("%s: %s", fileName, WidenString(why.c_str()));
        }
    }
}

int CompileScriptFile(ScriptLoader& loader, std::vector<ScriptClass*>& classes, const WString& fileName) {
    if (loader.grammar == nullptr || !loader.grammarLoaded) {
        LogPrintf("%s: not compiled, the grammar did not load", fileName);
        return 0;
    }
    std::unique_ptr<ReadStream> stream(OpenFile(fileName));
    if (stream == nullptr || stream->size == -1) {
        LogPrintf("Error loading %s", fileName);
        return 0;
    }
    // A source of exactly the limit, 4194304 bytes, is still compiled.
    if (stream->size > MAX_SCRIPT_SOURCE_BYTES) {
        LogPrintf("%s: %d bytes, over the %d a source may have; not compiled", fileName,
                  static_cast<int>(stream->size), static_cast<int>(MAX_SCRIPT_SOURCE_BYTES));
        return 0;
    }
    const std::int32_t size = stream->size < 0 ? 0 : stream->size;
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(size) + 1]);
    const std::int32_t read = size > 0 ? stream->Read(buffer.get(), size) : 0;
    // The terminator goes after the bytes really read: with a size of 100 and a read of 60 it
    // lands at index 60. A failed read leaves an empty text, which the next check refuses.
    buffer[static_cast<std::size_t>(read > 0 ? read : 0)] = 0;
    stream.reset();
    if (buffer[0] == 0) {
        LogPrintf("%s: the source is empty; not compiled", fileName);
        return 0;
    }
    Tokenizer* tokenizer = loader.grammar->CreateTokenizer();
    // Either sign of trouble refuses the file: a false return, or errors listed in spite of a true
    // one.
    if (!tokenizer->TokenizeText(buffer.get()) ||
        (tokenizer->GetErrors() != nullptr && !tokenizer->GetErrors()->Empty())) {
        LogParseErrors(fileName, tokenizer->GetErrors());
        return 0;
    }
    const std::vector<ScanToken*> tokens = tokenizer->GetTokens();
    LalrParser* parser = loader.grammar->CreateParser();
    std::unique_ptr<ReductionNode> root(parser->Parse(tokens, true, true));
    if (parser->GetErrors() != nullptr && !parser->GetErrors()->Empty()) {
        LogParseErrors(fileName, parser->GetErrors());
        return 0;
    }
    // No tree and no listed error: the null list makes LogParseErrors write its fallback line.
    if (root == nullptr) {
        LogParseErrors(fileName, nullptr);
        return 0;
    }
    return CompileTree(fileName, classes, root.get());
}

ScriptSystem* LoadScriptSystem() {
    auto system = std::make_unique<ScriptSystem>();
    if (!FileExists(GRAMMAR_FILE)) {
        LogPrintf("%s is missing: no script is compiled", GRAMMAR_FILE);
    } else {
        // The loader ends with this block, so the grammar is freed once the sources are compiled.
        ScriptLoader loader;
        LoadGrammar(loader, GRAMMAR_FILE);
        if (loader.grammarLoaded) {
            std::vector<WString> names;
            FindFiles(names, u"Scripting\\*.kx", true, true);
            std::vector<ScriptClass*> classes;
            for (const WString& name : names) {
                CompileScriptFile(loader, classes, name);
            }
            for (ScriptClass* cls : classes) {
                // Ownership is taken before the name is tried, so a class that loses a clash is
                // still freed with the system. Names differing only in case clash too: after
                // "Door", a class "door" stays out of the map.
                system->compiled.emplace_back(cls);
                if (!system->classes.emplace(cls->name, cls).second) {
                    LogPrintf("Script class %s is compiled twice; the first one stays", cls->name);
                }
            }
        } else {
            LogPrintf("No script is compiled");
        }
    }
    system->vm = new ScriptVM;
    system->scheduler = new kxVMScheduler(system->vm);
    return system.release();
}

void UnloadScriptSystem(ScriptSystem* system) {
    delete system;
}
