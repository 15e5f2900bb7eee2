#pragma once
// The data that passes between the script front end's stages: the tokens the tokenizer makes, the
// parse tree the parser builds and the compiler walks by symbol names, and the error records of both
// with their report and message texts.

#include "core/EngineString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One token of the source; kind 1 for a token read from the source, 0 for the end token.
struct ScanToken {
    WString name;
    WString text;
    std::uint16_t symbol = 0;
    std::uint16_t line = 0;
    std::uint16_t column = 0;
    std::uint16_t state = 0;
    std::uint16_t kind = 0;

    // A new token with copies of both strings and every number; the caller owns it.
    ScanToken* Clone() const { return new ScanToken(*this); }
};

// The base of the tree's nodes; a plain one stands only at the bottom of the parse stack.
class ParseNode {
public:
    virtual ~ParseNode() = default;

    std::uint32_t isToken = 0;
    WString name;
    std::uint16_t symbol = 0;
    std::uint16_t state = 0;
    std::uint16_t line = 0;
    std::uint16_t column = 0;
    std::uint8_t trimmed = 0;
    // Levels of reductions below and including this node, left recursion of a node's own symbol
    // not counted (the parser's nesting bound).
    std::uint16_t nesting = 0;
};

// A leaf: a shifted token.
class TokenNode : public ParseNode {
public:
    TokenNode() { isToken = 1; }

    WString text;
};

// An inner node: owns its children, in right-hand-side order (a plain array: a rule's children are
// few, and a tree holds many nodes). Deleting it deletes the whole subtree without recursion, so
// trees of any depth are freed on a small stack.
class ReductionNode : public ParseNode {
public:
    ReductionNode() = default;
    ReductionNode(const ReductionNode&) = delete;
    ReductionNode& operator=(const ReductionNode&) = delete;
    ~ReductionNode() override;

    std::size_t ChildCount() const { return children.size(); }
    ParseNode* Child(std::size_t index) const { return index < children.size() ? children[index] : nullptr; }

    std::vector<ParseNode*> children;
};

// Type 0 is a syntax error (parser; code 2, or 3 for nesting too deep), type 1 a lexical error
// (tokenizer; code 0 end of input in a block comment, 1 no token matches). The node pointers are not
// owned.
struct ParseError {
    std::uint32_t type = 0;
    std::uint32_t code = 0;
    ParseNode* lastReduction = nullptr;
    std::uint16_t line = 0;
    std::uint16_t column = 0;
    std::vector<WString> expected;
    std::vector<ParseNode*> traceback;
    TokenNode token;
};

enum : std::uint32_t {
    PARSE_ERROR_SYNTAX = 0,
    PARSE_ERROR_LEXICAL = 1,
    LEXICAL_EOF_IN_COMMENT = 0,
    LEXICAL_UNKNOWN_TOKEN = 1,
    SYNTAX_UNEXPECTED_TOKEN = 2,
    SYNTAX_NESTING_TOO_DEEP = 3,
};

// The records of one run, in the order they were found.
class ParseErrorList {
public:
    void AddLexicalError(std::uint32_t type, std::uint32_t code, ParseNode* lastReduction, std::uint16_t line,
                         std::uint16_t column);
    void AddSyntaxError(std::uint32_t type, std::uint32_t code, ParseNode* lastReduction,
                        const TokenNode& token, const std::vector<WString>& expected,
                        const std::vector<ParseNode*>& traceback, std::uint16_t line, std::uint16_t column);
    void Clear() { records.clear(); }
    std::size_t Count() const { return records.size(); }
    bool Empty() const { return records.empty(); }
    const ParseError& operator[](std::size_t index) const { return *records[index]; }
    // Writes every record to standard output; returns the count.
    std::size_t Report() const;

private:
    std::vector<std::unique_ptr<ParseError>> records;
};

// Turns a record into its message.
class ParseErrorTexts {
public:
    virtual ~ParseErrorTexts() = default;
    virtual std::string GetLexicalText(const ParseError& error) const;
    virtual std::string GetSyntaxText(const ParseError& error) const;
    virtual WString GetEmptyText() const { return WString(); }
    virtual WString GetOtherEmptyText() const { return WString(); }

    // "12:5: error parsing file" for a syntax record ("12:5: nesting too deep" for code 3); the
    // lexical texts by code; "" for anything else.
    std::string GetText(const ParseError& error) const;

    std::string eofInComment = "EOF Reached but end of comment was not found";
    std::string unknownToken = "Unknown token";
};

// The first node whose name equals `name` exactly (length and case), with its index; null and -1
// when there is none.
ParseNode* FindNodeByName(const WString& name, const std::vector<ParseNode*>& nodes, int& outIndex);
// The same over strings: true and the index, or false and -1.
bool FindName(const WString& name, const std::vector<WString>& names, int& outIndex);
