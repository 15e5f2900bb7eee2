#pragma once
// The grammar table generator: a grammar written as text in, the compiled tables out. It builds the
// scanner's automaton (Thompson NFA, subset construction, minimisation) and the LALR(1) states
// (LR(0) sets with propagated lookaheads, no precedence).
//
// The text, line by line ("!" starts a comment to the end of the line; statements may run over lines):
//   @Name = 'Karvantis script'      parameters: Name, Version, Author, About,
//   @CaseSensitive = 'False'        CaseSensitive ('True' or 'False') and
//   @Start = <CompilationUnit>      Start (the start nonterminal)
//   {Name} = [abc] + {Set} - [x]    character sets; predefined over bytes 1-255: {Letter}, {Digit},
//                                   {Printable}, {Whitespace}, {All}; in [...] a '\' takes the next
//                                   character as it stands, and \t \n \r \xHH name characters
//   Identifier = {Letter} ({Letter} | {Digit} | '_')*
//                                   terminals: regular expressions over sets and quoted texts with
//                                   | ( ) * + ?; '' in a quoted text is one quote. The names Whitespace,
//                                   CommentStart, CommentEnd and CommentLine make symbols of kinds 2,
//                                   4, 5 and 6
//   <Head> ::= <A> 'text' Name | ... terminals in rules: a name or a quoted text (a quoted text is the
//                                   terminal of that text, made when no terminal has it)
// Where a quoted text and a pattern match the same text, the quoted text wins (keywords over
// identifiers); two patterns on one text are an error.

#include "script/tablegen/GrammarTables.h"

#include <string>
#include <string_view>

// True and the tables, or false and the errors (one a line, with the text's line numbers) in
// `outError`. The same text always gives the same tables.
bool GenerateGrammarTables(std::string_view text, GrammarTables& outTables, std::string& outError);

// The number of actions of all LALR states.
std::size_t CountLalrActions(const GrammarTables& tables);
