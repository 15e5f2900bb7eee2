/*
 * Turns the text of a grammar definition into a scanner's state table and LALR parse tables.
 * MetaLexer cuts the text into tokens, DefinitionReader parses these into a Definition, and
 * GenerateGrammarTables numbers symbols and rules from it. ScannerBuilder then takes the
 * terminals' regular expressions through an NFA and a DFA, while LalrBuilder works from the
 * numbered rules alone. Both builders store plain indexes, so symbol numbers must be final before
 * either runs, with EOF at 0 and terminals ahead of nonterminals. The stages append messages to
 * one shared error string, and a stage that fails stops the ones after it.
 */
#include "script/tablegen/TableGenerator.h"

#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace {

// Longest string accepted for a parameter, a symbol name or a character set of the scanner.
constexpr std::size_t MAX_TABLE_STRING = 511;
// Largest value of the 16-bit fields that hold indexes and record entry counts in the tables.
constexpr std::size_t MAX_COUNT = 0xFFFF;

std::string Utf8(std::u16string_view text) {
    return win32::ToUtf8(text);
}

// ---- The text's tokens

enum MetaKind {
    // Last token of a successful run; the reader relies on it to stop its lookahead.
    META_END,
    META_PARAM,
    META_SET,
    META_NONTERMINAL,
    META_TEXT,
    // The content of [ ], with its escapes already resolved but not yet sorted.
    META_CHARS,
    META_NAME,
    META_PUNCT
};

// Delimiters are stripped from the text, so only the kind tells 'a', [a], <a> and a apart.
struct MetaToken {
    MetaKind kind = META_END;
    std::u16string text; // the name, the quoted text, the characters or the punctuation
    // Line on which the token starts, used in the reader's messages.
    int line = 0;
};

// A single forward pass over the text. Each branch of Run must move pos past what it took, or the
// loop would not end.
class MetaLexer {
public:
    // Keeps a view of the source and a reference to the error string, so both must outlive the
    // lexer.
    MetaLexer(std::u16string_view source, std::string& errors) : src(source), errors(errors) {}

    // A broken token stops the run at once, but a missing name after @ only records a message and
    // goes on. That is why success is decided by the error string being empty, which also means
    // the caller must pass it in empty.
    bool Run(std::vector<MetaToken>& out) {
        while (true) {
            SkipBlanks();
            MetaToken token;
            // Taken after the blanks are skipped, so the number is that of the token and not of
            // the gap before it.
            token.line = line;
            if (pos >= src.size()) {
                out.push_back(token);
                return errors.empty();
            }
            const char16_t c = src[pos];
            if (c == u'@') {
                ++pos;
                token.kind = META_PARAM;
                token.text = Word();
            } else if (c == u'{' || c == u'<') {
                token.kind = c == u'{' ? META_SET : META_NONTERMINAL;
                const char16_t close = c == u'{' ? u'}' : u'>';
                const std::size_t end = src.find(close, pos + 1);
                const std::size_t eol = src.find(u'\n', pos + 1);
                // With no newline ahead, eol is npos, the largest value, and end > eol cannot
                // hold, so a name on the last line still passes. The last test rejects {} and <>.
                // For <A> at 0, end is 2, the text is the one character at 1, and pos moves to 3.
                if (end == std::u16string_view::npos || end > eol || end == pos + 1) {
                    Error("a name in brackets is not closed on its line");
                    return false;
                }
                token.text = std::u16string(src.substr(pos + 1, end - pos - 1));
                pos = end + 1;
            } else if (c == u'\'') {
                token.kind = META_TEXT;
                ++pos;
                while (true) {
                    if (pos >= src.size() || src[pos] == u'\n') {
                        Error("a quoted text is not closed on its line");
                        return false;
                    }
                    if (src[pos] == u'\'') {
                        // A doubled quote stands for one quote inside the text: 'it''s' gives
                        // it's, and '''' gives a single quote. A pair with nothing in between
                        // gives an empty text, which the reader treats as an error where it
                        // expects an expression.
                        if (pos + 1 < src.size() && src[pos + 1] == u'\'') {
                            token.text.push_back(u'\'');
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    token.text.push_back(src[pos++]);
                }
            } else if (c == u'[') {
                token.kind = META_CHARS;
                ++pos;
                if (!Chars(token.text)) {
                    return false;
                }
            } else if (IsWordChar(c)) {
                // Digits count as word characters, so a name may begin with one.
                token.kind = META_NAME;
                token.text = Word();
            } else if (src.substr(pos, 3) == u"::=") {
                // A colon is accepted only as part of this three-character mark; alone it falls
                // through to the error below.
                token.kind = META_PUNCT;
                token.text = u"::=";
                pos += 3;
            } else if (std::u16string_view(u"=|()*+?-").find(c) != std::u16string_view::npos) {
                token.kind = META_PUNCT;
                token.text = std::u16string(1, c);
                ++pos;
            } else {
                Error("an unexpected character");
                return false;
            }
            out.push_back(token);
        }
    }

private:
    static bool IsWordChar(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    }
    // Line numbers advance only here, so newlines have to reach this loop to be counted.
    void SkipBlanks() {
        while (pos < src.size()) {
            const char16_t c = src[pos];
            if (c == u'\n') {
                ++line;
                ++pos;
            } else if (c == u' ' || c == u'\t' || c == u'\r') {
                ++pos;
            } else if (c == u'!') {
                // Stops in front of the newline, leaving it to the branch above that counts the
                // line.
                while (pos < src.size() && src[pos] != u'\n') {
                    ++pos;
                }
            } else {
                return;
            }
        }
    }
    std::u16string Word() {
        std::u16string word;
        while (pos < src.size() && IsWordChar(src[pos])) {
            word.push_back(src[pos++]);
        }
        // Reached only from the @ branch, as the other caller has already seen a word character.
        if (word.empty()) {
            Error("a name is missing");
        }
        return word;
    }
    // Value of a hexadecimal digit in either case, or -1, which also lets the caller treat the end
    // of the text as a bad digit.
    static int Hex(char16_t c) {
        if (c >= u'0' && c <= u'9') {
            return c - u'0';
        }
        if (c >= u'a' && c <= u'f') {
            return c - u'a' + 10;
        }
        if (c >= u'A' && c <= u'F') {
            return c - u'A' + 10;
        }
        return -1;
    }
    // Expects pos just behind the opening bracket and leaves it behind the closing one. A hyphen
    // has no special meaning: [a-z] is the three characters a, - and z. Duplicates and order are
    // left as written, since the reader sorts the set later.
    bool Chars(std::u16string& out) {
        while (true) {
            if (pos >= src.size() || src[pos] == u'\n') {
                Error("a character set in [ ] is not closed on its line");
                return false;
            }
            char16_t c = src[pos++];
            if (c == u']') {
                return true;
            }
            // Besides t, n, r and x, an escaped character stands for itself, which is how ] and
            // the backslash get into a set. A backslash at the very end of the text is kept as it
            // is, and the next round reports the unclosed set.
            if (c == u'\\' && pos < src.size()) {
                c = src[pos++];
                if (c == u't') {
                    c = u'\t';
                } else if (c == u'n') {
                    c = u'\n';
                } else if (c == u'r') {
                    c = u'\r';
                } else if (c == u'x') {
                    // Both positions are checked against the end before they are read. \x41 gives
                    // 4 * 16 + 1 = 65, the letter A, while \x00 is refused.
                    const int high = pos < src.size() ? Hex(src[pos]) : -1;
                    const int low = pos + 1 < src.size() ? Hex(src[pos + 1]) : -1;
                    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                        Error("\\x takes two hexadecimal digits of a character other than zero");
                        return false;
                    }
                    c = char16_t(high * 16 + low);
                    pos += 2;
                }
            }
            out.push_back(c);
        }
    }
    void Error(const char* text) { errors += "line " + std::to_string(line) + ": " + text + "\n"; }

    std::u16string_view src;
    std::string& errors;
    std::size_t pos = 0;
    int line = 1;
};

// ---- The definition read from the text

enum RegexKind {
    RX_SET,
    RX_CONCAT,
    RX_ALT,
    RX_STAR,
    RX_PLUS,
    RX_OPT
};

// A node of an expression tree. Children are indexes into Definition::regexes rather than
// pointers, so they stay valid while that vector grows. RX_STAR, RX_PLUS and RX_OPT have exactly
// one child.
struct Regex {
    RegexKind kind = RX_SET;
    std::u16string chars; // RX_SET: sorted, unique
    std::vector<int> children;
};

// A terminal from a definition or, later, from a quoted text in a rule. Its position in
// Definition::terminals is the number the scanner's accept fields use until Emit turns it into a
// symbol.
struct TerminalDef {
    std::u16string name;
    // Goes unchanged into the symbol table. Only kind 1 may stand in a rule; the reader gives
    // other kinds to a few reserved names.
    std::uint16_t kind = 1;
    int regex = -1;
    // True when the whole definition is one quoted text. Subsets prefers such a terminal to a
    // pattern that matches the same text.
    bool literal = false;
    std::u16string literalText;
    int line = 0;
};

enum ItemKind {
    ITEM_NONTERMINAL,
    ITEM_TEXT,
    ITEM_NAME
};

// Refers to its symbol by text only; numbers are looked up once the whole definition has been
// read, so a rule may use names defined further down.
struct RuleItem {
    ItemKind kind = ITEM_NAME;
    std::u16string text;
};

// One alternative of a rule. A statement with two | marks yields three of these with the same
// head, and no items means the empty alternative.
struct RuleDef {
    std::u16string head;
    std::vector<RuleItem> items;
    int line = 0;
};

// Everything read from the text, filled in statement order. The strings in sets stay sorted and
// free of duplicates, because the set operations depend on it. GenerateGrammarTables still adds
// terminals and regexes for quoted texts before the scanner is built.
struct Definition {
    std::map<std::u16string, std::u16string> params;
    std::map<std::u16string, std::u16string> sets;
    std::vector<Regex> regexes;
    std::vector<TerminalDef> terminals;
    std::vector<RuleDef> rules;
    std::u16string start;
};

// Brings characters into the form that set operations and map lookups need, so equal sets are
// equal strings: banana becomes abn.
std::u16string SortedUnique(std::u16string chars) {
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    return chars;
}

// Fills the built-in sets over characters 1 to 255; zero belongs to none of them. Appending in
// ascending order already gives the sorted, unique form.
void PredefinedSets(std::map<std::u16string, std::u16string>& sets) {
    std::u16string letter, digit, printable, whitespace, all;
    for (int c = 1; c <= 255; ++c) {
        all.push_back(char16_t(c));
        // From 0xC0 up, Latin-1 holds letters apart from the multiplication sign 0xD7 and the
        // division sign 0xF7.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7)) {
            letter.push_back(char16_t(c));
        }
        if (c >= '0' && c <= '9') {
            digit.push_back(char16_t(c));
        }
        // Leaves out the control characters below 32 and the range 127 to 159.
        if ((c >= 32 && c <= 126) || c >= 160) {
            printable.push_back(char16_t(c));
        }
        // Tab to carriage return, the space and the no-break space.
        if ((c >= 9 && c <= 13) || c == 32 || c == 160) {
            whitespace.push_back(char16_t(c));
        }
    }
    sets[u"Letter"] = letter;
    sets[u"Digit"] = digit;
    sets[u"Printable"] = printable;
    sets[u"Whitespace"] = whitespace;
    sets[u"All"] = all;
}

