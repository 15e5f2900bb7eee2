// The source rules of D3DXCompileShader that the HLSL front end lacks: effect-file syntax ignored for
// the entry point being compiled, non-static const globals as constants, flat array initialisers.

#include "platform/d3dx9/ShaderCompilerLocal.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace d3dx::detail {

namespace {

// Turns shader text into tokens that hold offsets, then works out edits and faults from them
// without building a syntax tree. PrepareShaderSource runs a Rewriter: its pass over the top-level
// declarations records blanks, insertions, global names and samplers of open kind, and the edits
// are applied to a copy of the text once that pass is over. FindSourceFault runs the same Rewriter
// for its list of globals, drops the rewritten text, and then scans fresh tokens for bad brackets
// and unnamed entry parameters. Edits are kept as offsets into the original text, so nothing may
// change that text while they are collected.
enum class TokenKind {
    Identifier,
    Number,
    Punctuation
};

// A half-open range [begin, end) of character offsets into the string that was tokenized. The
// token holds no text of its own, so it has meaning only together with that same string.
struct Token {
    TokenKind kind;
    std::size_t begin;
    std::size_t end;
};

// The cast matters here and in the other <cctype> calls: a char above 127 may be negative, and
// passing such a value to isalpha is undefined behaviour.
bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Identifiers, numbers and punctuation; comments, strings and preprocessor lines are skipped.
std::vector<Token> Tokenize(const std::string& s) {
    std::vector<Token> out;
    std::size_t i = 0;
    // True until the line yields its first token or string. White space and comments leave it set,
    // so an indented '#' still starts a directive, while a '#' later in the line becomes
    // punctuation.
    bool lineStart = true;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t close = s.find("*/", i + 2);
            // A comment that never closes swallows the rest of the text.
            i = close == std::string::npos ? s.size() : close + 2;
            continue;
        }
        if (c == '#' && lineStart) {
            // To the end of the line, with backslash continuations.
            while (i < s.size() && s[i] != '\n') {
                // Steps over the backslash here and the newline below, so the loop condition does
                // not see that newline and the directive runs on into the next line.
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
                    ++i;
                }
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (c == '"') {
            ++i;
            while (i < s.size() && s[i] != '"' && s[i] != '\n') {
                // An escape takes two characters, so \" does not end the string. This can carry i
                // past the end of the text, which the loop conditions tolerate because they
                // compare with <.
                i += s[i] == '\\' ? 2 : 1;
            }
            ++i;
            continue;
        }
        std::size_t begin = i;
        if (IsIdentifierStart(c)) {
            while (i < s.size() && IsIdentifierChar(s[i])) {
                ++i;
            }
            out.push_back({TokenKind::Identifier, begin, i});
        } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
                   (c == '.' && i + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0)) {
            // A sign belongs to the number only straight after e or E, so 1e-3 is one token while
            // 1-3 is three. The look back at s[i - 1] stays inside the token, because its first
            // character is a digit or a dot.
            while (i < s.size() && (IsIdentifierChar(s[i]) || s[i] == '.' ||
                                    ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E')))) {
                ++i;
            }
            out.push_back({TokenKind::Number, begin, i});
        } else {
            // Punctuation is one character per token, so == arrives as two '=' tokens. The scans
            // below rely on this when they compare with single characters.
            out.push_back({TokenKind::Punctuation, begin, i + 1});
            ++i;
        }
    }
    return out;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Holds one pass over one text. Positions passed between the methods are token indices, while
// blanks_ and inserts_ hold character offsets. Run is meant to be called once per object, since it
// appends to the members and does not clear them.
class Rewriter {
public:
    explicit Rewriter(const std::string& text) : text_(text), tokens_(Tokenize(text)) {}

