/*
 * Runs the LALR tables as a shift-reduce machine that turns a token list into a tree. Parse calls
 * Reset, then repeats Step, which works through tokens until it makes one reduction, accepts or
 * stops; resultState tells the last two apart. The stack keeps the base node at the bottom and
 * above it the nodes no parent has taken yet, each with the state entered on its push. The parser
 * owns those nodes, a reduction takes over the ones it pops, and the accepted root passes to the
 * caller.
 */
#include "script/LalrParser.h"

#include "script/ScriptOutput.h"

#include <algorithm>
#include <string>
#include <utility>

namespace {

WString Number(long long value) {
    const std::string digits = std::to_string(value);
    return WString(digits.begin(), digits.end());
}

} // namespace

// The tables are held by reference and must outlive the parser. The stack stays empty until Reset,
// so a Step before it finds no tokens and stops.
LalrParser::LalrParser(const LalrStateTable& lalrStates, const SymbolTable& symbols, const RuleTable& rules,
                       std::uint16_t initialState)
    : lalrStates(lalrStates), symbols(symbols), rules(rules), initialState(initialState),
      currentState(initialState) {}

LalrParser::~LalrParser() {
    ReleaseLeftovers();
}

void LalrParser::ReleaseLeftovers() {
    // Index 0 is the base node, a member that must not be deleted. After an accepted parse the
    // root is skipped too, since the caller owns it.
    for (std::size_t i = 1; i < stack.size(); ++i) {
        if (resultState != 2 || stack[i] != root) {
            delete stack[i];
        }
    }
    stack.clear();
    for (ParseNode* node : dropped) {
        delete node;
    }
    dropped.clear();
    referenced.clear();
}

// Takes a trimmed node whose child has already moved to a new parent. If an error record points at
// the node, deletion waits for ReleaseLeftovers.
void LalrParser::Drop(ParseNode* node) {
    if (referenced.count(node) > 0) {
        dropped.push_back(node);
    } else {
        delete node;
    }
}

void LalrParser::Reset(const std::vector<ScanToken*>& newTokens) {
    // Must come first: it reads resultState and root of the previous parse to decide what to free.
    ReleaseLeftovers();
    tokens = newTokens;
    base = ParseNode();
    // With the initial state in the base node, a reduction that empties the stack down to it still
    // finds a state for its goto.
    base.state = initialState;
    stack.push_back(&base);
    currentState = initialState;
    tokenIndex = 0;
    lastLine = 0;
    lastColumn = 0;
    reductionsWithoutShift = 0;
    resultState = 0;
    root = nullptr;
    errors = std::make_unique<ParseErrorList>();
}

ReductionNode* LalrParser::Parse(const std::vector<ScanToken*>& newTokens, bool trimReductions,
                                 bool stopAtFirstError) {
    Reset(newTokens);
    while (true) {
        ReductionNode* reduction = Step(trimReductions, stopAtFirstError);
        if (reduction != nullptr) {
            root = reduction;
        } else if (resultState == 1 || resultState == 2) {
            break;
        }
    }
    return resultState == 2 ? static_cast<ReductionNode*>(root) : nullptr;
}

const LalrAction* LalrParser::FindAction(std::uint16_t symbol, std::uint16_t state) const {
    if (state >= lalrStates.size()) {
        return nullptr;
    }
    // Serves both input tokens and the goto after a reduction; the first matching entry wins.
    for (const LalrAction& action : lalrStates[state].actions) {
        if (action.symbol == symbol) {
            return &action;
        }
    }
    return nullptr;
}

std::vector<WString> LalrParser::GetExpectedTokens(std::uint16_t state) const {
    std::vector<WString> names;
    if (state >= lalrStates.size()) {
        return names;
    }
    for (const LalrAction& action : lalrStates[state].actions) {
        // The end symbol has its own kind, so it is not listed even where the state accepts it;
        // goto entries for nonterminals drop out as well.
        if (action.symbol < symbols.size() && symbols[action.symbol].kind == SYMBOL_TERMINAL) {
            names.push_back(symbols[action.symbol].name);
        }
    }
    return names;
}

void LalrParser::AddSyntaxError(std::uint32_t code, const ScanToken& token) {
    // Copied in reverse, so the top of the stack comes first and the base node last.
    std::vector<ParseNode*> traceback(stack.rbegin(), stack.rend());
    const std::vector<WString> expected =
        code == SYNTAX_UNEXPECTED_TOKEN ? GetExpectedTokens(currentState) : std::vector<WString>();
    errors->AddSyntaxError(PARSE_ERROR_SYNTAX, code, root, currentToken, expected, traceback, token.line,
                           token.column);
    referenced.insert(root);
    referenced.insert(traceback.begin(), traceback.end());
}