// A recursive descent parser with one method per construct. Methods look at the current token
// through Peek, advance index past what they accept, and report through Error.
class DefinitionReader {
public:
    DefinitionReader(const std::vector<MetaToken>& tokens, Definition& def, std::string& errors)
        : tokens(tokens), def(def), errors(errors) {
        // Loaded before any statement is read, so a definition may use these names or replace them
        // with its own set.
        PredefinedSets(def.sets);
    }

    // Statements have no terminator; the first two tokens decide which kind begins. RuleDefinition
    // has no result and carries on after an error, so the error string has the last word.
    bool Run() {
        while (Peek().kind != META_END) {
            const MetaToken& head = Peek();
            if (head.kind == META_PARAM && IsPunct(1, u"=")) {
                if (!Parameter()) {
                    return false;
                }
            } else if (head.kind == META_SET && IsPunct(1, u"=")) {
                if (!SetDefinition()) {
                    return false;
                }
            } else if (head.kind == META_NAME && IsPunct(1, u"=")) {
                if (!TerminalDefinition()) {
                    return false;
                }
            } else if (head.kind == META_NONTERMINAL && IsPunct(1, u"::=")) {
                RuleDefinition();
            } else {
                return Error(head.line, "a statement must start with @Name =, {Set} =, Name = or <Name> ::=");
            }
        }
        return errors.empty();
    }

private:
    // Clamps to the last token, META_END, so looking ahead near the end is harmless. The token
    // list must not be empty, which holds after a successful lexer run.
    const MetaToken& Peek(std::size_t ahead = 0) const {
        return tokens[std::min(index + ahead, tokens.size() - 1)];
    }
    bool IsPunct(std::size_t ahead, std::u16string_view text) const {
        return Peek(ahead).kind == META_PUNCT && Peek(ahead).text == text;
    }
    // Tells where an expression or a rule ends. In A = 'x' B = 'y' the name B is followed by =, so
    // it opens a new statement instead of continuing the first.
    bool StartsStatement() const {
        const MetaToken& t = Peek();
        return t.kind == META_END ||
               ((t.kind == META_PARAM || t.kind == META_SET || t.kind == META_NAME) && IsPunct(1, u"=")) ||
               (t.kind == META_NONTERMINAL && IsPunct(1, u"::="));
    }
    // Returns false so that a caller can report and fail in one return statement.
    bool Error(int line, const std::string& text) {
        errors += "line " + std::to_string(line) + ": " + text + "\n";
        return false;
    }

    // Run has already seen the name and the =, which the step of 2 passes over. A parameter given
    // twice keeps its last value.
    bool Parameter() {
        const MetaToken name = Peek();
        index += 2;
        const MetaToken value = Peek();
        // Both forms arrive without delimiters, so @Start = <Program> and @Start = 'Program' store
        // the same value.
        if (value.kind != META_TEXT && value.kind != META_NONTERMINAL) {
            return Error(value.line, "a parameter takes a quoted text or a <nonterminal>");
        }
        ++index;
        static const std::u16string_view known[] = {u"Name",  u"Version",       u"Author",
                                                    u"About", u"CaseSensitive", u"Start"};
        // The comparison is exact, including case.
        if (std::find(std::begin(known), std::end(known), name.text) == std::end(known)) {
            return Error(name.line, "unknown parameter @" + Utf8(name.text));
        }
        def.params[name.text] = value.text;
        return true;
    }

    // Looks the set up immediately, so a set must be defined above the place that uses it. The
    // result is sorted, as the callers' merging needs.
    bool SetTerm(std::u16string& out) {
        const MetaToken t = Peek();
        if (t.kind == META_CHARS) {
            out = SortedUnique(t.text);
        } else if (t.kind == META_SET) {
            const auto found = def.sets.find(t.text);
            if (found == def.sets.end()) {
                return Error(t.line, "undefined set {" + Utf8(t.text) + "}");
            }
            out = found->second;
        } else {
            return Error(t.line, "a set expression takes [characters] or {Set}");
        }
        ++index;
        return true;
    }

