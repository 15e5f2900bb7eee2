// Fuzz target: a grammar table file read from memory and validated; a table that passes then
// tokenizes and parses a fixed source, once stopping at the first error and once skipping tokens.
#include "script/Grammar.h"
#include "script/LalrParser.h"
#include "script/Tokenizer.h"
#include "script/tablegen/GrammarTables.h"
#include "script/tablegen/TableGenerator.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <memory>
#include <sstream>

namespace {

// Holds a block comment, a line comment, nested braces and mixed letter case, so one text reaches
// many scanner and parser paths.
const char* const SOURCE = "/* fixed */ shared class Demo {\n"
                           "    int count;\n"
                           "    void Run(int n) { while (n > 0) { count += n * 2; n--; } Debug(count); }\n"
                           "    int Get() { return (count + 1) / 3; } // done\n"
                           "}\n";

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    Grammar grammar;
    // The explicit size keeps zero bytes, which a plain C string would end at.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    // The order matters: reading checks the records, and only Validate checks the references
    // between tables that the scanner and parser follow.
    if (!grammar.ReadTables(in) || !grammar.Validate()) {
        return;
    }
    Tokenizer* tokenizer = grammar.CreateTokenizer();
    // A valid table need not be able to scan this source, so a refusal here is a normal end.
    if (!tokenizer->TokenizeText(SOURCE)) {
        return;
    }
    // Both rounds share one token list, but each gets its own parser.
    for (bool stop : {true, false}) {
        LalrParser* parser = grammar.CreateParser();
        // The tree lives until the round ends, so it outlasts the reads of the errors below.
        std::unique_ptr<ReductionNode> root(parser->Parse(tokenizer->GetTokens(), stop, stop));
        const ParseErrorList* errors = parser->GetErrors();
        for (std::size_t i = 0; i < errors->Count(); ++i) {
            // Touching each name makes a stale node pointer show up under a memory checker.
            for (const ParseNode* node : (*errors)[i].traceback) {
                (void)node->name.size();
            }
            if ((*errors)[i].lastReduction != nullptr) {
                (void)(*errors)[i].lastReduction->name.size();
            }
        }
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Misc", ".cgt");
    GrammarTables tables;
    std::string error;
    // The grammar is a list of identifiers, semicolons and nested brace groups; if generation
    // fails, both seeds are left out.
    if (GenerateGrammarTables("@Start = <S>\n@CaseSensitive = 'False'\nWhitespace = {Whitespace}+\n"
                              "CommentStart = '/*'\nCommentEnd = '*/'\nCommentLine = '//'\n"
                              "Id = {Letter}+\n<S> ::= <S> <T> |\n<T> ::= Id | '{' <S> '}' | ';'\n",
                              tables, error)) {
        const std::string small = WriteGrammarTables(tables);
        seeds.push_back({"small.cgt", small});
        seeds.push_back({"cut.cgt", small.substr(0, small.size() / 2)});
    }
    CgtWriter header;
    // A bare header reads without error but fails Validate.
    header.Header(CGT_HEADER);
    seeds.push_back({"header.cgt", header.Bytes()});
}