    std::string Run() {
        std::size_t i = 0;
        while (i < tokens_.size()) {
            i = Declaration(i);
        }
        // Has to follow the loop, which collects the untyped samplers, and come before the edits
        // are applied, because it adds blanks and insertions of its own.
        TypeUntypedSamplers();
        std::string out = text_;
        // Blanks go first because they keep the length of the text, so the offsets in inserts_
        // still hold afterwards. Newlines survive, which keeps the line numbers of later messages
        // right.
        for (const auto& [begin, end] : blanks_) {
            for (std::size_t k = begin; k < end && k < out.size(); ++k) {
                if (out[k] != '\n') {
                    out[k] = ' ';
                }
            }
        }
        // Goes from the highest offset to the lowest, so an insertion does not shift the places
        // still to be filled. The sorted order of the map makes this work.
        for (auto it = inserts_.rbegin(); it != inserts_.rend(); ++it) {
            out.insert(it->first, it->second);
        }
        return out;
    }

private:
    std::string Text(std::size_t i) const {
        return text_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
    }
    bool Is(std::size_t i, const char* punctuation) const {
        return i < tokens_.size() && tokens_[i].kind == TokenKind::Punctuation && Text(i) == punctuation;
    }
    void Blank(std::size_t first, std::size_t last) { // tokens [first, last]
        blanks_.emplace_back(tokens_[first].begin, tokens_[last].end);
    }

    bool IsQualifier(std::size_t i) const {
        static const char* const QUALIFIERS[] = {"uniform", "static",       "extern",     "shared",
                                                 "const",   "volatile",     "precise",    "row_major",
                                                 "inline",  "column_major", "groupshared"};
        return tokens_[i].kind == TokenKind::Identifier &&
               std::find_if(std::begin(QUALIFIERS), std::end(QUALIFIERS),
                            [&](const char* q) { return Text(i) == q; }) != std::end(QUALIFIERS);
    }

    // The token after the brace group that opens at `open`; the end when it does not close.
    std::size_t SkipGroup(std::size_t open) const {
        // Counts nested braces, so the inner pair of { { } } does not end the group. An `open` at
        // or past the end yields tokens_.size(), which lets callers pass the result of a failed
        // search.
        int depth = 0;
        for (std::size_t i = open; i < tokens_.size(); ++i) {
            if (Is(i, "{")) {
                ++depth;
            } else if (Is(i, "}") && --depth == 0) {
                return i + 1;
            }
        }
        return tokens_.size();
    }