    // Works from left to right with + and - at equal rank: [ab] - [b] + [bc] first leaves a, then
    // gives abc. The name is stored only at the end, so {X} = {X} + [y] extends an earlier {X}.
    // Terminals already read hold copies of their characters and do not change.
    bool SetDefinition() {
        const MetaToken name = Peek();
        index += 2;
        std::u16string chars;
        if (!SetTerm(chars)) {
            return false;
        }
        while (IsPunct(0, u"+") || IsPunct(0, u"-")) {
            const bool add = Peek().text == u"+";
            ++index;
            std::u16string other;
            if (!SetTerm(other)) {
                return false;
            }
            std::u16string result;
            // Both algorithms need sorted input and give sorted output, which keeps the result fit
            // for the next operator.
            if (add) {
                std::set_union(chars.begin(), chars.end(), other.begin(), other.end(),
                               std::back_inserter(result));
            } else {
                std::set_difference(chars.begin(), chars.end(), other.begin(), other.end(),
                                    std::back_inserter(result));
            }
            chars = result;
        }
        def.sets[name.text] = chars;
        return true;
    }

    // Hands out the node's index, since a reference would not survive the next push. Children have
    // to be added first, because the parent stores their numbers.
    int AddRegex(Regex regex) {
        def.regexes.push_back(std::move(regex));
        return int(def.regexes.size() - 1);
    }

    // Reads one operand and puts the index of its root node into out. Empty sets and texts are
    // refused here, so later stages can count on a nonempty RX_SET and on concatenations with at
    // least one child.
    bool Atom(int& out) {
        const MetaToken t = Peek();
        if (t.kind == META_SET) {
            const auto found = def.sets.find(t.text);
            if (found == def.sets.end()) {
                return Error(t.line, "undefined set {" + Utf8(t.text) + "}");
            }
            if (found->second.empty()) {
                return Error(t.line, "the set {" + Utf8(t.text) + "} is empty");
            }
            ++index;
            out = AddRegex({RX_SET, found->second, {}});
            return true;
        }
        if (t.kind == META_CHARS) {
            if (t.text.empty()) {
                return Error(t.line, "an empty set []");
            }
            ++index;
            out = AddRegex({RX_SET, SortedUnique(t.text), {}});
            return true;
        }
        if (t.kind == META_TEXT) {
            if (t.text.empty()) {
                return Error(t.line, "an empty quoted text");
            }
            ++index;
            out = LiteralRegex(t.text);
            return true;
        }
        // Parentheses leave no node behind; the result is the inner expression's own root.
        if (IsPunct(0, u"(")) {
            ++index;
            if (!Alternatives(out)) {
                return false;
            }
            if (!IsPunct(0, u")")) {
                return Error(Peek().line, "a ( is not closed");
            }
            ++index;
            return true;
        }
        return Error(t.line, "a regular expression takes {Set}, [characters], 'text' or ( )");
    }

    // One single-character set per character, joined in order: 'if' adds a set for i, a set for f
    // and a concatenation of the two. Case is not handled here, but when ScannerBuilder indexes
    // the sets.
    int LiteralRegex(const std::u16string& text) {
        Regex concat{RX_CONCAT, {}, {}};
        for (char16_t c : text) {
            concat.children.push_back(AddRegex({RX_SET, std::u16string(1, c), {}}));
        }
        return AddRegex(concat);
    }

    static bool StartsAtom(const MetaToken& t) {
        return t.kind == META_SET || t.kind == META_CHARS || t.kind == META_TEXT ||
               (t.kind == META_PUNCT && t.text == u"(");
    }

    // Reads operands with their postfix operators until something that cannot continue the
    // expression. Finding none is an error, so an optional part has to be written with ? and not
    // as an empty alternative.
    bool Sequence(int& out) {
        Regex concat{RX_CONCAT, {}, {}};
        // {Set} can be an operand or the start of the next set definition; only the = after it
        // decides, hence the second test.
        while (StartsAtom(Peek()) && !StartsStatement()) {
            int atom = -1;
            if (!Atom(atom)) {
                return false;
            }
            // Operators pile up from the inside out: 'a'+? becomes an RX_OPT over an RX_PLUS over
            // the text.
            while (IsPunct(0, u"*") || IsPunct(0, u"+") || IsPunct(0, u"?")) {
                const char16_t op = Peek().text[0];
                ++index;
                atom = AddRegex({op == u'*' ? RX_STAR : (op == u'+' ? RX_PLUS : RX_OPT), {}, {atom}});
            }
            concat.children.push_back(atom);
        }
        if (concat.children.empty()) {
            return Error(Peek().line, "an empty regular expression");
        }
        // A lone operand is passed up without a wrapping node.
        out = concat.children.size() == 1 ? concat.children[0] : AddRegex(concat);
        return true;
    }

    // The lowest rank of the expression grammar: | binds weaker than sequence. Atom calls this
    // again for parentheses, so nesting is handled by recursion.
    bool Alternatives(int& out) {
        Regex alt{RX_ALT, {}, {}};
        while (true) {
            int seq = -1;
            if (!Sequence(seq)) {
                return false;
            }
            alt.children.push_back(seq);
            if (!IsPunct(0, u"|")) {
                break;
            }
            ++index;
        }
        out = alt.children.size() == 1 ? alt.children[0] : AddRegex(alt);
        return true;
    }

    // Names must be unique, because rules find terminals by name. The terminal is added only after
    // its expression parsed.
    bool TerminalDefinition() {
        const MetaToken name = Peek();
        index += 2;
        for (const TerminalDef& other : def.terminals) {
            if (other.name == name.text) {
                return Error(name.line, "the terminal " + Utf8(name.text) + " is defined twice");
            }
        }
        TerminalDef terminal;
        terminal.name = name.text;
        terminal.line = name.line;
        const std::size_t first = index;
        if (!Alternatives(terminal.regex)) {
            return false;
        }
        // One token consumed, and that a quoted text, means a plain literal. 'if' qualifies,
        // whereas ('if') takes three tokens and 'a'+ takes two, so those count as patterns.
        if (index == first + 1 && tokens[first].kind == META_TEXT) {
            terminal.literal = true;
            terminal.literalText = tokens[first].text;
        }
        // These names are matched exactly. The kind set here keeps the terminal out of rules,
        // which GenerateGrammarTables enforces.
        if (name.text == u"Whitespace") {
            terminal.kind = 2;
        } else if (name.text == u"CommentStart") {
            terminal.kind = 4;
        } else if (name.text == u"CommentEnd") {
            terminal.kind = 5;
        } else if (name.text == u"CommentLine") {
            terminal.kind = 6;
        }
        def.terminals.push_back(terminal);
        return true;
    }

    // Collects alternatives until the next statement begins. The loop ends on any input, since
    // each round advances and META_END counts as the start of a statement.
    void RuleDefinition() {
        const MetaToken head = Peek();
        index += 2;
        RuleDef rule;
        rule.head = head.text;
        rule.line = head.line;
        while (true) {
            // Must come before the item tests: a name or nonterminal that opens the next statement
            // would otherwise be taken as an item of this rule.
            if (StartsStatement()) {
                def.rules.push_back(rule);
                return;
            }
            const MetaToken t = Peek();
            // Closes the current alternative and keeps the head for the next one. <A> ::= | 'x'
            // stores an empty rule and then a rule with one item.
            if (IsPunct(0, u"|")) {
                def.rules.push_back(rule);
                rule.items.clear();
                rule.line = t.line;
            } else if (t.kind == META_NONTERMINAL) {
                rule.items.push_back({ITEM_NONTERMINAL, t.text});
            } else if (t.kind == META_TEXT && !t.text.empty()) {
                rule.items.push_back({ITEM_TEXT, t.text});
            } else if (t.kind == META_NAME) {
                rule.items.push_back({ITEM_NAME, t.text});
            } else {
                // Records the message and skips the token, so one run can report several bad
                // items; Run then fails because the error string is no longer empty.
                Error(t.line, "a rule takes <nonterminals>, 'texts' and terminal names");
            }
            ++index;
        }
    }

    const std::vector<MetaToken>& tokens;
    Definition& def;
    std::string& errors;
    std::size_t index = 0;
};

