#pragma once
// LalrParser: runs the grammar's LALR(1) tables over one script's tokens and builds the parse tree
// the compiler walks; syntax errors are recorded with the expected terminals and the stack. Made by
// Grammar::CreateParser over the grammar's tables, which it does not own; main thread only.

#include "script/Grammar.h"
#include "script/ParseTree.h"

#include <memory>
#include <unordered_set>
#include <vector>

class LalrParser {
public:
    // Trees nested deeper than this end the parse (code 3); a child that continues its parent's own
    // left recursion adds no level.
    static constexpr std::uint16_t MAX_NESTING = 256;
    // Reductions in a row without a shift that only a corrupt table makes.
    static constexpr std::uint32_t MAX_REDUCTIONS_WITHOUT_SHIFT = 100000;

    LalrParser(const LalrStateTable& lalrStates, const SymbolTable& symbols, const RuleTable& rules,
               std::uint16_t initialState);
    ~LalrParser();
    LalrParser(const LalrParser&) = delete;
    LalrParser& operator=(const LalrParser&) = delete;

    // The root when the input was accepted (the caller owns it), else null; GetErrors tells why.
    // The tokens stay owned by the tokenizer. Nodes left on the stack after a parse that did not
    // accept stay the parser's until the next Reset or its destruction, so tracebacks stay valid.
    ReductionNode* Parse(const std::vector<ScanToken*>& tokens, bool trimReductions, bool stopAtFirstError);
    // One step: the reduction made, or null with resultState 1 (stopped) or 2 (accepted).
    ReductionNode* Step(bool trimReductions, bool stopAtFirstError);
    void Reset(const std::vector<ScanToken*>& tokens);

    const LalrAction* FindAction(std::uint16_t symbol, std::uint16_t state) const;
    // The names of the terminals that have an action in the state, in table order.
    std::vector<WString> GetExpectedTokens(std::uint16_t state) const;
    std::uint32_t GetResultState() const { return resultState; }
    // Null before the first parse.
    ParseErrorList* GetErrors() const { return errors.get(); }
    // Writes a subtree to standard output, one node a line, indented by depth.
    void PrintTree(const ParseNode* node, std::uint16_t depth) const;

private:
    void AddSyntaxError(std::uint32_t code, const ScanToken& token);
    void ReleaseLeftovers();
    void Drop(ParseNode* node);

    const LalrStateTable& lalrStates;
    const SymbolTable& symbols;
    const RuleTable& rules;
    std::uint16_t initialState;
    std::uint16_t currentState = 0;
    std::uint16_t lastLine = 0;
    std::uint16_t lastColumn = 0;
    std::size_t tokenIndex = 0;
    std::vector<ScanToken*> tokens;
    std::vector<ParseNode*> stack;
    ParseNode* root = nullptr;
    TokenNode currentToken;
    std::uint32_t resultState = 0;
    std::unique_ptr<ParseErrorList> errors;

    ParseNode base;
    std::uint32_t reductionsWithoutShift = 0;
    // Trimmed nodes dropped while an error record points at them; freed with the leftovers.
    std::unordered_set<const ParseNode*> referenced;
    std::vector<ParseNode*> dropped;
};
