// The compiler's expressions: assignments, increments and decrements, two-operand operators,
// literals, calls with their arguments, and the intrinsics Sleep and Debug.

#include "core/Logger.h"
#include "script/CompilerInternal.h"

#include <utility>

namespace script_compiler {

namespace {

const WString UNNAMED = u"__Unnamed__";

bool IsLiteral(const ParseNode& node) {
    return NameIs(node, u"DecimalIntegerLiteral") || NameIs(node, u"FloatPointLiteral");
}

WString LiteralText(const ReductionNode& node) {
    WString text;
    for (const ParseNode* child : node.children) {
        if (child != nullptr && child->isToken != 0 &&
            (NameIs(*child, u"StartWithNoZeroDecimalIntegerLiteral") ||
             NameIs(*child, u"FloatingPointLiteral"))) {
            text = static_cast<const TokenNode*>(child)->text;
        }
    }
    return text;
}

bool IsStatementExpression(const ParseNode& node) {
    return NameIs(node, u"Assignment") || NameIs(node, u"PreIncrementExpression") ||
           NameIs(node, u"PreDecrementExpression") || NameIs(node, u"PostIncrementExpression") ||
           NameIs(node, u"PostDecrementExpression");
}

// The argument visitor runs first, so the code that computes the arguments, nested calls included,
// stands before this call's own argument instructions. For f(a, g(b)) the order is ARG b, CALL g,
// ARG2 with a and g's result, CALL f. Sleep and Debug write nothing to the returned local.
ScriptOperand CompileCall(ScriptMethodInfo& scope, ReductionNode& node) {
    InvocationVisitor invocation(scope);
    invocation.at = &node;
    VisitChildren(invocation, node);
    ScriptOperand result = DeclareLocal(scope, UNNAMED);
    EmitCall(invocation, result, scope);
    return result;
}

} // namespace

bool IsOperatorExpression(const ParseNode& node) {
    return NameIs(node, u"AdditiveExpression") || NameIs(node, u"MultiplicativeExpression") ||
           NameIs(node, u"RelationalExpression") || NameIs(node, u"EqualityExpression") ||
           NameIs(node, u"ConditionalOrExpression") || NameIs(node, u"ConditionalAndExpression");
}

// The first operand becomes lhs, the second rhs, and a further one is dropped. An empty operand
// does not count as filled, so the next one takes its place.
void AssignmentVisitor::Fill(const ScriptOperand& operand) {
    if (IsEmptyOperand(lhs)) {
        lhs = operand;
    } else if (IsEmptyOperand(rhs)) {
        rhs = operand;
    }
}

void AssignmentVisitor::OnToken(TokenNode& token) {
    op = token.text;
}

void AssignmentVisitor::OnRule(ReductionNode& node) {
    if (NameIs(node, u"SimpleName")) {
        Fill(ResolveIdentifier(scope, IdentifierText(node)));
    } else if (IsLiteral(node)) {
        Fill(MakeIntConstant(scope, LiteralText(node)));
    } else if (IsOperatorExpression(node)) {
        // Stored straight into rhs, since in an assignment a computed value stands on the right.
        // OperatorVisitor uses Fill instead, because there it can stand on either side.
        rhs = CompileOperatorExpression(scope, node);
    } else if (NameIs(node, u"MethodInvocation")) {
        rhs = CompileCall(scope, node);
    } else if (NameIs(node, u"PrimaryNoNewArray")) {
        // Only the rule children are sent, so the parentheses do not reach OnToken, where the last
        // token wins. In a * (b) the closing one would otherwise replace the * in op, and
        // EmitBinaryOperator would fall back to OC_MOD.
        VisitRuleChildren(*this, node);
    } else {
        VisitChildren(*this, node);
    }
}

// In a * b + c * d the first product fills lhs and the second rhs. The base class sends the
// children of a parenthesised node back to this override, so (a + b) * c fills lhs the same way.
void OperatorVisitor::OnRule(ReductionNode& node) {
    if (IsOperatorExpression(node)) {
        if (IsEmptyOperand(lhs) || IsEmptyOperand(rhs)) {
            Fill(CompileOperatorExpression(scope, node));
        }
    } else if (NameIs(node, u"MethodInvocation")) {
        Fill(CompileCall(scope, node));
    } else {
        AssignmentVisitor::OnRule(node);
    }
}

// chain holds node at index 0 and the innermost node last. For a + b + c, k = 1 compiles a + b
// into a first local; k = 0 then takes that local as lhs and skips child 0, which it stands for,
// leaving + and c. && and || go the same way: both sides are computed first and no jump is
// emitted.
ScriptOperand CompileOperatorExpression(ScriptMethodInfo& scope, ReductionNode& node,
                                        ScriptOperand destination) {
    // The left-recursive chain (a + b + c) from its innermost node out, in a loop.
    std::vector<ReductionNode*> chain{&node};
    for (;;) {
        ParseNode* first = chain.back()->Child(0);
        // The rule name decides, not the operator: a - b + c is one chain, while in a * b + c the
        // product has another name and ends it, to be compiled by the visitor.
        if (first == nullptr || first->isToken != 0 || !EqualsNoCase(first->name, chain.back()->name)) {
            break;
        }
        chain.push_back(static_cast<ReductionNode*>(first));
    }
    ScriptOperand value;
    for (std::size_t k = chain.size(); k-- > 0;) {
        ReductionNode& level = *chain[k];
        OperatorVisitor visitor(scope);
        std::size_t firstChild = 0;
        if (k + 1 < chain.size()) {
            visitor.lhs = value;
            firstChild = 1;
        }
        for (std::size_t i = firstChild; i < level.ChildCount(); ++i) {
            VisitNode(visitor, *level.Child(i));
        }
        // Just the outermost level writes to the caller's destination. An inner level doing so
        // could overwrite a word that an operand further right still reads.
        ScriptOperand target =
            k == 0 && !IsEmptyOperand(destination) ? destination : DeclareLocal(scope, UNNAMED);
        EmitBinaryOperator(visitor, target, scope);
        // Copied after the emit, because EmitBinaryOperator may set the target's word.
        value = target;
    }
    return value;
}

ScriptOperand CompileValue(ScriptMethodInfo& scope, ParseNode& node) {
    if (node.isToken != 0) {
        CompileError(scope, &node, "a token where a value belongs");
        return {};
    }
    ReductionNode* current = &static_cast<ReductionNode&>(node);
    // Parentheses and wrappers with one rule child, walked in a loop.
    for (;;) {
        ReductionNode& n = *current;
        if (NameIs(n, u"SimpleName")) {
            return ResolveIdentifier(scope, IdentifierText(n));
        }
        if (IsLiteral(n)) {
            return MakeIntConstant(scope, LiteralText(n));
        }
        if (IsOperatorExpression(n)) {
            return CompileOperatorExpression(scope, n);
        }
        if (NameIs(n, u"MethodInvocation")) {
            return CompileCall(scope, n);
        }
        if (IsStatementExpression(n)) {
            ExpressionStatementVisitor statement(scope);
            // The node itself goes to OnRule, not its children, because OnRule recognises the
            // statement by the node's name.
            statement.OnRule(n);
            return statement.result;
        }
        ReductionNode* inner = nullptr;
        for (ParseNode* child : n.children) {
            if (child != nullptr && child->isToken == 0) {
                // The first rule child is kept and a second one sets inner back to null, so a
                // wrapper passes just when it has exactly one; tokens such as parentheses are
                // skipped.
                inner = inner == nullptr ? static_cast<ReductionNode*>(child) : nullptr;
                if (inner == nullptr) {
                    break;
                }
            }
        }
        if (inner == nullptr) {
            CompileError(scope, &n, "an expression without a value");
            return {};
        }
        current = inner;
    }
}

ScriptOperand CompileCondition(ScriptMethodInfo& scope, ReductionNode& node) {
    // Comparisons and logic give 0 or 1 as they stand.
    if (NameIs(node, u"RelationalExpression") || NameIs(node, u"EqualityExpression") ||
        NameIs(node, u"ConditionalOrExpression") || NameIs(node, u"ConditionalAndExpression")) {
        return CompileOperatorExpression(scope, node);
    }
    // Arithmetic arrives here too: for if (a + b) with a = 2 and b = 3, the sum 5 is compared with
    // 0 and the condition local gets 1.
    const ScriptOperand value = CompileValue(scope, node);
    const ScriptOperand zero = AddConstant(scope, 0);
    const ScriptOperand condition = DeclareLocal(scope, UNNAMED);
    Emit(scope, OC_NOTEQUAL, condition, value, zero);
    return condition;
}

void InvocationVisitor::OnRule(ReductionNode& node) {
    // Two phases: until callee is set, the first SimpleName in source order is taken for the
    // function's name; from then on a rule node is an argument or the list that holds them.
    if (callee.empty()) {
        if (NameIs(node, u"SimpleName")) {
            callee = IdentifierText(node);
        } else {
            VisitChildren(*this, node);
        }
        return;
    }
    if (NameIs(node, u"ArgumentList")) {
        VisitChildren(*this, node);
    } else if (NameIs(node, u"SimpleName")) {
        arguments.push_back(ResolveIdentifier(scope, IdentifierText(node)));
    } else if (IsLiteral(node)) {
        arguments.push_back(MakeIntConstant(scope, LiteralText(node)));
    } else {
        arguments.push_back(CompileValue(scope, node));
    }
}

void ExpressionStatementVisitor::OnRule(ReductionNode& node) {
    if (IsStatementExpression(node)) {
        AssignmentVisitor assignment(scope);
        VisitChildren(assignment, node);
        EmitAssignment(assignment, scope);
        result = assignment.lhs;
    } else if (NameIs(node, u"MethodInvocation")) {
        result = CompileCall(scope, node);
    } else {
        VisitChildren(*this, node);
    }
}

void EmitAssignment(AssignmentVisitor& visitor, ScriptMethodInfo& scope) {
    const WString& op = visitor.op;
    if (EqualsNoCase(op, u"=")) {
        Emit(scope, OC_MOV, visitor.lhs, visitor.rhs);
    } else if (EqualsNoCase(op, u"++")) {
        Emit(scope, OC_INC, visitor.lhs);
    } else if (EqualsNoCase(op, u"--")) {
        Emit(scope, OC_DEC, visitor.lhs);
    } else {
        // MOD serves any operator not listed below, %= among them. The left operand is destination
        // and first source alike: x -= y becomes SUB x, x, y.
        std::uint32_t opcode = OC_MOD;
        if (EqualsNoCase(op, u"+=")) {
            opcode = OC_ADD;
        } else if (EqualsNoCase(op, u"-=")) {
            opcode = OC_SUB;
        } else if (EqualsNoCase(op, u"*=")) {
            opcode = OC_MUL;
        } else if (EqualsNoCase(op, u"/=")) {
            opcode = OC_DIV;
        }
        Emit(scope, opcode, visitor.lhs, visitor.lhs, visitor.rhs);
    }
}

void EmitBinaryOperator(AssignmentVisitor& visitor, ScriptOperand& destination, ScriptMethodInfo& scope) {
    static const struct {
        const char16_t* text;
        std::uint32_t opcode;
    } OPERATORS[] = {{u"+", OC_ADD},     {u"-", OC_SUB},           {u"*", OC_MUL},    {u"/", OC_DIV},
                     {u">", OC_GREATER}, {u">=", OC_GREATEREQUAL}, {u"==", OC_EQUAL}, {u"<=", OC_LESSEQUAL},
                     {u"<", OC_LESS},    {u"!=", OC_NOTEQUAL},     {u"||", OC_OR},    {u"&&", OC_AND}};
    // Stays when no table entry matches, as for %.
    std::uint32_t opcode = OC_MOD;
    for (const auto& entry : OPERATORS) {
        if (EqualsNoCase(visitor.op, entry.text)) {
            opcode = entry.opcode;
            break;
        }
    }
    // The operands' temporaries are given back before the result's word is taken, so the result
    // can reuse one of them. The instruction still names the old words, as the operands themselves
    // stay unchanged.
    ReleaseTemp(scope, visitor.lhs);
    ReleaseTemp(scope, visitor.rhs);
    if ((destination.kind & TempWord) != 0) {
        destination.value = AllocateTemp(scope, 4);
    }
    Emit(scope, opcode, destination, visitor.lhs, visitor.rhs);
}

void EmitCall(InvocationVisitor& visitor, ScriptOperand& destination, ScriptMethodInfo& scope) {
    std::vector<ScriptOperand>& args = visitor.arguments;
    if (EqualsNoCase(visitor.callee, u"Sleep")) {
        // args.back() needs an element, so a Sleep without arguments gets the constant 0; of
        // several arguments the last one counts.
        if (args.empty()) {
            args.push_back(AddConstant(scope, 0));
        }
        Emit(scope, OC_SLP, VMOperand(), args.back());
        return;
    }
    if (EqualsNoCase(visitor.callee, u"Debug")) {
        Emit(scope, OC_DBG, args.size() > 0 ? args[0] : ScriptOperand{},
             args.size() > 1 ? args[1] : ScriptOperand{}, args.size() > 2 ? args[2] : ScriptOperand{});
        return;
    }
    // Too many arguments drop the call's own instructions, though the code that computes the
    // arguments is already emitted.
    if (args.size() > MAX_CALL_ARGUMENTS) {
        LogPrintf("%s: %d:%d: the call of %s in %s::%s has %d arguments; at most 32 are passed",
                  scope.owner->fileName, visitor.at != nullptr ? static_cast<int>(visitor.at->line) : 0,
                  visitor.at != nullptr ? static_cast<int>(visitor.at->column) : 0, visitor.callee,
                  scope.owner->name, scope.name, static_cast<int>(args.size()));
        ++*scope.owner->errors;
        return;
    }
    if ((destination.kind & TempWord) != 0) {
        destination.value = AllocateTemp(scope, 4);
    }
    // Arguments go out in source order, two to an instruction. Five give ARG2 for 0 and 1, ARG2
    // for 2 and 3, then ARG for the last; four leave nothing over.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        Emit(scope, OC_ARG2, VMOperand(), args[i - 1], args[i]);
    }
    if (args.size() % 2 == 1) {
        Emit(scope, OC_ARG, VMOperand(), args.back());
    }
    const std::uint32_t hash = ScriptNameHash(visitor.callee);
    // CALL holds only the hash, so the name is kept beside it. emplace leaves an existing entry
    // alone, so repeated calls of one function share the first.
    scope.calleeNames.emplace(hash, visitor.callee);
    Emit(scope, OC_CALL, destination, VMOperand(), ScriptOperand{hash, FunctionRef, ScriptInt});
}

} // namespace script_compiler