// ---- Symbols

struct SymbolSet {
    std::vector<GrammarTables::Symbol> symbols;
    std::vector<int> terminalOf;                // symbol -> terminal definition, -1 for others
    std::map<std::u16string, int> nonterminals; // name -> symbol
};

// Gives the lookup key of a quoted text. It uses the same FoldCase as SetIndex, so texts that the
// scanner cannot tell apart share one key.
std::u16string Fold(std::u16string text, bool caseSensitive) {
    if (!caseSensitive) {
        for (char16_t& c : text) {
            c = win32::FoldCase(c);
        }
    }
    return text;
}

// Writes a symbol for messages, in the notation of the definition.
std::string SymbolText(const GrammarTables& t, int symbol) {
    // The rule added by LalrBuilder has a head number just past the symbol table, so it must be
    // caught before indexing.
    if (symbol < 0 || std::size_t(symbol) >= t.symbols.size()) {
        return "<S'>";
    }
    const GrammarTables::Symbol& s = t.symbols[symbol];
    if (s.kind == 0) {
        return "<" + Utf8(s.name) + ">";
    }
    if (s.kind == 3) {
        return "EOF";
    }
    return "'" + Utf8(s.name) + "'";
}

// ---- The scanner

struct NfaState {
    // Moves that consume no character.
    std::vector<int> epsilon;
    std::vector<std::pair<int, int>> edges; // (set index into sets, target)
    // Set only on the end state of a terminal's fragment; -1 elsewhere.
    int accept = -1;                        // terminal definition index
};

// Builds the scanner in four steps over shared members: fragments of an NFA, the DFA by subset
// construction, its minimal form, and the output tables. Minimise replaces dfa and acceptOf in
// place, so what they mean depends on how far Run has come.
class ScannerBuilder {
public:
    ScannerBuilder(const Definition& def, const std::vector<int>& symbolOfTerminal, bool caseSensitive,
                   GrammarTables& out, std::string& errors)
        : def(def), symbolOfTerminal(symbolOfTerminal), caseSensitive(caseSensitive), out(out),
          errors(errors) {}

    bool Run() {
        // A common start state with empty moves into each terminal's fragment lets the scanner try
        // all terminals at once.
        const int start = NewState();
        for (std::size_t i = 0; i < def.terminals.size(); ++i) {
            const auto [s, e] = Build(def.terminals[i].regex);
            // nfa is indexed only after Build has returned, because building adds states and may
            // move the vector.
            nfa[start].epsilon.push_back(s);
            nfa[e].accept = int(i);
        }
        // Collected once all fragments exist, as SetIndex fills sets during Build. The ordered set
        // makes the alphabet ascending, on which the binary search in Subsets and the ascending
        // character sets in Emit depend.
        std::set<char16_t> alphabetSet;
        for (const std::u16string& chars : sets) {
            alphabetSet.insert(chars.begin(), chars.end());
        }
        alphabet.assign(alphabetSet.begin(), alphabetSet.end());
        if (!Subsets(start)) {
            return false;
        }
        Minimise();
        return Emit();
    }

private:
    // Returns an index; a reference to an NFA state must not be kept across this call.
    int NewState() {
        nfa.emplace_back();
        return int(nfa.size() - 1);
    }

    // Returns the number of a character set and stores equal sets once.
    int SetIndex(const std::u16string& chars) {
        std::u16string folded = chars;
        // Folding can create duplicates and upset the order, so the set is normalised again. The
        // tables then hold folded characters only.
        if (!caseSensitive) {
            for (char16_t& c : folded) {
                c = win32::FoldCase(c);
            }
            folded = SortedUnique(folded);
        }
        const auto found = setIndex.find(folded);
        if (found != setIndex.end()) {
            return found->second;
        }
        sets.push_back(folded);
        setIndex[folded] = int(sets.size() - 1);
        return int(sets.size() - 1);
    }

    // Builds the fragment of an expression and returns its start and end state. A fragment has one
    // entry and one exit, so the cases can join fragments by empty moves without knowing what is
    // inside.
    std::pair<int, int> Build(int regexIndex) {
        const Regex& rx = def.regexes[regexIndex];
        switch (rx.kind) {
            case RX_SET: {
                const int s = NewState(), e = NewState();
                nfa[s].edges.push_back({SetIndex(rx.chars), e});
                return {s, e};
            }
            case RX_CONCAT: {
                // The first part becomes the whole; each later part is hooked to the current end.
                // A concatenation has at least one child, so -1 does not escape.
                std::pair<int, int> whole{-1, -1};
                for (int child : rx.children) {
                    const auto part = Build(child);
                    if (whole.first < 0) {
                        whole = part;
                    } else {
                        nfa[whole.second].epsilon.push_back(part.first);
                        whole.second = part.second;
                    }
                }
                return whole;
            }
            case RX_ALT: {
                // The new pair of states fans out to each branch and gathers the branches' ends.
                const int s = NewState(), e = NewState();
                for (int child : rx.children) {
                    const auto part = Build(child);
                    nfa[s].epsilon.push_back(part.first);
                    nfa[part.second].epsilon.push_back(e);
                }
                return {s, e};
            }
            // Handles the three repetitions with two optional moves. The jump from s to e allows
            // zero times and is left out for RX_PLUS; the move back from the part's end to its
            // start allows more than once and is left out for RX_OPT. RX_STAR gets both.
            default: {
                const auto part = Build(rx.children[0]);
                const int s = NewState(), e = NewState();
                nfa[s].epsilon.push_back(part.first);
                nfa[part.second].epsilon.push_back(e);
                if (rx.kind != RX_PLUS) {
                    nfa[s].epsilon.push_back(e);
                }
                if (rx.kind != RX_OPT) {
                    nfa[part.second].epsilon.push_back(part.first);
                }
                return {s, e};
            }
        }
    }

    // Adds all states reachable by empty moves. The input must be free of duplicates, as they
    // would stay in the result. Sorting makes equal sets equal vectors, which Subsets needs to
    // recognise a known state.
    std::vector<int> Closure(std::vector<int> states) const {
        std::vector<bool> seen(nfa.size());
        std::vector<int> work = states;
        for (int s : states) {
            seen[s] = true;
        }
        while (!work.empty()) {
            const int s = work.back();
            work.pop_back();
            for (int t : nfa[s].epsilon) {
                if (!seen[t]) {
                    seen[t] = true;
                    states.push_back(t);
                    work.push_back(t);
                }
            }
        }
        std::sort(states.begin(), states.end());
        return states;
    }

    // The shortest text that leads to a state, for messages.
    std::string Example(int state) const {
        // Follows parent back to state 0, whose entry is -1, putting characters in front. Subsets
        // finds states breadth first, so the first path recorded is a shortest one. The numbers
        // are those before Minimise.
        std::u16string text;
        while (parent[state].first >= 0) {
            text.insert(text.begin(), parent[state].second);
            state = parent[state].first;
        }
        return Utf8(text);
    }

