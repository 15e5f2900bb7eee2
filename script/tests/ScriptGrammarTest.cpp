// The script language's grammar (data/builder/Script.grm) through the whole front end: sentences
// derived from it at random parse into their own derivation trees, and one-token mutations are
// accepted exactly when an Earley recognizer accepts them.

#include "platform/win32/CodePage.h"
#include "script/LalrParser.h"
#include "script/Tokenizer.h"
#include "script/tests/TestGrammar.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <set>

namespace {

// Reads the file in binary mode so that the bytes reach the generator unchanged. KX_SOURCE_DIR
// must be defined by the build. A file that cannot be opened gives an empty string, which the
// first test checks for.
std::string GrammarText() {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/data/builder/Script.grm", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ScriptGrammarTest, GeneratesWithoutConflictAndTheSameBytesTwice) {
    const std::string text = GrammarText();
    ASSERT_FALSE(text.empty());
    GrammarTables first, second;
    std::string error;
    ASSERT_TRUE(GenerateGrammarTables(text, first, error)) << error;
    ASSERT_TRUE(GenerateGrammarTables(text, second, error)) << error;
    // The written bytes are compared, so an order of states or symbols that varied between two
    // runs would show up here.
    EXPECT_EQ(WriteGrammarTables(first), WriteGrammarTables(second));
    // Spell relies on this when it writes keywords in mixed case.
    EXPECT_FALSE(first.caseSensitive);
    std::set<std::u16string> nonterminals, terminals;
    // Kind 0 marks a nonterminal; symbols of the other kinds all land in the terminal set.
    for (const GrammarTables::Symbol& symbol : first.symbols) {
        (symbol.kind == 0 ? nonterminals : terminals).insert(symbol.name);
    }
    for (const char16_t* name : {u"CompilationUnit",
                                 u"ClassDeclaration",
                                 u"ClassBody",
                                 u"FieldDeclaration",
                                 u"MethodDeclaration",
                                 u"Modifier",
                                 u"SimpleName",
                                 u"FloatingPointType",
                                 u"IntegralType",
                                 u"VariableDeclaratorId",
                                 u"VariableDeclarator",
                                 u"MethodHeader",
                                 u"MethodDeclarator",
                                 u"FormalParameter",
                                 u"Block",
                                 u"LocalVariableDeclarationStatement",
                                 u"LocalVariableDeclaration",
                                 u"ExpressionStatement",
                                 u"IfThenStatement",
                                 u"WhileStatement",
                                 u"ForStatement",
                                 u"ReturnStatement",
                                 u"BreakStatement",
                                 u"ContinueStatement",
                                 u"Assignment",
                                 u"PreIncrementExpression",
                                 u"PostIncrementExpression",
                                 u"PreDecrementExpression",
                                 u"PostDecrementExpression",
                                 u"MethodInvocation",
                                 u"ArgumentList",
                                 u"ConditionalOrExpression",
                                 u"ConditionalAndExpression",
                                 u"EqualityExpression",
                                 u"RelationalExpression",
                                 u"AdditiveExpression",
                                 u"MultiplicativeExpression",
                                 u"PrimaryNoNewArray",
                                 u"DecimalIntegerLiteral",
                                 u"FloatPointLiteral"}) {
        // Only presence is checked: a name missing from the grammar fails, while additional
        // nonterminals pass.
        EXPECT_TRUE(nonterminals.count(name)) << win32::ToUtf8(name);
    }
    for (const char16_t* name :
         {u"Identifier", u"StartWithNoZeroDecimalIntegerLiteral", u"FloatingPointLiteral", u"shared"}) {
        EXPECT_TRUE(terminals.count(name)) << win32::ToUtf8(name);
    }
    EXPECT_EQ(first.symbols[first.startSymbol].name, u"CompilationUnit");
    std::printf("Script.grm: %zu rules, %zu LALR states, %zu actions, %zu scanner states\n",
                first.rules.size(), first.lalrStates.size(), CountLalrActions(first),
                first.scanStates.size());
}

// A derivation: the rule of each inner node, or the terminal of a leaf.
struct Derived {
    // Stays -1 for a terminal. An empty rule also has no children, so this field and not the child
    // count tells a leaf from an inner node.
    int rule = -1;
    std::uint16_t symbol = 0;
    std::vector<Derived> children;
};

// An independent model of the grammar that uses only its symbols and rules, not the parser's
// tables. Derive makes random sentences together with their trees, and Recognize decides whether a
// terminal sequence belongs to the language. It keeps a reference to the grammar, which must
// outlive it.
class Reference {
public:
    explicit Reference(const Grammar& g) : g(g) {
        // Indexed by symbol number: the rules that have this symbol as their head. The entries of
        // terminals stay empty.
        rulesOf.resize(g.symbols.size());
        for (std::size_t r = 0; r < g.rules.size(); ++r) {
            rulesOf[g.rules[r].head].push_back(int(r));
        }
        // The least derivation height of each nonterminal and rule, for the depth bound.
        height.assign(g.symbols.size(), INT32_MAX);
        ruleHeight.assign(g.rules.size(), INT32_MAX);
        for (std::size_t s = 0; s < g.symbols.size(); ++s) {
            if (g.symbols[s].kind != SYMBOL_NONTERMINAL) {
                height[s] = 0;
            }
        }
        // Repeats until no height falls any more, since a rule can depend on heads that come
        // later. For example, a rule of terminals only has height 1, and a rule whose one symbol
        // is such a head has height 2.
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t r = 0; r < g.rules.size(); ++r) {
                int h = 0;
                for (std::uint16_t s : g.rules[r].symbols) {
                    // A symbol of unknown height makes the whole rule unknown for this round. The
                    // test also avoids adding 1 to INT32_MAX, which would overflow.
                    h = std::max(h, height[s] == INT32_MAX ? INT32_MAX : height[s] + 1);
                }
                // An empty rule has no symbols to raise h, so it is lifted to 1 and stays above
                // the 0 of terminals.
                ruleHeight[r] = std::max(h, 1);
                if (ruleHeight[r] < height[g.rules[r].head]) {
                    height[g.rules[r].head] = ruleHeight[r];
                    changed = true;
                }
            }
        }
        nullable.assign(g.symbols.size(), false);
        // The same kind of fixed point for the nonterminals that can derive nothing. An empty rule
        // passes at once because all starts as true; other heads follow when each symbol of one of
        // their rules is nullable.
        for (bool changed = true; changed;) {
            changed = false;
            for (const RuleEntry& rule : g.rules) {
                bool all = true;
                for (std::uint16_t s : rule.symbols) {
                    all = all && nullable[s];
                }
                if (all && !nullable[rule.head]) {
                    nullable[rule.head] = true;
                    changed = true;
                }
            }
        }
    }

    // Expands a symbol depth first and appends the leaves to out from left to right, so out is the
    // sentence of the returned tree.
    Derived Derive(std::uint16_t symbol, int depth, std::mt19937& random,
                   std::vector<std::uint16_t>& out) const {
        Derived node;
        node.symbol = symbol;
        if (g.symbols[symbol].kind != SYMBOL_NONTERMINAL) {
            out.push_back(symbol);
            return node;
        }
        const std::vector<int>& choices = rulesOf[symbol];
        // Needs at least one rule for each nonterminal it reaches, since the remainder by zero is
        // undefined.
        int rule = choices[random() % choices.size()];
        if (depth > 9) {
            // Past the bound: the shortest way down.
            for (int r : choices) {
                // From depth 10 on, the rule with the least height wins. Its symbols all have a
                // smaller height than the rule itself, so each further step goes strictly down and
                // the recursion ends.
                if (ruleHeight[r] < ruleHeight[rule]) {
                    rule = r;
                }
            }
        }
        node.rule = rule;
        for (std::uint16_t s : g.rules[rule].symbols) {
            node.children.push_back(Derive(s, depth + 1, random, out));
        }
        return node;
    }

    // Earley recognition of a terminal sequence from the start symbol.
    bool Recognize(const std::vector<std::uint16_t>& input) const {
        // An item in set k says that the first dot symbols of the rule match the input from origin
        // up to k.
        struct Item {
            int rule; // -1: the start item S' ::= . Start
            int dot;
            int origin;
            bool operator<(const Item& o) const {
                return std::tie(rule, dot, origin) < std::tie(o.rule, o.dot, o.origin);
            }
        };
        auto length = [&](const Item& item) {
            return item.rule < 0 ? 1 : int(g.rules[item.rule].symbols.size());
        };
        // May be asked only while dot is below the length; callers test that first.
        auto next = [&](const Item& item) {
            return item.rule < 0 ? g.startSymbol : g.rules[item.rule].symbols[item.dot];
        };
        // Set k holds the items reached after k tokens. The vector is the work list in order of
        // arrival, and seen keeps an item from entering twice, without which left-recursive rules
        // would add items for ever.
        std::vector<std::vector<Item>> sets(input.size() + 1);
        std::vector<std::set<Item>> seen(input.size() + 1);
        auto add = [&](std::size_t k, Item item) {
            if (seen[k].insert(item).second) {
                sets[k].push_back(item);
            }
        };
        add(0, {-1, 0, 0});
        for (std::size_t k = 0; k <= input.size(); ++k) {
            for (std::size_t i = 0; i < sets[k].size(); ++i) {
                // A copy, because add may grow this same vector and leave a reference dangling.
                // The loop reads the size again on each pass for the same reason, so items added
                // to set k are still processed.
                const Item item = sets[k][i];
                if (item.dot < length(item)) {
                    const std::uint16_t symbol = next(item);
                    if (g.symbols[symbol].kind == SYMBOL_NONTERMINAL) {
                        for (int r : rulesOf[symbol]) {
                            add(k, {r, 0, int(k)});
                        }
                        // Steps over a nullable symbol at once. A finished empty rule has origin k
                        // and advances only the items already waiting in the set; one that arrived
                        // later would be missed, since the finished item is not processed again.
                        if (nullable[symbol]) {
                            add(k, {item.rule, item.dot + 1, item.origin});
                        }
                    } else if (k < input.size() && input[k] == symbol) {
                        // The terminal matches the next token, so the item moves on into the
                        // following set.
                        add(k + 1, {item.rule, item.dot + 1, item.origin});
                    }
                } else if (item.rule >= 0) {
                    // The rule is complete, so each item that was waiting for its head where it
                    // began can advance. The start item is excluded because it has no rule to take
                    // a head from.
                    const std::uint16_t head = g.rules[item.rule].head;
                    // Origin can equal k for an empty match, so this set may grow during the loop;
                    // hence the index and the copy.
                    for (std::size_t j = 0; j < sets[item.origin].size(); ++j) {
                        const Item waiting = sets[item.origin][j];
                        if (waiting.dot < length(waiting) && next(waiting) == head) {
                            add(k, {waiting.rule, waiting.dot + 1, waiting.origin});
                        }
                    }
                }
            }
        }
        // The input is accepted when the start item, begun at 0, has passed the start symbol after
        // the last token.
        return seen[input.size()].count({-1, 1, 0}) > 0;
    }