    // One top-level declaration starting at token i; returns the token after it.
    std::size_t Declaration(std::size_t i) {
        std::size_t start = i;
        // The value tokens_.size() stands for "no const seen"; it is tested again before the
        // qualifier is blanked.
        std::size_t constToken = tokens_.size();
        bool isStatic = false;
        while (i < tokens_.size() && tokens_[i].kind == TokenKind::Identifier && IsQualifier(i)) {
            if (Text(i) == "const") {
                constToken = i;
            }
            isStatic = isStatic || Text(i) == "static";
            ++i;
        }
        if (i >= tokens_.size()) {
            return i;
        }
        std::string type = tokens_[i].kind == TokenKind::Identifier ? Lower(Text(i)) : "";
        if (type == "technique" || type == "technique9" || type == "technique10" || type == "technique11") {
            std::size_t open = i;
            // Steps over the technique's name and any annotation before the body. If no brace is
            // found, the rest of the text is blanked.
            while (open < tokens_.size() && !Is(open, "{")) {
                ++open;
            }
            std::size_t next = SkipGroup(open);
            if (Is(next, ";")) {
                ++next;
            }
            Blank(start, std::min(next, tokens_.size()) - 1);
            return next;
        }
        // Find the end: ';' outside brackets, or a body that is not an initialiser.
        bool objectType = type == "texture" || type == "texture1d" || type == "texture2d" ||
                          type == "texture3d" || type == "texturecube" || type == "vertexshader" ||
                          type == "pixelshader";
        // Texture2D and the like of the later syntax are the front end's own.
        if (objectType && type != "texture" && type != "vertexshader" && type != "pixelshader" &&
            text_[tokens_[i].begin] != 't') {
            objectType = false;
        }
        int paren = 0;
        // Depth of < >, which enclose annotations and template arguments. While it is above zero,
        // the ';' and '=' of `texture t < string n = "x"; >;` neither end the declaration nor
        // start an initialiser. Inside an initialiser '<' is a comparison and is not counted.
        int angle = 0;
        bool initialiser = false;
        std::vector<std::size_t> initialisers; // '=' tokens of the declaration
        std::size_t j = i;
        for (; j < tokens_.size(); ++j) {
            if (Is(j, "(") || Is(j, "[")) {
                ++paren;
            } else if (Is(j, ")") || Is(j, "]")) {
                --paren;
            } else if (paren == 0 && !initialiser && Is(j, "<")) {
                ++angle;
            } else if (paren == 0 && !initialiser && Is(j, ">")) {
                --angle;
            } else if (paren == 0 && angle <= 0 && Is(j, "=")) {
                initialiser = true;
                initialisers.push_back(j);
            } else if (paren == 0 && angle <= 0 && Is(j, ",")) {
                // The next declarator starts without an initialiser, so its own annotation or '='
                // is recognised again.
                initialiser = false;
            } else if (Is(j, "{")) {
                if (!initialiser && paren == 0 && angle <= 0) {
                    // A function, structure or buffer body. Before a function's name the front end
                    // may have declared variables of garbage.
                    std::size_t next = SkipGroup(j);
                    if (j > i && type != "struct" && type != "cbuffer" && type != "tbuffer") {
                        NameGlobals(i, j - 1);
                        LocalFlatLists(j, next);
                    }
                    if (type == "struct" && next < tokens_.size() &&
                        tokens_[next].kind == TokenKind::Identifier) {
                        // In `struct S { ... } a, b;` the next declaration starts at `a`, which
                        // then stands in the place of a type and would not be counted as a name.
                        // It is recorded here, and NameGlobals finds `b` after the comma.
                        globals_.push_back(Text(next)); // struct S { ... } name;
                    }
                    return next > start ? next : start + 1;
                }
                // Jumps to the closing brace of an initialiser, so the commas and semicolons
                // inside, as in a sampler_state block, do not split or end the declaration.
                j = SkipGroup(j) - 1;
            } else if (paren == 0 && angle <= 0 && (Is(j, ";") || Is(j, "}"))) {
                break;
            }
        }
        // Without a closing ';' the scan leaves j one past the last token; the clamp keeps the
        // index valid for the calls below.
        std::size_t last = std::min(j, tokens_.size() - 1);
        // Comes before the object declarations are blanked, so a texture declared twice is still
        // found as a redefinition.
        NameGlobals(i, last);
        if (Text(i) == "sampler" || Text(i) == "SamplerState") {
            untypedSamplers_.emplace_back(i, last);
        }
        if (objectType) {
            Blank(start, last);
            return j + 1;
        }
        // A static global keeps its const, since its value comes from the shader itself and not
        // from the application.
        if (constToken < tokens_.size() && !isStatic) {
            Blank(constToken, constToken);
        }
        for (std::size_t eq : initialisers) {
            if (eq + 1 < tokens_.size() && tokens_[eq + 1].kind == TokenKind::Identifier &&
                Lower(Text(eq + 1)) == "sampler_state") {
                std::size_t open = eq + 2;
                if (Is(open, "{")) {
                    // Blanks from the '=' through the closing brace, so `sampler s = sampler_state
                    // { ... };` keeps `sampler s` and the ';' and remains a declaration.
                    Blank(eq, SkipGroup(open) - 1);
                }
            } else if (Is(eq + 1, "{")) {
                GroupFlatList(start, i, eq);
            }
        }
        return j + 1;
    }