    // Each DFA state is a set of NFA states. The states found so far double as the work queue: new
    // ones are appended and reached later by the same loop. Rows of dfa and entries of parent and
    // acceptOf line up with the state numbers.
    bool Subsets(int start) {
        std::map<std::vector<int>, int> index;
        std::vector<std::vector<int>> states;
        states.push_back(Closure({start}));
        index[states[0]] = 0;
        parent.push_back({-1, 0});
        for (std::size_t i = 0; i < states.size(); ++i) {
            // Gathers targets per character first, so no reference into states is held when the
            // vector grows below.
            std::map<char16_t, std::vector<int>> moves;
            for (int s : states[i]) {
                for (const auto& [set, target] : nfa[s].edges) {
                    for (char16_t c : sets[set]) {
                        moves[c].push_back(target);
                    }
                }
            }
            std::vector<int> row(alphabet.size(), -1);
            for (auto& [c, targets] : moves) {
                // Two edges can lead to the same state on one character; Closure needs that state
                // only once.
                std::sort(targets.begin(), targets.end());
                targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
                std::vector<int> closed = Closure(targets);
                auto found = index.find(closed);
                int target;
                if (found == index.end()) {
                    target = int(states.size());
                    index[closed] = target;
                    states.push_back(closed);
                    // Recorded on first discovery only, which keeps the path back short and
                    // without loops.
                    parent.push_back({int(i), c});
                } else {
                    target = found->second;
                }
                // The search hits exactly, since each character comes from a set that went into
                // the alphabet.
                row[std::lower_bound(alphabet.begin(), alphabet.end(), c) - alphabet.begin()] = target;
            }
            dfa.push_back(row);
        }
        // Conflicts do not stop the loop, so one run reports them for all states.
        bool ok = true;
        for (std::size_t i = 0; i < states.size(); ++i) {
            // Decides which terminal a state accepts. With a pattern for names and a terminal
            // 'if', the text if reaches a state holding both, and the literal wins. Two literals,
            // or two patterns without a literal, are an error because nothing ranks them.
            std::vector<int> literals, patterns;
            for (int s : states[i]) {
                if (nfa[s].accept >= 0) {
                    (def.terminals[nfa[s].accept].literal ? literals : patterns).push_back(nfa[s].accept);
                }
            }
            int accept = -1;
            if (literals.size() > 1) {
                errors += "the terminals " + Utf8(def.terminals[literals[0]].name) + " and " +
                          Utf8(def.terminals[literals[1]].name) + " are the same text '" + Example(int(i)) +
                          "'\n";
                ok = false;
            } else if (literals.size() == 1) {
                accept = literals[0];
            } else if (patterns.size() > 1) {
                errors += "the terminals " + Utf8(def.terminals[patterns[0]].name) + " and " +
                          Utf8(def.terminals[patterns[1]].name) + " both match the text '" + Example(int(i)) +
                          "'\n";
                ok = false;
            } else if (patterns.size() == 1) {
                accept = patterns[0];
            }
            // State 0 is reached without reading a character, so accepting there would let the
            // scanner return a token without moving on.
            if (i == 0 && accept >= 0) {
                errors += "the terminal " + Utf8(def.terminals[accept].name) + " matches the empty text\n";
                ok = false;
            }
            acceptOf.push_back(accept);
        }
        return ok;
    }

    // Merges states that behave alike by refining a partition: start from a coarse grouping and
    // split until nothing changes.
    void Minimise() {
        const std::size_t n = dfa.size();
        std::vector<int> block(n);
        {
            // States accepting different terminals start in different blocks and can never be
            // merged; states that accept nothing share the group of -1.
            std::map<int, int> byAccept;
            for (std::size_t i = 0; i < n; ++i) {
                block[i] = byAccept.emplace(acceptOf[i], int(byAccept.size())).first->second;
            }
        }
        std::size_t blocks = 0;
        while (true) {
            std::map<std::vector<int>, int> signatures;
            std::vector<int> next(n);
            for (std::size_t i = 0; i < n; ++i) {
                // A state's signature is its own block followed by the block each character leads
                // to. Including the own block means blocks can only split, never join again.
                std::vector<int> signature;
                signature.reserve(alphabet.size() + 1);
                signature.push_back(block[i]);
                for (int target : dfa[i]) {
                    signature.push_back(target < 0 ? -1 : block[target]);
                }
                next[i] = signatures.emplace(signature, int(signatures.size())).first->second;
            }
            block = next;
            // Since blocks only split, an unchanged count means an unchanged partition. From 0,
            // the count can only rise to at most n, so the loop ends.
            if (signatures.size() == blocks) {
                break;
            }
            blocks = signatures.size();
        }
        // Number the blocks breadth first from the initial state, edges by their smallest character.
        std::vector<int> representative(blocks, -1);
        // Any member will do: in the final partition the members of a block agree on their accept
        // value and on the blocks they lead to.
        for (std::size_t i = 0; i < n; ++i) {
            if (representative[block[i]] < 0) {
                representative[block[i]] = int(i);
            }
        }
        // Maps a block to its final number. The initial state's block gets 0, which Emit relies
        // on, and walking rows in alphabet order makes the numbering depend on the grammar alone.
        std::vector<int> order(blocks, -1);
        std::deque<int> queue{block[0]};
        order[block[0]] = 0;
        int numbered = 1;
        std::vector<int> blockOrder{block[0]};
        while (!queue.empty()) {
            const int b = queue.front();
            queue.pop_front();
            for (int target : dfa[representative[b]]) {
                if (target >= 0 && order[block[target]] < 0) {
                    order[block[target]] = numbered++;
                    queue.push_back(block[target]);
                    blockOrder.push_back(block[target]);
                }
            }
        }
        std::vector<std::vector<int>> minimal;
        std::vector<int> minimalAccept;
        // Rewrites the rows in the new numbering. Each block has a number by now, because Subsets
        // creates only states reachable from the first.
        for (int b : blockOrder) {
            std::vector<int> row;
            for (int target : dfa[representative[b]]) {
                row.push_back(target < 0 ? -1 : order[block[target]]);
            }
            minimal.push_back(row);
            minimalAccept.push_back(acceptOf[representative[b]]);
        }
        dfa = minimal;
        acceptOf = minimalAccept;
    }

    // Turns rows over the alphabet into edges labelled with character sets. If a, b and c lead to
    // 1, 2 and 1, the state gets the edges ac to 1 and b to 2.
    bool Emit() {
        std::map<std::u16string, int> charsetIndex;
        for (std::size_t i = 0; i < dfa.size(); ++i) {
            GrammarTables::ScanState state;
            if (acceptOf[i] >= 0) {
                state.accepting = true;
                // From here on the terminal is known by its symbol number, no longer by its
                // position in the definition.
                state.acceptSymbol = std::uint16_t(symbolOfTerminal[acceptOf[i]]);
            }
            // One edge per target, its characters ascending; edges ordered by their first character.
            std::vector<int> targets;
            std::map<int, std::u16string> charsOf;
            for (std::size_t c = 0; c < alphabet.size(); ++c) {
                const int target = dfa[i][c];
                if (target < 0) {
                    continue;
                }
                // Has to be tested before the character is added below, as that creates the entry.
                // targets keeps the order of first appearance, which the map, sorted by number,
                // would lose.
                if (!charsOf.count(target)) {
                    targets.push_back(target);
                }
                charsOf[target].push_back(alphabet[c]);
            }
            for (int target : targets) {
                const std::u16string& chars = charsOf[target];
                if (chars.size() > MAX_TABLE_STRING) {
                    errors += "a character set of the scanner has " + std::to_string(chars.size()) +
                              " characters, more than 511\n";
                    return false;
                }
                // Sets are shared across all states, so equal labels are stored once.
                auto found = charsetIndex.find(chars);
                if (found == charsetIndex.end()) {
                    found = charsetIndex.emplace(chars, int(out.characterSets.size())).first;
                    out.characterSets.push_back(chars);
                }
                // The casts drop high bits when there are too many entries; the count check after
                // the loop turns that case into a failure.
                state.edges.push_back({std::uint16_t(found->second), std::uint16_t(target)});
            }
            out.scanStates.push_back(state);
        }
        if (out.scanStates.size() > MAX_COUNT || out.characterSets.size() > MAX_COUNT) {
            errors += "the scanner has more than 65535 states or character sets\n";
            return false;
        }
        for (const GrammarTables::ScanState& state : out.scanStates) {
            // A state's record is counted as 5 entries plus 3 per edge, and its entry count has 16
            // bits: 21843 edges make 65534 and still fit.
            if (5 + 3 * state.edges.size() > MAX_COUNT) {
                errors += "a scanner state has too many edges for one record\n";
                return false;
            }
        }
        out.initialScanState = 0;
        return true;
    }

