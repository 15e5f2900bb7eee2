// The compiler's statements: blocks and local declarations, expression statements, if, while and
// for with their jumps, break, continue and return.

#include "core/Logger.h"
#include "script/CompilerInternal.h"

#include <algorithm>
#include <utility>

namespace script_compiler {
namespace {

// The locals of a scope that a block or a for statement opens, dropped when it ends: a block only
// appends locals, so the enclosing ones come back as they were.
class ScopeSave {
public:
    // scopeStart moves up to the present count of locals, so the duplicate check begins with this
    // scope and a name of an enclosing one can be used again.
    explicit ScopeSave(ScriptMethodInfo& s)
        : scope(s), localCount(s.locals.size()), liveLocals(s.liveLocals), scopeStart(s.scopeStart) {
        scope.scopeStart = static_cast<std::uint32_t>(scope.locals.size());
    }
    ~ScopeSave() {
        // The peak is taken before liveLocals goes back. If a block raises liveLocals from 2 to 5,
        // maxLocals becomes at least 5, and the next block starts from 2 again.
        scope.maxLocals = std::max(scope.maxLocals, scope.liveLocals);
        scope.locals.resize(localCount);
        scope.liveLocals = liveLocals;
        scope.scopeStart = scopeStart;
    }
    ScopeSave(const ScopeSave&) = delete;
    ScopeSave& operator=(const ScopeSave&) = delete;

private:
    ScriptMethodInfo& scope;
    std::size_t localCount;
    std::uint32_t liveLocals;
    std::uint32_t scopeStart;
};

std::int32_t Offset(std::size_t to, std::size_t from) {
    // Widened to signed 64 bits first, so a backward jump comes out negative: from 18 to 11 gives
    // -7.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from));
}

ScriptOperand JumpOffset(ScriptMethodInfo& scope, std::int32_t offset) {
    // The sign survives as two's complement: -7 is stored as 0xFFFFFFF9.
    return AddConstant(scope, static_cast<std::uint32_t>(offset));
}

// Turns the markers of one kind from `first` on into jumps to `target`.
void PatchMarkers(ScriptMethodInfo& scope, std::uint32_t marker, std::size_t first, std::size_t target) {
    for (std::size_t i = first; i < scope.code.size(); ++i) {
        if (scope.code[i].opcode == marker) {
            // Jump offsets count from the instruction after the jump, hence i + 1: a marker at 12
            // with target 18 gets 5. One instruction replaces one, so no index or offset shifts.
            scope.code[i] =
                CodeInstruction{OC_JMP, PCOperand(), JumpOffset(scope, Offset(target, i + 1)), {}};
        }
    }
}

class StatementVisitor;

// An id node names the local; another rule node is taken for the initialiser and compiled as an
// assignment to that local.
class DeclaratorInitVisitor : public TreeVisitor {
public:
    DeclaratorInitVisitor(ScriptMethodInfo& s, std::uint32_t l) : scope(s), local(l) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"VariableDeclaratorId")) {
            NameLocal(scope, local, IdentifierText(node), node);
            return;
        }
        AssignmentVisitor assignment(scope);
        // With lhs and op set beforehand, the first operand that Fill gets lands in rhs.
        assignment.lhs = scope.locals[local].operand;
        assignment.op = u"=";
        assignment.OnRule(node);
        EmitAssignment(assignment, scope);
        initialised = true;
    }
    ScriptMethodInfo& scope;
    std::uint32_t local;
    bool initialised = false;
};