    // The variables a declaration of tokens [typeToken, last] declares: every identifier outside brackets,
    // annotations and initialisers but semantics, qualifiers and function names (the front end takes a
    // name after a prototype's parameters as a variable). Typedefs declare none.
    void NameGlobals(std::size_t typeToken, std::size_t last) {
        if (Text(typeToken) == "typedef") {
            return;
        }
        bool initialiser = false;
        int depth = 0;
        for (std::size_t k = typeToken + 1; k <= last; ++k) {
            if (Is(k, "(") || Is(k, "[") || Is(k, "{") || (!initialiser && Is(k, "<"))) {
                ++depth;
            } else if (Is(k, ")") || Is(k, "]") || Is(k, "}") || (!initialiser && Is(k, ">"))) {
                --depth;
            } else if (depth == 0 && Is(k, ",")) {
                initialiser = false;
            } else if (depth == 0 && Is(k, "=")) {
                initialiser = true;
            } else if (depth == 0 && !initialiser && tokens_[k].kind == TokenKind::Identifier &&
                       !Is(k - 1, ":") && !Is(k + 1, "(") && !IsQualifier(k)) {
                globals_.push_back(Text(k));
            }
        }
    }

    // The flat lists of the local arrays declared in the function body of tokens [open, end).
    void LocalFlatLists(std::size_t open, std::size_t end) {
        for (std::size_t k = open + 1; k + 1 < end; ++k) {
            // A declaration: a type name followed by a name; GroupFlatList takes only vector and
            // matrix types.
            if (tokens_[k].kind != TokenKind::Identifier || tokens_[k + 1].kind != TokenKind::Identifier) {
                continue;
            }
            int depth = 0;
            // A negative depth means that the bracket or block around the pair has closed, so the
            // scan stops there and does not run into the code that follows.
            for (std::size_t m = k + 1; m < end && depth >= 0; ++m) {
                if (Is(m, "(") || Is(m, "[") || Is(m, "{")) {
                    ++depth;
                } else if (Is(m, ")") || Is(m, "]") || Is(m, "}")) {
                    --depth;
                } else if (depth == 0 && Is(m, ";")) {
                    break;
                } else if (depth == 0 && Is(m, "=") && Is(m + 1, "{")) {
                    GroupFlatList(k, k, m);
                }
            }
        }
    }