    const Definition& def;
    const std::vector<int>& symbolOfTerminal;
    bool caseSensitive;
    GrammarTables& out;
    std::string& errors;
    std::vector<NfaState> nfa;
    // The distinct character sets on NFA edges, folded when case is ignored.
    std::vector<std::u16string> sets;
    std::map<std::u16string, int> setIndex;
    // Ascending; a character's position here is its column in dfa.
    std::vector<char16_t> alphabet;
    std::vector<std::vector<int>> dfa; // state x alphabet position -> state or -1
    std::vector<int> acceptOf;         // terminal definition or -1
    // For each state of Subsets, the state and character it was first reached by; not renumbered
    // by Minimise.
    std::vector<std::pair<int, char16_t>> parent;
};

// ---- The LALR(1) states

using Bits = std::vector<std::uint64_t>;

// Adds one set to another and tells whether it grew, which is what the fixed-point loops run on.
// Both sets must have the same number of words.
bool Merge(Bits& into, const Bits& from) {
    bool grew = false;
    for (std::size_t i = 0; i < into.size(); ++i) {
        const std::uint64_t next = into[i] | from[i];
        grew = grew || next != into[i];
        into[i] = next;
    }
    return grew;
}

// Symbol 70 is bit 6 of word 1.
bool Has(const Bits& bits, int symbol) {
    return (bits[symbol / 64] >> (symbol % 64)) & 1;
}

void Set(Bits& bits, int symbol) {
    // The 1 has to be 64 bits wide, as the shift goes up to 63.
    bits[symbol / 64] |= std::uint64_t(1) << (symbol % 64);
}

// Builds LR(0) states first and then spreads lookaheads over them until nothing changes, which
// gives LALR(1) without splitting states. Terminal sets are bit vectors indexed by symbol number.
// A conflict is reported as an error and never settled by a preference.
class LalrBuilder {
public:
    LalrBuilder(GrammarTables& out, std::string& errors) : t(out), errors(errors) {}

    // The order is fixed: Lookaheads needs the first sets, the kernels and the transitions, and
    // Actions needs the finished lookaheads.
    bool Run() {
        symbolCount = int(t.symbols.size());
        // Rounds up to whole words: 64 symbols need one, 65 need two.
        words = std::size_t(symbolCount + 63) / 64;
        // Works on a copy, so the extra rule added below never shows up in the output.
        rules = t.rules;
        augmented = int(rules.size());
        // A new top rule whose only symbol is the start symbol, so that completing it means the
        // whole input was read. Its head is the first number past the symbols, which is why the
        // tables per symbol get one extra slot.
        rules.push_back({std::uint16_t(symbolCount), {t.startSymbol}});
        rulesOf.assign(symbolCount + 1, {});
        for (std::size_t r = 0; r < rules.size(); ++r) {
            rulesOf[rules[r].head].push_back(int(r));
        }
        Firsts();
        States();
        Lookaheads();
        return Actions();
    }

private:
    using Item = std::pair<int, int>; // rule, dot

    // The first test covers the head of the added rule, which has no entry in the symbol table.
    bool IsNonterminal(int symbol) const { return symbol >= symbolCount || t.symbols[symbol].kind == 0; }

    // Computes which terminals can begin each nonterminal and which nonterminals can be empty,
    // repeating until a pass adds nothing. Terminals get no set of their own; the code handles
    // them directly.
    void Firsts() {
        first.assign(symbolCount + 1, Bits(words));
        nullable.assign(symbolCount + 1, false);
        bool changed = true;
        while (changed) {
            changed = false;
            for (const GrammarTables::Rule& rule : rules) {
                bool allNullable = true;
                // Goes on to the next symbol only while the ones before can be empty. For A made
                // of B and 'x', A receives the first set of B, and x only if B is nullable.
                for (std::uint16_t symbol : rule.symbols) {
                    if (!IsNonterminal(symbol)) {
                        if (!Has(first[rule.head], symbol)) {
                            Set(first[rule.head], symbol);
                            changed = true;
                        }
                        allNullable = false;
                        break;
                    }
                    // Merge stands left of || so that it runs even when changed is already true.
                    changed = Merge(first[rule.head], first[symbol]) || changed;
                    if (!nullable[symbol]) {
                        allNullable = false;
                        break;
                    }
                }
                // An empty rule skips the loop above and so makes its head nullable at once.
                if (allNullable && !nullable[rule.head]) {
                    nullable[rule.head] = true;
                    changed = true;
                }
            }
        }
    }

