/*
 * Turns script text into heap-allocated tokens by walking a table-driven automaton one character
 * at a time. The walk goes on while an edge matches; when a match is accepted, the character that
 * ended it is pushed back and read again from the initial state. The kind of the accepted symbol
 * then decides between a token, nothing and a change of comment mode. Each run first discards the
 * tokens and errors of the run before.
 */
#include "script/Tokenizer.h"

#include "platform/win32/CodePage.h"
#include "script/ScriptOutput.h"

#include <cstring>

Tokenizer::Tokenizer(const ScanStateTable& scanStates, const SymbolTable& symbols,
                     const CharacterSetTable& characterSets, std::uint16_t initialState,
                     std::uint8_t caseSensitive)
    : scanStates(scanStates), symbols(symbols), characterSets(characterSets), initialState(initialState),
      caseSensitive(caseSensitive) {}

Tokenizer::~Tokenizer() {
    ClearTokens();
}

void Tokenizer::ClearTokens() {
    for (ScanToken* token : tokens) {
        delete token;
    }
    tokens.clear();
}

bool Tokenizer::Tokenize(const char16_t* source) {
    ClearTokens();
    // Replaces the earlier list, so a pointer taken from GetErrors before this run dangles from
    // here on.
    errors = std::make_unique<ParseErrorList>();
    std::size_t position = 0;
    std::uint16_t line = 1;
    std::uint16_t column = 1;
    std::uint16_t tokenColumn = 1;
    std::uint16_t state = initialState;
    WString collected;
    bool inBlockComment = false;
    bool inLineComment = false;
    bool atEnd = false;
    while (true) {
        const char16_t c = source[position];
        if (c == 0) {
            // A comment end that the end of the source completes still closes its comment.
            const bool endsComment = scanStates[state].accepting && collected.size() > 0 &&
                                     symbols[scanStates[state].acceptSymbol].kind == SYMBOL_COMMENT_END;
            // The terminator is not in collected yet, so a size above 0 means here what a size
            // above 1 means for taken below.
            if (inBlockComment && !endsComment) {
                errors->AddLexicalError(PARSE_ERROR_LEXICAL, LEXICAL_EOF_IN_COMMENT, nullptr, line,
                                        tokenColumn);
                return false;
            }
            atEnd = true;
        }
        if (c == u'\n') {
            ++line;
            column = 1;
            // Cleared before the scan below, so the newline itself goes through the automaton.
            inLineComment = false;
        }
        // Folding serves matching only: without case sensitivity the sets must hold folded
        // characters, while collected keeps the source's spelling.
        const char16_t m = caseSensitive ? c : win32::FoldCase(c);
        bool pushedBack = false;
        if (!inLineComment) {
            collected.push_back(c);
            bool moved = false;
            // The terminator is never looked up in the sets, so it ends the walk and the pending
            // match is settled in this last pass.
            if (m != 0) {
                for (const ScanEdge& edge : scanStates[state].edges) {
                    if (characterSets[edge.characterSet].find(m) != WString::npos) {
                        state = edge.target;
                        moved = true;
                        break;
                    }
                }
            }
            // Something taken since the automaton last started: collected holds more than c.
            const bool taken = collected.size() > 1;
            if (!moved) {
                auto pushBack = [&] {
                    pushedBack = true;
                    --column;
                    // The newline will be counted again when it is read again, and the token it
                    // ends must get the line before it.
                    if (c == u'\n') {
                        --line;
                    }
                };
                // Only the state where the walk stopped is tested; an accepting state passed
                // earlier is not remembered. If digits form a terminal, "12;" stops at the
                // semicolon with all three characters collected, yields the text "12" and starts
                // again at the semicolon.
                if (scanStates[state].accepting && taken) {
                    pushBack();
                    const std::uint16_t symbol = scanStates[state].acceptSymbol;
                    switch (symbols[symbol].kind) {
                        case SYMBOL_TERMINAL:
                            if (!inBlockComment) {
                                auto* token = new ScanToken();
                                token->name = symbols[symbol].name;
                                token->text = collected.substr(0, collected.size() - 1);
                                token->symbol = symbol;
                                token->line = line;
                                token->column = tokenColumn;
                                token->kind = 1;
                                tokens.push_back(token);
                            }
                            tokenColumn = column;
                            break;
                        case SYMBOL_WHITESPACE:
                            tokenColumn = column;
                            break;
                        case SYMBOL_END:
                            WriteScriptOutput(u"EOF SYMBOL");
                            break;
                        case SYMBOL_COMMENT_START:
                            // A flag, not a depth: a second start changes nothing and the first
                            // accepted end closes the comment.
                            inBlockComment = true;
                            break;
                        case SYMBOL_COMMENT_END:
                            inBlockComment = false;
                            break;
                        case SYMBOL_COMMENT_LINE:
                            inLineComment = true;
                            break;
                        default:
                            break;
                    }
                    state = initialState;
                    collected.clear();
                } else if (inBlockComment && taken) {
                    // A dead end inside a comment: start again from the initial state with c.
                    pushBack();
                    state = initialState;
                    collected.clear();
                } else if (inBlockComment) {
                    // No match was under way, so the state is still the initial one and c is
                    // skipped as comment text.
                    tokenColumn = column;
                    collected.clear();
                } else {
                    // Outside a comment a dead end is an error, whether nothing matched or the
                    // match stopped in a state that does not accept.
                    errors->AddLexicalError(PARSE_ERROR_LEXICAL, LEXICAL_UNKNOWN_TOKEN, nullptr, line,
                                            tokenColumn);
                    return false;
                }
            }
        }
        if (!pushedBack) {
            ++position;
        }
        ++column;
        if (atEnd) {
            break;
        }
    }
    auto* end = new ScanToken();
    end->name = u"EOF";
    end->text = u"EOF";
    end->symbol = 0;
    end->line = line;
    end->column = column;
    end->kind = 0;
    tokens.push_back(end);
    return true;
}

bool Tokenizer::TokenizeText(const char* source) {
    const std::size_t length = std::strlen(source);
    std::u16string wide(length, u'\0');
    for (std::size_t i = 0; i < length; ++i) {
        // Without the unsigned cast, a byte such as 0xE9 could be sign-extended to 0xFFE9 instead
        // of 0x00E9.
        wide[i] = char16_t(static_cast<unsigned char>(source[i]));
    }
    return Tokenize(wide.c_str());
}