class LocalDeclarationVisitor : public TreeVisitor {
public:
    LocalDeclarationVisitor(ScriptMethodInfo& s, std::uint32_t l) : scope(s), local(l) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"SimpleName")) {
            scope.locals[local].typeName = TokensText(node);
        } else if (NameIs(node, u"VariableDeclarator")) {
            DeclaratorInitVisitor declarator(scope, local);
            VisitChildren(declarator, node);
            initialised = initialised || declarator.initialised;
        } else if (NameIs(node, u"VariableDeclaratorId")) {
            // A declarator without initialiser is trimmed to its name.
            NameLocal(scope, local, IdentifierText(node), node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptMethodInfo& scope;
    std::uint32_t local;
    bool initialised = false;
};

// Declares one local from a declaration node; a local without initialiser starts at 0.
void DeclareLocalVariable(ScriptMethodInfo& scope, ReductionNode& node) {
    // The local is handed on as an index, not a reference: compiling the initialiser may append
    // compiler locals, and a vector that grows can move its elements.
    const std::uint32_t local = AppendLocal(scope);
    LocalDeclarationVisitor visitor(scope, local);
    VisitChildren(visitor, node);
    // The store is part of the emitted code, so int n; in a loop body is back at 0 on each pass,
    // whatever its word held before.
    if (!visitor.initialised) {
        Emit(scope, OC_MOV, scope.locals[local].operand, AddConstant(scope, 0));
    }
}

class MarkerVisitor : public TreeVisitor {
public:
    MarkerVisitor(ScriptMethodInfo& s, const char* w, std::uint32_t m) : scope(s), word(w), marker(m) {}
    void OnToken(TokenNode& token) override {
        if (!EqualsNoCase(token.text, WidenString(word))) {
            return;
        }
        // loopDepth counts the loops whose body is being compiled. At 0 no CompileLoop would
        // replace the marker, so it is not emitted.
        if (scope.loopDepth == 0) {
            LogPrintf("%s: %d:%d: %s outside a loop in %s::%s", scope.owner->fileName,
                      static_cast<int>(token.line), static_cast<int>(token.column), token.text,
                      scope.owner->name, scope.name);
            ++*scope.owner->errors;
            return;
        }
        Emit(scope, marker);
    }
    ScriptMethodInfo& scope;
    const char* word;
    std::uint32_t marker;
};

class ReturnVisitor : public TreeVisitor {
public:
    explicit ReturnVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override {
        // A rule child means that a value follows; a bare return leaves seen false, and
        // StatementVisitor then emits the RET without one.
        seen = true;
        if (NameIs(node, u"Assignment") || NameIs(node, u"PreIncrementExpression") ||
            NameIs(node, u"PreDecrementExpression") || NameIs(node, u"PostIncrementExpression") ||
            NameIs(node, u"PostDecrementExpression")) {
            ExpressionStatementVisitor statement(scope);
            statement.OnRule(node);
            Emit(scope, OC_RET, VMOperand(), statement.result);
            return;
        }
        // An operator expression goes to a local of its own, not to the first parameter's word.
        Emit(scope, OC_RET, VMOperand(), CompileValue(scope, node));
    }
    ScriptMethodInfo& scope;
    bool seen = false;
};

class IfVisitor : public TreeVisitor {
public:
    explicit IfVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override;
    ScriptOperand condition;
    // Index of the NOP that holds the place of the conditional jump until the body's length is
    // known.
    std::size_t jumpIndex = 0;
    bool haveCondition = false;
    ScriptMethodInfo& scope;
};

class WhileVisitor : public TreeVisitor {
public:
    explicit WhileVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override;
    // Kept apart because the test is placed behind the body, which is compiled later.
    std::vector<CodeInstruction> conditionCode;
    ScriptOperand condition;
    bool haveCondition = false;
    ScriptMethodInfo& scope;
};

class ForVisitor : public TreeVisitor {
public:
    explicit ForVisitor(ScriptMethodInfo& s) : scope(s) {}
    // The semicolons split the header: part 0 is the init, 1 the condition, 2 the update. They
    // count even when a section is empty. Those inside the body go to another visitor and do not
    // count.
    void OnToken(TokenNode& token) override {
        if (token.text == u";") {
            ++part;
        }
    }
    void OnRule(ReductionNode& node) override;
    std::vector<CodeInstruction> conditionCode;
    std::vector<CodeInstruction> updateCode;
    ScriptOperand condition;
    bool haveCondition = false;
    std::uint32_t part = 0;
    ScriptMethodInfo& scope;
};

class StatementVisitor : public TreeVisitor {
public:
    explicit StatementVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"Block")) {
            ScopeSave save(scope);
            VisitChildren(*this, node);
        } else if (NameIs(node, u"LocalVariableDeclarationStatement")) {
            DeclareLocalVariable(scope, node);
        } else if (NameIs(node, u"ExpressionStatement")) {
            ExpressionStatementVisitor visitor(scope);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"IfThenStatement")) {
            IfVisitor visitor(scope);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"WhileStatement")) {
            WhileVisitor visitor(scope);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"ForStatement")) {
            // The for statement has a scope of its own around that of its body, so the loop
            // variable ends with the loop and a following loop can declare the same name.
            ScopeSave save(scope);
            ForVisitor visitor(scope);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"ReturnStatement")) {
            ReturnVisitor visitor(scope);
            VisitChildren(visitor, node);
            if (!visitor.seen) {
                Emit(scope, OC_RET, VMOperand());
            }
        } else if (NameIs(node, u"BreakStatement")) {
            MarkerVisitor visitor(scope, "break", OC_BREAK_MARK);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"ContinueStatement")) {
            MarkerVisitor visitor(scope, "continue", OC_CONTINUE_MARK);
            VisitChildren(visitor, node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptMethodInfo& scope;
};

// A condition node: a comparison, logic or arithmetic expression, or a value that is tested
// against 0. Blocks and statements are not conditions.
bool IsConditionNode(const ReductionNode& node) {
    return IsOperatorExpression(node) || NameIs(node, u"SimpleName") ||
           NameIs(node, u"DecimalIntegerLiteral") || NameIs(node, u"FloatPointLiteral") ||
           NameIs(node, u"MethodInvocation") || NameIs(node, u"PrimaryNoNewArray");
}

void IfVisitor::OnRule(ReductionNode& node) {
    if (!haveCondition && IsConditionNode(node)) {
        condition = CompileCondition(scope, node);
        haveCondition = true;
        jumpIndex = scope.code.size();
        Emit(scope, OC_NOP);
    } else if (NameIs(node, u"Block") && haveCondition) {
        StatementVisitor statements(scope);
        statements.OnRule(node);
        // Filled in once the body is compiled. With the NOP at 10 and three body instructions at
        // 11 to 13, the offset is 14 - 11 = 3, which lands right behind the body.
        scope.code[jumpIndex] = CodeInstruction{OC_JMP_0, PCOperand(), condition,
                                                JumpOffset(scope, Offset(scope.code.size(), jumpIndex + 1))};
    } else {
        VisitChildren(*this, node);
    }
}

// The loop of a while or for statement once its condition code is known: the jump to the test,
// the body, the update, the test and the jump back; then break and continue are patched.
void CompileLoop(ScriptMethodInfo& scope, ReductionNode& block, std::vector<CodeInstruction>& conditionCode,
                 const ScriptOperand& condition, std::vector<CodeInstruction>* updateCode) {
    // Layout by example: the entry jump at a = 10, a body of four at 11 to 14, an update at 15, a
    // one-instruction test at 16 and the jump back at 17. The entry jump gets 16 - 11 = 5, the
    // jump back 11 - 18 = -7.
    const std::size_t a = scope.code.size();
    Emit(scope, OC_NOP);
    const std::size_t b = scope.code.size();
    ++scope.loopDepth;
    StatementVisitor statements(scope);
    statements.OnRule(block);
    --scope.loopDepth;
    // Only the markers of this loop's body: an inner loop has patched its own.
    PatchMarkers(scope, OC_CONTINUE_MARK, b, scope.code.size());
    // Appended after the continue markers are patched, so a continue lands on the update's first
    // instruction, or on the test when there is no update.
    if (updateCode != nullptr) {
        scope.code.insert(scope.code.end(), updateCode->begin(), updateCode->end());
    }
    // Written once the update is in place, so that the first pass skips the update and goes to the
    // test.
    scope.code[a] =
        CodeInstruction{OC_JMP, PCOperand(), JumpOffset(scope, Offset(scope.code.size(), a + 1)), {}};
    scope.code.insert(scope.code.end(), conditionCode.begin(), conditionCode.end());
    const std::size_t at = scope.code.size();
    Emit(scope, OC_JMP_1, PCOperand(), condition, JumpOffset(scope, Offset(b, at + 1)));
    // A break leads behind the jump back, 18 in the example, so it has to wait until that jump is
    // emitted.
    PatchMarkers(scope, OC_BREAK_MARK, b, scope.code.size());
}

// Compiles a condition into `code` instead of the method's code.
ScriptOperand CompileConditionInto(ScriptMethodInfo& scope, ReductionNode& node,
                                   std::vector<CodeInstruction>& code) {
    // Emit appends to scope.code, so the swap sends the condition's instructions to code while
    // constants and locals stay shared. The second swap must follow, or later statements would go
    // to the wrong list. Expressions emit no jumps, so their code can be placed elsewhere as it
    // is.
    std::swap(scope.code, code);
    const ScriptOperand condition = CompileCondition(scope, node);
    std::swap(scope.code, code);
    return condition;
}

void WhileVisitor::OnRule(ReductionNode& node) {
    if (!haveCondition && IsConditionNode(node)) {
        condition = CompileConditionInto(scope, node, conditionCode);
        haveCondition = true;
    } else if (NameIs(node, u"Block") && haveCondition) {
        CompileLoop(scope, node, conditionCode, condition, nullptr);
    } else {
        VisitChildren(*this, node);
    }
}

void ForVisitor::OnRule(ReductionNode& node) {
    // The init goes straight into the method's code, ahead of the loop, and so runs once.
    if (part == 0) {
        if (NameIs(node, u"LocalVariableDeclaration")) {
            DeclareLocalVariable(scope, node);
        } else {
            // The init: an assignment, increment or call arrives as its own node.
            ExpressionStatementVisitor statement(scope);
            statement.OnRule(node);
        }
        return;
    }
    // A Block at part 2 means that the update is empty and the body has come. After an update part
    // becomes 3, so no later node is taken for another.
    if (part == 2 && !NameIs(node, u"Block")) {
        std::swap(scope.code, updateCode);
        ExpressionStatementVisitor statement(scope);
        statement.OnRule(node);
        std::swap(scope.code, updateCode);
        ++part;
        return;
    }
    if (!haveCondition && IsConditionNode(node)) {
        condition = CompileConditionInto(scope, node, conditionCode);
        haveCondition = true;
    } else if (NameIs(node, u"Block") && haveCondition) {
        CompileLoop(scope, node, conditionCode, condition, &updateCode);
    } else {
        VisitChildren(*this, node);
    }
}

} // namespace

void CompileMethodBody(ScriptMethodInfo& scope, ReductionNode& block) {
    // The children are visited rather than the Block itself, which would open a ScopeSave and drop
    // the method's locals at its end.
    StatementVisitor statements(scope);
    VisitChildren(statements, block);
}

} // namespace script_compiler