    // Adds the rules of each nonterminal that stands behind a dot. The list is its own work queue,
    // and added keeps a recursive nonterminal from being expanded again.
    std::vector<Item> Closure0(const std::vector<Item>& kernel) const {
        std::vector<Item> items = kernel;
        std::set<int> added;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto [r, dot] = items[i];
            if (std::size_t(dot) < rules[r].symbols.size()) {
                const int symbol = rules[r].symbols[dot];
                if (IsNonterminal(symbol) && added.insert(symbol).second) {
                    for (int rule : rulesOf[symbol]) {
                        items.push_back({rule, 0});
                    }
                }
            }
        }
        return items;
    }

    // A state is identified by its kernel, the items just after a move, without lookaheads. New
    // kernels are appended and handled by the same loop, and transitions gets one row per state in
    // step with kernels.
    void States() {
        std::map<std::vector<Item>, int> index;
        kernels.push_back({{augmented, 0}});
        index[kernels[0]] = 0;
        for (std::size_t s = 0; s < kernels.size(); ++s) {
            // Ordered by symbol, so state numbers come out the same on each run.
            std::map<int, std::vector<Item>> moves;
            for (const auto& [r, dot] : Closure0(kernels[s])) {
                if (std::size_t(dot) < rules[r].symbols.size()) {
                    moves[rules[r].symbols[dot]].push_back({r, dot + 1});
                }
            }
            std::map<int, int> row;
            for (auto& [symbol, kernel] : moves) {
                // Makes equal kernels compare equal whatever order their items were found in;
                // Lookaheads also searches them by bisection.
                std::sort(kernel.begin(), kernel.end());
                auto found = index.find(kernel);
                if (found == index.end()) {
                    found = index.emplace(kernel, int(kernels.size())).first;
                    kernels.push_back(kernel);
                }
                row[symbol] = found->second;
            }
            transitions.push_back(row);
        }
    }

    // The closure of a state with lookaheads: items in order of discovery with their sets.
    void ClosureLa(std::size_t s, std::vector<Item>& items, std::vector<Bits>& las) const {
        // The kernel comes first, so the leading entries match kernelLa one to one. Working on
        // copies leaves the stored sets untouched until the caller merges.
        items = kernels[s];
        las = kernelLa[s];
        std::map<Item, std::size_t> position;
        for (std::size_t i = 0; i < items.size(); ++i) {
            position[items[i]] = i;
        }
        std::vector<std::size_t> work;
        for (std::size_t i = 0; i < items.size(); ++i) {
            work.push_back(i);
        }
        while (!work.empty()) {
            const std::size_t i = work.back();
            work.pop_back();
            const auto [r, dot] = items[i];
            const auto& rhs = rules[r].symbols;
            if (std::size_t(dot) >= rhs.size() || !IsNonterminal(rhs[dot])) {
                continue;
            }
            // Gathers what may follow the nonterminal behind the dot. With 'x' after it, that is x
            // alone; with nothing after it, or only nullable symbols, the item's own lookaheads
            // count as well.
            Bits follow(words);
            bool restNullable = true;
            for (std::size_t k = dot + 1; k < rhs.size(); ++k) {
                if (!IsNonterminal(rhs[k])) {
                    Set(follow, rhs[k]);
                    restNullable = false;
                    break;
                }
                Merge(follow, first[rhs[k]]);
                if (!nullable[rhs[k]]) {
                    restNullable = false;
                    break;
                }
            }
            if (restNullable) {
                Merge(follow, las[i]);
            }
            for (int rule : rulesOf[rhs[dot]]) {
                const Item item{rule, 0};
                auto found = position.find(item);
                if (found == position.end()) {
                    found = position.emplace(item, items.size()).first;
                    items.push_back(item);
                    las.push_back(Bits(words));
                }
                // An item is queued again only when its set grew. Sets can grow only up to the
                // number of terminals, so this ends even for recursive rules.
                if (Merge(las[found->second], follow)) {
                    work.push_back(found->second);
                }
            }
        }
    }

    // Pushes lookaheads along the transitions into the next states' kernels. Loops between states
    // make one pass insufficient, so passes repeat until no set grows.
    void Lookaheads() {
        kernelLa.resize(kernels.size());
        for (std::size_t s = 0; s < kernels.size(); ++s) {
            kernelLa[s].assign(kernels[s].size(), Bits(words));
        }
        // Symbol 0 is EOF, so the added top rule may only be completed at the end of the input.
        Set(kernelLa[0][0], 0);
        bool changed = true;
        while (changed) {
            changed = false;
            for (std::size_t s = 0; s < kernels.size(); ++s) {
                std::vector<Item> items;
                std::vector<Bits> las;
                ClosureLa(s, items, las);
                for (std::size_t i = 0; i < items.size(); ++i) {
                    const auto [r, dot] = items[i];
                    if (std::size_t(dot) >= rules[r].symbols.size()) {
                        continue;
                    }
                    // States made a transition for each symbol behind a dot in this closure, so
                    // the lookup succeeds.
                    const int target = transitions[s].at(rules[r].symbols[dot]);
                    const auto& kernel = kernels[target];
                    // The advanced item is surely in the target's kernel, and the kernel is
                    // sorted, so the bisection finds its exact place.
                    const std::size_t k =
                        std::lower_bound(kernel.begin(), kernel.end(), Item{r, dot + 1}) - kernel.begin();
                    // las is a copy, which allows a state with a transition to itself to add to
                    // its own kernel sets here.
                    changed = Merge(kernelLa[target][k], las[i]) || changed;
                }
            }
        }
    }

    std::string ItemText(const Item& item) const {
        const auto& rule = rules[item.first];
        std::string text = SymbolText(t, rule.head) + " ::=";
        // Runs one step past the last symbol so that a dot at the end is written too. With the dot
        // at 1, the result looks like <A> ::= 'x' . 'y'.
        for (std::size_t k = 0; k <= rule.symbols.size(); ++k) {
            if (std::size_t(item.second) == k) {
                text += " .";
            }
            if (k < rule.symbols.size()) {
                text += " " + SymbolText(t, rule.symbols[k]);
            }
        }
        return text;
    }

    // Makes the action row of each state: 1 is a shift, 2 a reduction, 3 a move on a nonterminal
    // and 4 acceptance. Conflicts do not stop it, so all of them end up in the messages.
    bool Actions() {
        bool ok = true;
        for (std::size_t s = 0; s < kernels.size(); ++s) {
            std::vector<Item> items;
            std::vector<Bits> las;
            ClosureLa(s, items, las);
            std::map<int, GrammarTables::Action> actions;
            std::map<int, std::vector<std::size_t>> reducers; // terminal -> items that reduce on it
            // Entered before the reductions, so that a shift on the same terminal can be detected
            // below.
            for (const auto& [symbol, target] : transitions[s]) {
                if (symbol < symbolCount) {
                    actions[symbol] = {std::uint16_t(symbol), std::uint16_t(IsNonterminal(symbol) ? 3 : 1),
                                       std::uint16_t(target)};
                }
            }
            for (std::size_t i = 0; i < items.size(); ++i) {
                const auto [r, dot] = items[i];
                if (std::size_t(dot) < rules[r].symbols.size()) {
                    continue;
                }
                for (int a = 0; a < symbolCount; ++a) {
                    if (Has(las[i], a)) {
                        reducers[a].push_back(i);
                    }
                }
            }
            for (const auto& [a, reducing] : reducers) {
                // Reductions are stored once per terminal, so an entry already present can only
                // come from a shift.
                const bool shifts = actions.count(a) > 0;
                if (reducing.size() > 1 || shifts) {
                    ok = false;
                    errors += "LALR conflict in state " + std::to_string(s) + " on " + SymbolText(t, a) +
                              ": " + (shifts ? "shift-reduce" : "reduce-reduce") + "\n";
                    for (const Item& item : kernels[s]) {
                        errors += "    " + ItemText(item) + "\n";
                    }
                    for (std::size_t i : reducing) {
                        // Kernel items were written just above. What this adds is completed items
                        // from the closure, that is, empty rules.
                        if (std::find(kernels[s].begin(), kernels[s].end(), items[i]) == kernels[s].end()) {
                            errors += "    " + ItemText(items[i]) + "\n";
                        }
                    }
                    // The terminal keeps its shift or gets no action; the result is false either
                    // way.
                    continue;
                }
                const int r = items[reducing[0]].first;
                // Completing the added rule is acceptance. Its number lies past the stored rules,
                // so it must not be written as a reduction.
                if (r == augmented) {
                    actions[a] = {std::uint16_t(a), 4, 0};
                } else {
                    actions[a] = {std::uint16_t(a), 2, std::uint16_t(r)};
                }
            }
            std::vector<GrammarTables::Action> row;
            // The map yields the actions in ascending symbol order.
            for (const auto& [symbol, action] : actions) {
                row.push_back(action);
            }
            // A state's record is counted as 3 entries plus 4 per action, so 16383 actions make
            // exactly 65535 and are the most that fit.
            if (3 + 4 * row.size() > MAX_COUNT) {
                errors += "LALR state " + std::to_string(s) + " has too many actions for one record\n";
                ok = false;
            }
            t.lalrStates.push_back(row);
        }
        if (t.lalrStates.size() > MAX_COUNT) {
            errors += "more than 65535 LALR states\n";
            ok = false;
        }
        // States begins with the kernel of the added rule, which makes it state 0.
        t.initialLalrState = 0;
        return ok;
    }

    GrammarTables& t;
    std::string& errors;
    int symbolCount = 0;
    std::size_t words = 0;
    // The grammar's rules with the added one at index augmented.
    std::vector<GrammarTables::Rule> rules;
    int augmented = 0;
    // Rule numbers by head symbol.
    std::vector<std::vector<int>> rulesOf;
    std::vector<Bits> first;
    std::vector<bool> nullable;
    // Sorted items per state, without lookaheads.
    std::vector<std::vector<Item>> kernels;
    std::vector<std::map<int, int>> transitions;
    // Lookahead sets by state and by position in that state's kernel.
    std::vector<std::vector<Bits>> kernelLa;
};

// Exactly 511 characters still pass.
bool CheckString(std::u16string_view text, const char* what, std::string& errors) {
    if (text.size() > MAX_TABLE_STRING) {
        errors += std::string(what) + " is over 511 characters\n";
        return false;
    }
    return true;
}

} // namespace

// Counts shifts, reductions, moves on nonterminals and acceptance alike.
std::size_t CountLalrActions(const GrammarTables& tables) {
    std::size_t count = 0;
    for (const auto& state : tables.lalrStates) {
        count += state.size();
    }
    return count;
}