    // `float2 o[4] = { -0.5, -0.5, ... }`: the scalars of a vector or matrix array grouped per element.
    void GroupFlatList(std::size_t declarationStart, std::size_t typeToken, std::size_t eq) {
        std::string type = Text(typeToken);
        std::size_t digits = type.find_first_of("0123456789");
        static const char* const SCALARS[] = {"float", "half", "int", "uint", "bool", "double"};
        if (digits == std::string::npos ||
            std::find(std::begin(SCALARS), std::end(SCALARS), type.substr(0, digits)) == std::end(SCALARS)) {
            return;
        }
        std::string shape = type.substr(digits);
        // Scalars per array element: float3 gives 3 and float4x3 gives 12. It stays 0 for any
        // other shape, and a single component needs no grouping, so both leave below.
        std::size_t components = 0;
        if (shape.size() == 1 && shape[0] >= '1' && shape[0] <= '4') {
            components = std::size_t(shape[0] - '0');
        } else if (shape.size() == 3 && shape[1] == 'x' && shape[0] >= '1' && shape[0] <= '4' &&
                   shape[2] >= '1' && shape[2] <= '4') {
            components = std::size_t(shape[0] - '0') * std::size_t(shape[2] - '0');
        }
        if (components < 2) {
            return;
        }
        // The declarator: the array size, when it is a number.
        std::size_t arraySize = 0;
        bool array = false;
        // Walks back from the '=' and stops at a comma, so in `float2 a[2], b = {...}` the
        // brackets of `a` do not make `b` an array. A size that is not a plain number, as in o[]
        // or o[N], leaves arraySize at 0.
        for (std::size_t k = eq; k > declarationStart && k > typeToken; --k) {
            if (Is(k, ",")) {
                break;
            }
            if (Is(k, "[")) {
                array = true;
                if (k + 2 < eq && tokens_[k + 1].kind == TokenKind::Number && Is(k + 2, "]")) {
                    arraySize = std::strtoul(Text(k + 1).c_str(), nullptr, 0);
                }
            }
        }
        if (!array) {
            return;
        }
        std::size_t open = eq + 1;
        std::size_t close = SkipGroup(open) - 1;
        if (close >= tokens_.size() || !Is(close, "}")) {
            return;
        }
        // Token index at which each list entry starts. Commas inside parentheses do not split, so
        // float2(0, 1) is one entry.
        std::vector<std::size_t> starts{open + 1};
        bool literal = true;
        int paren = 0;
        for (std::size_t k = open + 1; k < close; ++k) {
            if (Is(k, "{")) {
                return; // already grouped
            }
            if (Is(k, "(")) {
                ++paren;
            } else if (Is(k, ")")) {
                --paren;
            } else if (paren == 0 && Is(k, ",")) {
                starts.push_back(k + 1);
            } else if (tokens_[k].kind == TokenKind::Identifier) {
                // A name may stand for a whole vector or for a constructor call, so the number of
                // entries no longer tells the number of scalars.
                literal = false;
            }
        }
        if (starts.back() == close) {
            // An empty list also ends up here: its one start is the closing brace, so count
            // becomes 0 and the list is left alone.
            starts.pop_back(); // a trailing comma
        }
        std::size_t count = starts.size();
        // With a known size the count must match exactly: `float2 o[2] = {a, b}` has 2 entries and
        // not 4, so a and b are taken as vectors already. Without one, only a list free of names
        // whose length divides evenly is grouped.
        bool grouped = arraySize != 0 ? count == arraySize * components : literal && count % components == 0;
        if (!grouped || count == 0) {
            return;
        }
        for (std::size_t e = 0; e < count; e += components) {
            inserts_[tokens_[starts[e]].begin] += "{";
            // The token before the next group's first entry is the comma between the two groups;
            // the last group ends at the list's closing brace.
            std::size_t after = e + components < count ? starts[e + components] - 1 : close;
            // Before the comma (or brace) that ends the group.
            std::size_t at = tokens_[after].begin;
            inserts_[at] = "}" + inserts_[at];
        }
    }

