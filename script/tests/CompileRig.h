/*
 * Takes a script source as a string to compiled classes and the log lines of the run, and calls
 * their methods. CompileSource draws its tokenizer and parser from the one grammar that
 * ScriptGrammar builds on first use, and hands back a CompiledSource that owns the classes.
 * CompiledSystem registers plain pointers to those classes, so the CompiledSource has to outlive
 * it. Instances are made and linked through Instance before Call runs a method on them.
 */
#pragma once
// Test support: real sources through the script grammar (data/builder/Script.grm, generated and
// read back as the content builder writes "Misc\kx.cgt"), the tokenizer, the parser and the
// compiler; the compiled classes on a script system of their own.

#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "script/Compiler.h"
#include "script/LalrParser.h"
#include "script/ScriptInstance.h"
#include "script/ScriptSystem.h"
#include "script/ScriptVM.h"
#include "script/Tokenizer.h"
#include "script/VMScheduler.h"
#include "script/tests/TestGrammar.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

inline std::string ScriptGrammarText() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/data/builder/Script.grm", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The table file's bytes, as the content builder writes them.
inline const std::string& ScriptGrammarBytes() {
    // A function-local static, so the grammar is generated once per process. EXPECT_TRUE does not
    // stop the lambda: a generation error is reported in whichever test comes here first, and
    // later tests reuse the same bytes.
    static const std::string bytes = [] {
        GrammarTables tables;
        std::string error;
        EXPECT_TRUE(GenerateGrammarTables(ScriptGrammarText(), tables, error)) << error;
        return WriteGrammarTables(tables);
    }();
    return bytes;
}

inline Grammar& ScriptGrammar() {
    static std::unique_ptr<Grammar> grammar = [] {
        auto g = std::make_unique<Grammar>();
        std::istringstream in(ScriptGrammarBytes());
        EXPECT_TRUE(g->ReadTables(in) && g->Validate()) << g->errorText;
        return g;
    }();
    return *grammar;
}

// When the text does not tokenize or parse, `errors` stays 0 and `classes` stays empty, so a test
// must look at `parsed` too before it takes 0 errors for success.
struct CompiledSource {
    bool parsed = false;
    int errors = 0;
    std::vector<std::unique_ptr<ScriptClass>> classes;
    std::vector<std::string> log; // UTF-8

    bool Logged(const std::string& part) const {
        for (const std::string& line : log) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The opcode lines the compile log holds for the method, joined by blanks.
    std::string Opcodes(const std::string& method) const {
        // `in` is true between the wanted method's heading and the next heading. The "::" before
        // and "(" after the name keep "F" from matching "Foo". The class is not compared, so
        // methods of one name in two classes are joined.
        std::string out;
        bool in = false;
        for (const std::string& line : log) {
            if (line.rfind("Compiling function", 0) == 0) {
                in = line.find("::" + method + "(") != std::string::npos;
            } else if (in && line.rfind("OC_", 0) == 0) {
                out += (out.empty() ? "" : " ") + line;
            } else if (line.rfind("Compiling class", 0) == 0) {
                in = false;
            }
        }
        return out;
    }
    // The pointer leads into a class this object owns and dies with it. A failed parse leaves no
    // classes, and the index check turns that into nullptr.
    const ScriptMethod* Method(const std::string& name, std::size_t cls = 0) const {
        if (cls >= classes.size()) {
            return nullptr;
        }
        for (const ScriptMethod& m : classes[cls]->methods) {
            if (win32::ToUtf8(m.name) == name) {
                return &m;
            }
        }
        return nullptr;
    }
};

inline CompiledSource CompileSource(const std::string& source,
                                    const WString& fileName = u"Scripting\\Test.kx") {
    CompiledSource out;
    LogCapture capture;
    Grammar& grammar = ScriptGrammar();
    Tokenizer* tokenizer = grammar.CreateTokenizer();
    if (tokenizer->TokenizeText(source.c_str())) {
        LalrParser* parser = grammar.CreateParser();
        std::unique_ptr<ReductionNode> root(parser->Parse(tokenizer->GetTokens(), true, true));
        if (root != nullptr) {
            out.parsed = true;
            std::vector<ScriptClass*> classes;
            out.errors = CompileTree(fileName, classes, root.get());
            // Ownership is taken whatever the error count, so classes compiled with errors can be
            // inspected as well.
            for (ScriptClass* cls : classes) {
                out.classes.emplace_back(cls);
            }
        }
    }
    // Copied outside the branches above, so a source that fails to parse still brings its
    // messages.
    for (const WString& line : capture.lines) {
        out.log.push_back(win32::ToUtf8(line));
    }
    return out;
}

// A script system over compiled classes, with one linked instance per class.
struct CompiledSystem {
    explicit CompiledSystem(CompiledSource& compiled) {
        system.vm = new ScriptVM;
        system.scheduler = new kxVMScheduler(system.vm);
        for (auto& cls : compiled.classes) {
            system.classes.emplace(cls->name, cls.get());
        }
    }
    // Instances go while the system they were created in still exists; the clear keeps that so
    // even if the members are reordered.
    ~CompiledSystem() { instances.clear(); }

    ScriptInstance* Instance(const WString& className) {
        instances.emplace_back(CreateInstance(system, className));
        if (instances.back() != nullptr) {
            // LinkInstance stands left of && so that it runs even after an earlier failure;
            // `linked` then stays false. A null instance leaves it unchanged, so check the pointer
            // as well.
            linked = instances.back()->LinkInstance() && linked;
        }
        return instances.back().get();
    }
    // The method's result word with the arguments.
    std::int32_t Call(ScriptInstance& instance, const WString& method, std::vector<std::int32_t> args) {
        std::vector<std::uint32_t> words(args.begin(), args.end());
        // Addresses are taken once `words` is complete, since growth would move the elements.
        // Negative arguments wrap to unsigned words, and the cast of the result turns them back:
        // -1 travels as 0xFFFFFFFF.
        std::vector<std::uint32_t*> addresses;
        for (std::uint32_t& w : words) {
            addresses.push_back(&w);
        }
        return static_cast<std::int32_t>(*instance.CallMethodByName(
            method, addresses.data(), static_cast<std::uint32_t>(addresses.size())));
    }

    ScriptSystem system;
    std::vector<std::unique_ptr<ScriptInstance>> instances;
    bool linked = true;
};