private:
    const Grammar& g;
    std::vector<std::vector<int>> rulesOf;
    std::vector<int> height, ruleHeight;
    std::vector<bool> nullable;
};

// A source text of terminals, each spelled so that the tokenizer gives it back.
std::u16string Spell(const Grammar& g, const std::vector<std::uint16_t>& terminals, std::mt19937& random) {
    std::u16string text;
    for (std::uint16_t symbol : terminals) {
        const WString& name = g.symbols[symbol].name;
        if (name == u"Identifier") {
            // A letter followed by digits, such as n482.
            text += u"n" + win32::FromUtf8(std::to_string(random() % 1000));
        } else if (name == u"StartWithNoZeroDecimalIntegerLiteral") {
            // Either a lone 0 or a number from 1 to 5000, so no literal of several digits begins
            // with 0.
            text += random() % 4 == 0 ? u"0" : win32::FromUtf8(std::to_string(1 + random() % 5000));
        } else if (name == u"FloatingPointLiteral") {
            text += u"2.75";
        } else {
            // Keywords in any case: the language is not case-sensitive.
            WString spelled = name;
            // Only the letters a to z change, so operators and brackets keep their spelling.
            if (random() % 3 == 0) {
                for (char16_t& c : spelled) {
                    c = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
                }
            }
            text += spelled;
        }
        // Each token is followed by a separator. Without it, n1 and 23 would run together into the
        // single identifier n123.
        text += random() % 8 == 0 ? u"\n" : u" ";
    }
    return text;
}