    // A sampler declared without its kind (`sampler`, `SamplerState`) takes the kind of the tex1D,
    // tex2D, tex3D or texCUBE calls that read it, as the platform's compiler gives it.
    void TypeUntypedSamplers() {
        if (untypedSamplers_.empty()) {
            return;
        }
        static const std::pair<const char*, const char*> KINDS[] = {{"tex1D", "sampler1D"},
                                                                    {"tex2D", "sampler2D"},
                                                                    {"tex3D", "sampler3D"},
                                                                    {"texCUBE", "samplerCUBE"}};
        std::map<std::string, const char*> kinds;
        for (std::size_t k = 0; k + 2 < tokens_.size(); ++k) {
            if (tokens_[k].kind != TokenKind::Identifier || !Is(k + 1, "(") ||
                tokens_[k + 2].kind != TokenKind::Identifier) {
                continue;
            }
            std::string call = Text(k);
            for (const auto& [prefix, kind] : KINDS) {
                // Matching by prefix takes in variants such as tex2Dlod and tex2Dproj.
                if (call.rfind(prefix, 0) == 0) {
                    // emplace keeps an existing entry, so the first call that reads a name settles
                    // its kind.
                    kinds.emplace(Text(k + 2), kind);
                }
            }
        }
        for (const auto& [typeToken, last] : untypedSamplers_) {
            // The names declared: the first identifier and each after a comma.
            const char* kind = nullptr;
            bool nameNext = true;
            int depth = 0;
            for (std::size_t k = typeToken + 1; k <= last && k < tokens_.size(); ++k) {
                if (Is(k, "(") || Is(k, "[") || Is(k, "{")) {
                    ++depth;
                } else if (Is(k, ")") || Is(k, "]") || Is(k, "}")) {
                    --depth;
                } else if (depth == 0 && Is(k, ",")) {
                    nameNext = true;
                } else if (nameNext && tokens_[k].kind == TokenKind::Identifier) {
                    auto it = kinds.find(Text(k));
                    if (it != kinds.end()) {
                        // One type word serves all names of the declaration, so they have to
                        // agree. Names without a call have no say, and a conflict gives "", which
                        // equals no entry of KINDS and therefore sticks. Comparing pointers is
                        // enough because each kind comes from one entry of that table.
                        kind = kind == nullptr || kind == it->second ? it->second : "";
                    }
                    nameNext = false;
                }
            }
            if (kind != nullptr && *kind != '\0') {
                // The insertion shares its offset with the blanked word, so `sampler s` becomes
                // `sampler2D`, the spaces left by the old word, and then `s`.
                Blank(typeToken, typeToken);
                inserts_[tokens_[typeToken].begin] += kind;
            }
        }
    }

public:
    // Filled by Run and empty before it. A name declared twice appears twice, which is what
    // FindSourceFault looks for.
    std::vector<std::string> globals_; // global variables in the order declared

private:
    // A reference, not a copy: the string given to the constructor must outlive the object.
    const std::string& text_;
    std::vector<Token> tokens_;
    std::vector<std::pair<std::size_t, std::size_t>> untypedSamplers_; // type token, last token
    std::vector<std::pair<std::size_t, std::size_t>> blanks_;
    std::map<std::size_t, std::string> inserts_;
};

} // namespace

std::string PrepareShaderSource(const std::string& text) {
    return Rewriter(text).Run();
}

