/*
 * Frees parse trees, collects parse errors and turns them into text, and looks up nodes and names
 * in lists. A parser adds records through the two Add methods; Report then prints them in the
 * order added, while ParseErrorTexts makes a short message from one record. Records point at tree
 * nodes without owning them, so Report must run while those nodes still exist.
 */
#include "script/ParseTree.h"

#include "script/ScriptOutput.h"

#include <utility>

// Deletes the whole subtree with a work list, so a very long left-recursive chain cannot exhaust
// the call stack. Each node must have a single parent, or it would be deleted twice.
ReductionNode::~ReductionNode() {
    // Children are taken out of each node before it is deleted, so no destructor recurses.
    std::vector<ParseNode*> pending(children.begin(), children.end());
    children.clear();
    while (!pending.empty()) {
        ParseNode* node = pending.back();
        pending.pop_back();
        if (node != nullptr && node->isToken == 0) {
            // The cast is checked because a plain ParseNode is not a token either, yet has no
            // children.
            if (auto* reduction = dynamic_cast<ReductionNode*>(node)) {
                pending.insert(pending.end(), reduction->children.begin(), reduction->children.end());
                reduction->children.clear();
            }
        }
        delete node;
    }
}

// Leaves the token, expected names and traceback of the record at their defaults.
void ParseErrorList::AddLexicalError(std::uint32_t type, std::uint32_t code, ParseNode* lastReduction,
                                     std::uint16_t line, std::uint16_t column) {
    auto record = std::make_unique<ParseError>();
    record->type = type;
    record->code = code;
    record->lastReduction = lastReduction;
    record->line = line;
    record->column = column;
    records.push_back(std::move(record));
}

void ParseErrorList::AddSyntaxError(std::uint32_t type, std::uint32_t code, ParseNode* lastReduction,
                                    const TokenNode& token, const std::vector<WString>& expected,
                                    const std::vector<ParseNode*>& traceback, std::uint16_t line,
                                    std::uint16_t column) {
    auto record = std::make_unique<ParseError>();
    record->type = type;
    record->code = code;
    record->lastReduction = lastReduction;
    // Copied, because the parser reuses its current token for the next one it reads.
    record->token = token;
    record->expected = expected;
    record->traceback = traceback;
    record->line = line;
    record->column = column;
    records.push_back(std::move(record));
}

// Returns the number of records, so 0 means nothing was printed. The two list headings appear even
// when their lists are empty.
std::size_t ParseErrorList::Report() const {
    auto number = [](unsigned value) {
        const std::string digits = std::to_string(value);
        return WString(digits.begin(), digits.end());
    };
    for (const auto& record : records) {
        WriteScriptOutput(u"Error line: " + number(record->line) + u", col: " + number(record->column) +
                          u" ");
        WriteScriptOutput(u"\n");
        if (record->lastReduction != nullptr) {
            WriteScriptOutput(u"Last correct parsed token was: " + record->lastReduction->name + u"\n");
        }
        WriteScriptOutput(u"Expected Tokens: \n");
        for (const WString& name : record->expected) {
            WriteScriptOutput(name + u"\n");
        }
        WriteScriptOutput(u"Tokens Traceback: \n");
        for (const ParseNode* node : record->traceback) {
            WriteScriptOutput(node->name + u"\n");
        }
    }
    return records.size();
}

// A code other than these two gives an empty string.
std::string ParseErrorTexts::GetLexicalText(const ParseError& error) const {
    if (error.code == LEXICAL_EOF_IN_COMMENT) {
        return eofInComment;
    }
    if (error.code == LEXICAL_UNKNOWN_TOKEN) {
        return unknownToken;
    }
    return std::string();
}

std::string ParseErrorTexts::GetSyntaxText(const ParseError& error) const {
    return std::to_string(error.line) + ":" + std::to_string(error.column) +
           (error.code == SYNTAX_NESTING_TOO_DEEP ? ": nesting too deep" : ": error parsing file");
}

std::string ParseErrorTexts::GetText(const ParseError& error) const {
    if (error.type == PARSE_ERROR_SYNTAX) {
        return GetSyntaxText(error);
    }
    if (error.type == PARSE_ERROR_LEXICAL) {
        return GetLexicalText(error);
    }
    return std::string();
}

// The first exact match wins. Null entries are skipped but still count: in {null, A, B, B}, B is
// found at index 2. A miss sets the index to -1.
ParseNode* FindNodeByName(const WString& name, const std::vector<ParseNode*>& nodes, int& outIndex) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] != nullptr && nodes[i]->name == name) {
            outIndex = int(i);
            return nodes[i];
        }
    }
    outIndex = -1;
    return nullptr;
}

// Same search over plain names, with -1 again marking a miss.
bool FindName(const WString& name, const std::vector<WString>& names, int& outIndex) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            outIndex = int(i);
            return true;
        }
    }
    outIndex = -1;
    return false;
}