// Compares node by node from the top and stops at the first difference, which where describes for
// the failure message. The parse tree must be untrimmed, as trimming removes nodes that the
// derivation has.
bool SameTree(const Grammar& g, const Derived& expected, const ParseNode* node, std::string& where) {
    if (node->symbol != expected.symbol) {
        where = "symbol " + win32::ToUtf8(node->name) + " where " +
                win32::ToUtf8(g.symbols[expected.symbol].name) + " was derived";
        return false;
    }
    if (expected.rule < 0) {
        return node->isToken == 1;
    }
    const auto* reduction = static_cast<const ReductionNode*>(node);
    // isToken is tested first, so the cast pointer is not used as a reduction when the node is a
    // token.
    if (node->isToken || reduction->ChildCount() != expected.children.size()) {
        where = "children of " + win32::ToUtf8(node->name);
        return false;
    }
    for (std::size_t i = 0; i < expected.children.size(); ++i) {
        if (!SameTree(g, expected.children[i], reduction->Child(i), where)) {
            return false;
        }
    }
    return true;
}

TEST(ScriptGrammarTest, RandomSentencesParseIntoTheirDerivationsAndMutationsAgreeWithEarley) {
    auto grammar = GrammarFromText(GrammarText());
    ASSERT_NE(grammar, nullptr);
    const Reference reference(*grammar);
    std::vector<std::uint16_t> terminals;
    for (std::size_t s = 0; s < grammar->symbols.size(); ++s) {
        // The end symbol is not among these, so a mutation cannot place it in the middle of a
        // text.
        if (grammar->symbols[s].kind == SYMBOL_TERMINAL) {
            terminals.push_back(std::uint16_t(s));
        }
    }
    Tokenizer* tokenizer = grammar->CreateTokenizer();
    LalrParser* parser = grammar->CreateParser();
    // The fixed seed gives the same sentences on each run. The values are reduced with % because
    // the engine's sequence is set by the standard, while that of the library's distributions is
    // not.
    std::mt19937 random(20261217);
    int accepted = 0, refused = 0;
    std::size_t tokens = 0;
    for (int sentence = 0; sentence < 2000; ++sentence) {
        std::vector<std::uint16_t> input;
        const Derived derivation = reference.Derive(grammar->startSymbol, 0, random, input);
        const std::u16string text = Spell(*grammar, input, random);
        tokens += input.size();
        ASSERT_TRUE(tokenizer->Tokenize(text.c_str())) << win32::ToUtf8(text);
        // One more than the terminals, for the end token. A spelling that split or merged tokens
        // would fail here, before the parser is blamed.
        ASSERT_EQ(tokenizer->GetTokens().size(), input.size() + 1) << win32::ToUtf8(text);
        std::unique_ptr<ReductionNode> root(parser->Parse(tokenizer->GetTokens(), false, true));
        ASSERT_NE(root, nullptr) << win32::ToUtf8(text);
        std::string where;
        // Holds only if the grammar is unambiguous: a sentence with two derivations could parse
        // into the other one.
        ASSERT_TRUE(SameTree(*grammar, derivation, root.get(), where))
            << where << " in " << win32::ToUtf8(text);

        // One token replaced, inserted or removed.
        std::vector<std::uint16_t> mutated = input;
        // May equal the size, meaning the place behind the last token.
        const std::size_t at = random() % (mutated.size() + 1);
        const std::uint16_t other = terminals[random() % terminals.size()];
        const int kind = int(random() % 3);
        // At the end there is nothing to replace or erase, so all three kinds insert there. For 3
        // tokens and at = 3 the result has 4, and an empty sentence gets one token.
        if (kind == 0 && at < mutated.size()) {
            mutated[at] = other;
        } else if (kind == 1 || at == mutated.size()) {
            mutated.insert(mutated.begin() + std::ptrdiff_t(at), other);
        } else {
            mutated.erase(mutated.begin() + std::ptrdiff_t(at));
        }
        const std::u16string mutatedText = Spell(*grammar, mutated, random);
        // A mutation may still be a valid sentence, for instance when a token is replaced by
        // itself, so the expected answer is computed and not assumed.
        const bool earley = reference.Recognize(mutated);
        bool lalr = false;
        if (tokenizer->Tokenize(mutatedText.c_str())) {
            // Stopping at the first error matters here: a parse that skips tokens could return a
            // tree for a text that is not in the language.
            std::unique_ptr<ReductionNode> tree(parser->Parse(tokenizer->GetTokens(), true, true));
            lalr = tree != nullptr;
        }
        ASSERT_EQ(lalr, earley) << win32::ToUtf8(mutatedText);
        (earley ? accepted : refused)++;
    }
    // The divisor and the printed count repeat the bound of the sentence loop and must change
    // along with it.
    std::printf("2000 sentences of %zu tokens on average; %d mutations accepted, %d refused\n", tokens / 2000,
                accepted, refused);
    // Both kinds of mutation occur.
    EXPECT_GT(accepted, 50);
    // The two counts add up to 2000. These lower bounds keep the comparison from passing with
    // nearly all answers on one side.
    EXPECT_GT(refused, 500);
}

} // namespace