namespace {

// The first '[' whose contents are not one expression closed by ']': closed by nothing, or by ')' ';'
// '{' '}' first, or with two operands side by side. An error message; empty when there is none.
std::string FindBadBracket(const std::string& text) {
    std::vector<Token> tokens = Tokenize(text);
    struct Group {
        char open;
        bool operand; // the last token directly inside was an identifier or a number
    };
    std::vector<Group> groups;
    // Counts the '[' entries in groups. Above zero means the token lies inside some '[', even
    // through nested parentheses, and that groups is not empty, which makes the back() calls below
    // valid.
    std::size_t openBrackets = 0;
    for (const Token& token : tokens) {
        const char c = text[token.begin];
        const bool bracketed = openBrackets != 0;
        if (token.kind != TokenKind::Punctuation) {
            // Two operands with no operator between them: `a[1 2]` stops at 2. Outside square
            // brackets the same sequence is normal, as in `float4 x`.
            if (bracketed && groups.back().operand) {
                return "syntax error: unexpected '" + text.substr(token.begin, token.end - token.begin) +
                       "' within '[ ]'";
            }
            if (!groups.empty()) {
                groups.back().operand = true;
            }
            continue;
        }
        if (c == '[' || c == '(') {
            openBrackets += c == '[' ? 1 : 0;
            groups.push_back({c, false});
            continue;
        }
        // A ')' is a fault only when '[' is the innermost open group, as in f(a[1). In a[(i)] it
        // closes its own parenthesis.
        if (bracketed && (c == ';' || c == '{' || c == '}' || (c == ')' && groups.back().open == '['))) {
            return std::string("syntax error: unexpected '") + c + "' within '[ ]'";
        }
        if (!groups.empty() &&
            ((c == ']' && groups.back().open == '[') || (c == ')' && groups.back().open == '('))) {
            openBrackets -= c == ']' ? 1 : 0;
            groups.pop_back();
        }
        if (!groups.empty()) {
            // Runs for operators and also after a group has closed. A closed group thus does not
            // count as an operand, which lets a cast such as a[(int)i] pass.
            groups.back().operand = false;
        }
    }
    return openBrackets != 0 ? "syntax error: '[' without ']'" : std::string();
}

// The first parameter of the entry point, at global scope, that has no name; an error message, or empty.
std::string FindUnnamedEntryParameter(const std::string& text, const std::string& entryPoint) {
    static const char* const QUALIFIERS[] = {
        "in",     "out",      "inout",           "uniform",       "const",
        "linear", "centroid", "nointerpolation", "noperspective", "sample"};
    std::vector<Token> tokens = Tokenize(text);
    auto is = [&](std::size_t k, char c) {
        return k < tokens.size() && tokens[k].kind == TokenKind::Punctuation && text[tokens[k].begin] == c;
    };
    auto word = [&](std::size_t k) { return text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin); };
    int braces = 0;
    for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
        // Tracks brace depth so that a call or member of the same name inside a body is not taken
        // for the entry point. The search goes on after a match, so a prototype and its definition
        // are both checked.
        braces += is(k, '{') ? 1 : is(k, '}') ? -1 : 0;
        if (braces != 0 || tokens[k].kind != TokenKind::Identifier || !is(k + 1, '(') ||
            word(k) != entryPoint) {
            continue;
        }
        int depth = 0;
        // Identifiers of the current parameter besides qualifiers: the type and the name make two.
        // `in float4 p : POSITION` counts float4 and p, while `float4 : POSITION` counts one and
        // is reported. `words` counts all tokens, to tell an empty list from an empty parameter.
        std::size_t names = 0;
        std::size_t words = 0;
        bool typed = false; // past the name: a semantic or a default value
        std::size_t parameters = 0;
        for (std::size_t m = k + 2; m < tokens.size(); ++m) {
            bool end = depth == 0 && is(m, ')');
            if (end || (depth == 0 && is(m, ','))) {
                // False just for `()`, which has no parameters. After a comma an empty slot does
                // count, so `(float4 a, )` reports parameter 2.
                if (words != 0 || !end || parameters != 0) {
                    ++parameters;
                    // `(void)` is the one list where a lone type is accepted.
                    if (names < 2 && !(end && parameters == 1 && names == 1 && word(m - 1) == "void")) {
                        return "the entry point's parameter " + std::to_string(parameters) + " has no name";
                    }
                }
                if (end) {
                    break;
                }
                names = words = 0;
                typed = false;
                continue;
            }
            ++words;
            // Array sizes and template arguments are nested, so the comma in `vector<float, 4> v`
            // does not end the parameter and `float` is not counted as a name.
            if (is(m, '(') || is(m, '[') || is(m, '<')) {
                ++depth;
            } else if (is(m, ')') || is(m, ']') || is(m, '>')) {
                --depth;
            } else if (depth == 0 && (is(m, ':') || is(m, '='))) {
                typed = true;
            } else if (depth == 0 && !typed && tokens[m].kind == TokenKind::Identifier &&
                       std::find(std::begin(QUALIFIERS), std::end(QUALIFIERS), word(m)) ==
                           std::end(QUALIFIERS)) {
                ++names;
            }
        }
    }
    return std::string();
}

} // namespace

std::string FindSourceFault(const std::string& text, const std::string& entryPoint) {
    Rewriter rewriter(text);
    // Called for its effect on globals_; the returned text is not used.
    rewriter.Run();
    std::set<std::string> seen;
    for (const std::string& name : rewriter.globals_) {
        if (!seen.insert(name).second) {
            return "redefinition of '" + name + "'";
        }
    }
    // The checks run in a fixed order and the first fault wins: redefinitions, then brackets, then
    // entry parameters. The last two read the original text, not the rewritten one.
    std::string bracket = FindBadBracket(text);
    return bracket.empty() ? FindUnnamedEntryParameter(text, entryPoint) : bracket;
}

} // namespace d3dx::detail