ReductionNode* LalrParser::Step(bool trimReductions, bool stopAtFirstError) {
    auto internalError = [this] {
        WriteScriptOutput(u"Internal Error!!\n");
        resultState = 1;
        return nullptr;
    };
    while (true) {
        // Running out of tokens before an accept stops the parse without an error record.
        if (tokenIndex >= tokens.size()) {
            resultState = 1;
            return nullptr;
        }
        ScanToken& token = *tokens[tokenIndex];
        const LalrAction* action = FindAction(token.symbol, currentState);
        currentToken.name = token.name;
        currentToken.text = token.text;
        currentToken.line = token.line;
        currentToken.column = token.column;
        if (action == nullptr) {
            AddSyntaxError(SYNTAX_UNEXPECTED_TOKEN, token);
            if (stopAtFirstError) {
                resultState = 1;
                return nullptr;
            }
            // Recovery skips only the offending token; state and stack stay as they were, so the
            // next token is tried in the same state.
            ++tokenIndex;
            continue;
        }
        switch (action->action) {
            case ACTION_SHIFT: {
                currentState = action->target;
                lastLine = token.line;
                lastColumn = token.column;
                token.state = currentState;
                auto* node = new TokenNode();
                node->name = token.name;
                node->text = token.text;
                node->symbol = token.symbol;
                node->line = token.line;
                node->column = token.column;
                node->state = currentState;
                stack.push_back(node);
                ++tokenIndex;
                reductionsWithoutShift = 0;
                continue;
            }
            case ACTION_REDUCE: {
                // The base node does not count as poppable: a rule of 3 symbols needs a stack of
                // at least 4. The counter ends a run of empty rules, which pop nothing and could
                // reduce forever on the same token.
                if (++reductionsWithoutShift > MAX_REDUCTIONS_WITHOUT_SHIFT ||
                    action->target >= rules.size() ||
                    stack.size() - 1 < rules[action->target].symbols.size()) {
                    return internalError();
                }
                const RuleEntry& rule = rules[action->target];
                auto* node = new ReductionNode();
                node->symbol = rule.head;
                node->name = rule.head < symbols.size() ? symbols[rule.head].name : WString();
                // A reduction takes the position of the last shifted token, not of its first
                // child; before any shift that is 0, 0.
                node->line = lastLine;
                node->column = lastColumn;
                node->trimmed = trimReductions && rule.symbols.size() == 1 &&
                                        rule.symbols[0] < symbols.size() &&
                                        symbols[rule.symbols[0]].kind == SYMBOL_NONTERMINAL
                                    ? 1
                                    : 0;
                node->children.resize(rule.symbols.size());
                // The top of the stack is the rule's last symbol, so children are filled from
                // right to left.
                for (std::size_t i = rule.symbols.size(); i-- > 0;) {
                    ParseNode* top = stack.back();
                    stack.pop_back();
                    ParseNode* used = top;
                    // One level of unwrapping is enough, because a trimmed node had its own child
                    // unwrapped when it was built. Its child list is cleared before Drop, or its
                    // destructor would delete the child that now has a new parent.
                    if (top->trimmed) {
                        auto* trimmed = static_cast<ReductionNode*>(top);
                        used = trimmed->children[0];
                        trimmed->children.clear();
                        Drop(trimmed);
                    }
                    node->children[i] = used;
                }
                // A trimmed node gives way to its child, so it adds no level itself.
                std::uint32_t nesting = node->trimmed ? 0 : 1;
                // For example, children nested 4 and 2 give 5, from 4 + 1; if the first has the
                // parent's own symbol it adds nothing, and the result is 4, from 4 + 0 and 2 + 1.
                for (std::size_t i = 0; i < node->children.size(); ++i) {
                    const ParseNode* child = node->children[i];
                    const bool leftRecursion = i == 0 && child->isToken == 0 && child->symbol == node->symbol;
                    const std::uint32_t add = leftRecursion || node->trimmed ? 0 : 1;
                    nesting = std::max<std::uint32_t>(nesting, child->nesting + add);
                }
                node->nesting = std::uint16_t(std::min<std::uint32_t>(nesting, MAX_NESTING + 1));
                // The goto starts from the state uncovered by the pops, so it is looked up before
                // the new node covers it.
                const LalrAction* go = FindAction(node->symbol, stack.back()->state);
                // Pushed before the checks below, so that on failure the node is on the stack for
                // ReleaseLeftovers to free. The token is not consumed; the next Step looks it up
                // again in the new state.
                stack.push_back(node);
                if (node->nesting > MAX_NESTING) {
                    AddSyntaxError(SYNTAX_NESTING_TOO_DEEP, token);
                    resultState = 1;
                    return nullptr;
                }
                if (go == nullptr || go->action != ACTION_GOTO) {
                    return internalError();
                }
                currentState = go->target;
                node->state = currentState;
                root = node;
                return node;
            }
            case ACTION_GOTO:
                WriteScriptOutput(u"Goto: " + Number(action->target));
                currentState = action->target;
                ++tokenIndex;
                continue;
            // The root stays on the stack; state 2 is what keeps ReleaseLeftovers from deleting
            // it.
            case ACTION_ACCEPT:
                resultState = 2;
                return nullptr;
            default:
                ++tokenIndex;
                continue;
        }
    }
}

// A node must be null, a token or a reduction, since isToken alone decides the cast.
void LalrParser::PrintTree(const ParseNode* node, std::uint16_t depth) const {
    // Depth first with a stack of its own, so that long left-recursive chains print too.
    std::vector<std::pair<const ParseNode*, std::uint16_t>> pending{{node, depth}};
    while (!pending.empty()) {
        const auto [current, level] = pending.back();
        pending.pop_back();
        WString line(level, u' ');
        if (current == nullptr) {
            WriteScriptOutput(line + u"NULL\n");
            continue;
        }
        if (current->isToken) {
            const auto* token = static_cast<const TokenNode*>(current);
            WriteScriptOutput(line + token->name + u":" + token->text + u"\n");
            continue;
        }
        const auto* reduction = static_cast<const ReductionNode*>(current);
        WriteScriptOutput(
            line + (current->symbol < symbols.size() ? symbols[current->symbol].name : WString()) + u"\n");
        // Pushed last to first, so the leftmost child is popped next and its whole subtree prints
        // before its siblings.
        for (std::size_t i = reduction->children.size(); i-- > 0;) {
            pending.push_back({reduction->children[i], std::uint16_t(level + 1)});
        }
    }
}
