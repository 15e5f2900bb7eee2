#pragma once
// The compiler's records and visitors, shared by its three parts: declarations and symbols
// (Compile_Declarations.cpp), statements (Compile_Statements.cpp) and expressions
// (Compile_Expressions.cpp).

#include "core/EngineString.h"
#include "script/ParseTree.h"
#include "script/ScriptClass.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace script_compiler {

// Opcodes the compiler emits, and its two markers of unfinished loop jumps.
enum : std::uint32_t {
    OC_NOP = 0,
    OC_DBG = 1,
    OC_MOV = 2,
    OC_INC = 4,
    OC_DEC = 5,
    OC_ADD = 6,
    OC_SUB = 7,
    OC_MUL = 8,
    OC_DIV = 9,
    OC_MOD = 10,
    OC_AND = 23,
    OC_OR = 24,
    OC_LESS = 26,
    OC_LESSEQUAL = 27,
    OC_EQUAL = 28,
    OC_GREATEREQUAL = 29,
    OC_GREATER = 30,
    OC_NOTEQUAL = 31,
    OC_JMP = 42,
    OC_JMP_0 = 43,
    OC_JMP_1 = 44,
    OC_ARG = 51,
    OC_ARG2 = 52,
    OC_CALL = 53,
    OC_RET = 54,
    OC_SLP = 55,
    OC_BREAK_MARK = 65,
    OC_CONTINUE_MARK = 66,
};

constexpr std::uint32_t TEMP_MAP_ENTRIES = 32;
constexpr std::uint32_t MAX_CALL_ARGUMENTS = 32;

struct ScriptVarInfo {
    WString modifier;
    WString typeName;
    WString name;
    ScriptOperand operand;
};

struct ScriptClassInfo;

// A method, and the scope its statements are compiled in.
struct ScriptMethodInfo {
    ScriptClassInfo* owner = nullptr;
    std::uint32_t liveLocals = 0;
    std::vector<ScriptVarInfo> locals;
    std::vector<CodeInstruction> code;
    std::uint32_t temps = 0; // bit i: temporary word i is taken
    WString name;
    std::vector<ScriptVarInfo> parameters;
    WString returnType;
    std::uint32_t maxLocals = 0;
    // The first local of the innermost scope (duplicates are searched from there), the loops being
    // compiled, and the callee names of the calls by hash.
    std::uint32_t scopeStart = 0;
    std::uint32_t loopDepth = 0;
    std::map<std::uint32_t, WString> calleeNames;
};

struct ScriptClassInfo {
    WString fileName;
    WString name;
    std::vector<std::uint32_t> constants;
    std::vector<ScriptVarInfo> fields;
    std::vector<ScriptVarInfo> shared;
    std::deque<ScriptMethodInfo> methods;
    int* errors = nullptr; // the CompileTree call's error count
};

// One visitor kind per construct. An OnRule that does not know the node descends into it.
class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;
    virtual void OnToken(TokenNode& token) { (void)token; }
    virtual void OnRule(ReductionNode& node);
};

// Sends each child to OnToken or OnRule. A left-recursive chain below the node (a first child of
// the node's own name, and so on) is walked in a loop: the children of the chain's nodes are sent
// in source order, as if the chain were one node.
void VisitChildren(TreeVisitor& visitor, ReductionNode& node);
// The same for the reduction children only.
void VisitRuleChildren(TreeVisitor& visitor, ReductionNode& node);
// Sends the node itself to OnToken or OnRule.
void VisitNode(TreeVisitor& visitor, ParseNode& node);

bool NameIs(const ParseNode& node, const char16_t* name);
// The text of the node's last token child (its tokens' text); empty when it has none.
WString TokensText(const ReductionNode& node);
// The text of the "Identifier" token among the node's children; empty when there is none.
WString IdentifierText(const ReductionNode& node);
bool IsEmptyOperand(const ScriptOperand& operand);

// Symbols and words.
ScriptOperand ResolveIdentifier(ScriptMethodInfo& scope, const WString& name);
ScriptOperand AddConstant(ScriptMethodInfo& scope, std::uint32_t value);
ScriptOperand MakeIntConstant(ScriptMethodInfo& scope, const WString& text);
ScriptOperand DeclareLocal(ScriptMethodInfo& scope, const WString& name);
std::uint32_t AllocateTemp(ScriptMethodInfo& scope, std::uint32_t bytes);
void ReleaseTemp(ScriptMethodInfo& scope, const ScriptOperand& operand);
// Appends a user local (no name yet) and returns its index.
std::uint32_t AppendLocal(ScriptMethodInfo& scope);
// Names the local; a name that the innermost scope already holds is an error.
void NameLocal(ScriptMethodInfo& scope, std::uint32_t index, const WString& name, const ParseNode& at);
void CompileError(ScriptMethodInfo& scope, const ParseNode* at, const char* what);

void Emit(ScriptMethodInfo& scope, std::uint32_t opcode, ScriptOperand a = {}, ScriptOperand b = {},
          ScriptOperand c = {});
ScriptOperand VMOperand();
ScriptOperand PCOperand();

// Statements: the body of a method (the block's children, in the method's own scope).
void CompileMethodBody(ScriptMethodInfo& scope, ReductionNode& block);

// Expressions.
class AssignmentVisitor : public TreeVisitor {
public:
    explicit AssignmentVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnToken(TokenNode& token) override;
    void OnRule(ReductionNode& node) override;
    void Fill(const ScriptOperand& operand);

    ScriptOperand lhs;
    WString op;
    ScriptOperand rhs;
    ScriptMethodInfo& scope;
};

class OperatorVisitor : public AssignmentVisitor {
public:
    explicit OperatorVisitor(ScriptMethodInfo& s) : AssignmentVisitor(s) {}
    void OnRule(ReductionNode& node) override;
};

class InvocationVisitor : public TreeVisitor {
public:
    explicit InvocationVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override;

    WString callee;
    std::vector<ScriptOperand> arguments;
    ScriptMethodInfo& scope;
    const ParseNode* at = nullptr;
};

class ExpressionStatementVisitor : public TreeVisitor {
public:
    explicit ExpressionStatementVisitor(ScriptMethodInfo& s) : scope(s) {}
    void OnRule(ReductionNode& node) override;

    ScriptOperand result;
    ScriptMethodInfo& scope;
};

void EmitAssignment(AssignmentVisitor& visitor, ScriptMethodInfo& scope);
void EmitBinaryOperator(AssignmentVisitor& visitor, ScriptOperand& destination, ScriptMethodInfo& scope);
void EmitCall(InvocationVisitor& visitor, ScriptOperand& destination, ScriptMethodInfo& scope);

// The six two-operand expression names ("AdditiveExpression" ... "ConditionalAndExpression").
bool IsOperatorExpression(const ParseNode& node);
// Compiles a two-operand expression (its left-recursive chain in a loop) into destination, or into
// a new compiler local when destination is empty; returns where the value is.
ScriptOperand CompileOperatorExpression(ScriptMethodInfo& scope, ReductionNode& node,
                                        ScriptOperand destination = {});
// The operand holding the value of any expression node: a name, a literal, a call, a parenthesised
// or two-operand expression; empty (logged) for anything else.
ScriptOperand CompileValue(ScriptMethodInfo& scope, ParseNode& node);
// A condition: a comparison or logic expression as it stands, any other value as value != 0, in a
// compiler local.
ScriptOperand CompileCondition(ScriptMethodInfo& scope, ReductionNode& node);

} // namespace script_compiler