// Runs the stages in order. On false, outError holds the messages and outTables may be partly
// filled, so its content should not be used.
bool GenerateGrammarTables(std::string_view text, GrammarTables& outTables, std::string& outError) {
    outError.clear();
    outTables = GrammarTables();
    std::vector<MetaToken> tokens;
    // Kept in a variable because the lexer only views it; the tokens hold copies of their texts.
    const std::u16string source = win32::FromUtf8(text);
    if (!MetaLexer(source, outError).Run(tokens)) {
        return false;
    }
    Definition def;
    if (!DefinitionReader(tokens, def, outError).Run()) {
        return false;
    }
    GrammarTables& t = outTables;
    // Reading with [] makes a missing parameter an empty string, but also creates its entry.
    // @CaseSensitive and @Start are therefore looked up without it, so that a missing one can be
    // told apart.
    t.name = def.params[u"Name"];
    t.version = def.params[u"Version"];
    t.author = def.params[u"Author"];
    t.about = def.params[u"About"];
    const std::u16string caseText =
        def.params.count(u"CaseSensitive") ? def.params[u"CaseSensitive"] : u"True";
    if (caseText != u"True" && caseText != u"False") {
        outError += "@CaseSensitive takes 'True' or 'False'\n";
        return false;
    }
    t.caseSensitive = caseText == u"True";
    // Stops at the first text that is too long; the result is carried in ok, so later checks still
    // add their messages.
    bool ok = CheckString(t.name, "@Name", outError) && CheckString(t.version, "@Version", outError) &&
              CheckString(t.author, "@Author", outError) && CheckString(t.about, "@About", outError);

    // Symbols: EOF, the defined terminals, the terminals of quoted texts, then the nonterminals.
    t.symbols.push_back({u"EOF", 3});
    // Runs parallel to def.terminals: both must grow together, here and in the loop for quoted
    // texts.
    std::vector<int> symbolOfTerminal;
    std::map<std::u16string, int> terminalByName;
    std::map<std::u16string, int> terminalByText; // folded literal text -> terminal definition
    for (std::size_t i = 0; i < def.terminals.size(); ++i) {
        terminalByName[def.terminals[i].name] = int(i);
        if (def.terminals[i].literal) {
            // emplace keeps the first of two terminals with the same text; the clash itself is
            // reported when the scanner is built.
            terminalByText.emplace(Fold(def.terminals[i].literalText, t.caseSensitive), int(i));
        }
    }
    auto terminalSymbol = [&](int terminal) { return symbolOfTerminal[terminal]; };
    for (std::size_t i = 0; i < def.terminals.size(); ++i) {
        // The size before the push is the index of the new symbol. EOF is already there, so the
        // first terminal gets 1.
        symbolOfTerminal.push_back(int(t.symbols.size()));
        t.symbols.push_back({def.terminals[i].name, def.terminals[i].kind});
    }
    std::map<std::u16string, int> nonterminal;
    std::vector<std::u16string> nonterminalOrder;
    // Heads are collected in order of first appearance. Their numbers wait, as it is not yet known
    // how many terminals the rules will add.
    for (const RuleDef& rule : def.rules) {
        if (!nonterminal.count(rule.head)) {
            nonterminal[rule.head] = -1;
            nonterminalOrder.push_back(rule.head);
        }
    }
    // Quoted texts in rules become terminals first, so that every terminal precedes the nonterminals.
    for (const RuleDef& rule : def.rules) {
        for (const RuleItem& item : rule.items) {
            if (item.kind != ITEM_TEXT) {
                continue;
            }
            // A quoted text reuses a terminal defined with the same text, or one whose name equals
            // it. With While = 'while' defined, 'while' in a rule means While and adds nothing.
            const std::u16string key = Fold(item.text, t.caseSensitive);
            if (terminalByText.count(key) || terminalByName.count(item.text)) {
                continue;
            }
            TerminalDef terminal;
            terminal.name = item.text;
            terminal.literal = true;
            terminal.literalText = item.text;
            terminal.line = rule.line;
            // The same tree that the reader makes for a quoted text. Sets go in before the
            // concatenation, which stores their indexes.
            Regex concat{RX_CONCAT, {}, {}};
            for (char16_t c : item.text) {
                def.regexes.push_back({RX_SET, std::u16string(1, c), {}});
                concat.children.push_back(int(def.regexes.size() - 1));
            }
            def.regexes.push_back(concat);
            terminal.regex = int(def.regexes.size() - 1);
            // Added to the definition itself, so that ScannerBuilder treats it like a terminal
            // that was written out.
            def.terminals.push_back(terminal);
            const int index = int(def.terminals.size() - 1);
            // Registered at once, so the next use of the same text finds it and adds no second
            // terminal.
            terminalByText[key] = index;
            terminalByName.emplace(item.text, index);
            symbolOfTerminal.push_back(int(t.symbols.size()));
            t.symbols.push_back({item.text, 1});
        }
    }
    for (const std::u16string& name : nonterminalOrder) {
        nonterminal[name] = int(t.symbols.size());
        t.symbols.push_back({name, 0});
    }
    for (const GrammarTables::Symbol& symbol : t.symbols) {
        // The check comes first in the expression, so it runs for each name even after an earlier
        // failure.
        ok = CheckString(symbol.name, ("the name " + Utf8(symbol.name)).c_str(), outError) && ok;
    }
    // Rules.
    for (const RuleDef& rule : def.rules) {
        GrammarTables::Rule out;
        out.head = std::uint16_t(nonterminal[rule.head]);
        for (const RuleItem& item : rule.items) {
            if (item.kind == ITEM_NONTERMINAL) {
                const auto found = nonterminal.find(item.text);
                if (found == nonterminal.end()) {
                    // Leaves the item out and goes on to collect more messages; ok stops the
                    // shortened rule from reaching the builders.
                    outError += "line " + std::to_string(rule.line) + ": the nonterminal <" +
                                Utf8(item.text) + "> has no rule\n";
                    ok = false;
                    continue;
                }
                out.symbols.push_back(std::uint16_t(found->second));
            } else if (item.kind == ITEM_TEXT) {
                const auto byText = terminalByText.find(Fold(item.text, t.caseSensitive));
                // Follows the same order as the loop that added texts. That loop made sure one of
                // the two maps has the text, so at() does not throw.
                const int terminal =
                    byText != terminalByText.end() ? byText->second : terminalByName.at(item.text);
                out.symbols.push_back(std::uint16_t(terminalSymbol(terminal)));
            } else {
                const auto found = terminalByName.find(item.text);
                if (found == terminalByName.end()) {
                    outError += "line " + std::to_string(rule.line) + ": the terminal " + Utf8(item.text) +
                                " is not defined\n";
                    ok = false;
                    continue;
                }
                if (def.terminals[found->second].kind != 1) {
                    outError += "line " + std::to_string(rule.line) + ": " + Utf8(item.text) +
                                " is skipped by the scanner and cannot stand in a rule\n";
                    ok = false;
                    continue;
                }
                out.symbols.push_back(std::uint16_t(terminalSymbol(found->second)));
            }
        }
        // A rule's record is counted as 4 entries plus one per symbol, which allows 65531 symbols.
        if (4 + out.symbols.size() > MAX_COUNT) {
            outError += "line " + std::to_string(rule.line) + ": a rule too long for one record\n";
            ok = false;
        }
        t.rules.push_back(out);
    }
    // Also keeps the number past the last symbol, which LalrBuilder gives its added rule's head,
    // within 16 bits.
    if (t.symbols.size() > MAX_COUNT || t.rules.size() > MAX_COUNT) {
        outError += "more than 65535 symbols or rules\n";
        ok = false;
    }
    const auto startName = def.params.find(u"Start");
    if (startName == def.params.end()) {
        outError += "@Start is missing\n";
        return false;
    }
    const auto start = nonterminal.find(startName->second);
    if (start == nonterminal.end()) {
        outError += "the start symbol <" + Utf8(startName->second) + "> has no rule\n";
        return false;
    }
    t.startSymbol = std::uint16_t(start->second);
    // Errors so far were gathered; past this point rules must be complete and numbers in range, so
    // the builders do not start on a faulty definition.
    if (!ok) {
        return false;
    }
    // Writes character sets and scan states into t and reads the terminals, including those added
    // from rules. If it fails, parser conflicts are not looked for.
    if (!ScannerBuilder(def, symbolOfTerminal, t.caseSensitive, t, outError).Run()) {
        return false;
    }
    return LalrBuilder(t, outError).Run();
}
