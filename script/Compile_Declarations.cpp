// The compiler's walk over declarations: classes, fields, methods and parameters; the symbols,
// constants, locals and temporary words; the output records and the compile log.

#include "core/Logger.h"
#include "script/Compiler.h"
#include "script/CompilerInternal.h"
#include "script/ScriptVM.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace script_compiler {

// By default a rule is transparent: the walk goes on into its children. Visitors that override
// this call VisitChildren for rules they do not handle, so wrapper rules in the grammar need no
// code.
void TreeVisitor::OnRule(ReductionNode& node) {
    VisitChildren(*this, node);
}

void VisitNode(TreeVisitor& visitor, ParseNode& node) {
    // The casts are unchecked: isToken alone decides the type, so it must agree with the node's
    // real class.
    if (node.isToken != 0) {
        visitor.OnToken(static_cast<TokenNode&>(node));
    } else {
        visitor.OnRule(static_cast<ReductionNode&>(node));
    }
}

namespace {

// The node and its left-recursive chain, outermost first.
std::vector<ReductionNode*> LeftChain(ReductionNode& node) {
    // A list written as List(List(List(a) b) c) gives three nodes here, beginning with the one
    // that holds c. The descent ends at a first child that is absent, a token or a rule of another
    // name.
    std::vector<ReductionNode*> chain{&node};
    for (;;) {
        ReductionNode* last = chain.back();
        ParseNode* first = last->Child(0);
        if (first == nullptr || first->isToken != 0 || !EqualsNoCase(first->name, last->name)) {
            return chain;
        }
        chain.push_back(static_cast<ReductionNode*>(first));
    }
}

// Must apply the same test as LeftChain. It is kept apart so that the common node, which starts no
// chain, is walked without building a vector.
bool StartsChain(const ReductionNode& node) {
    const ParseNode* first = node.Child(0);
    return first != nullptr && first->isToken == 0 && first->name.size() == node.name.size() &&
           EqualsNoCase(first->name, node.name);
}

// Sends the children in source order. A list is flattened in a loop rather than by recursion, so a
// long list does not deepen the call stack.
template <typename Send>
void WalkChain(ReductionNode& node, Send send) {
    if (!StartsChain(node)) {
        for (ParseNode* child : node.children) {
            send(*child);
        }
        return;
    }
    const std::vector<ReductionNode*> chain = LeftChain(node);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // The innermost node sends its children from 0, the others from 1, since their child 0 is
        // the chain link already walked. List(List(List(a) b) c) therefore sends a, b, c, and the
        // nested List nodes themselves are not sent.
        for (std::size_t i = it == chain.rbegin() ? 0 : 1; i < (*it)->ChildCount(); ++i) {
            send(*(*it)->Child(i));
        }
    }
}

} // namespace

// VisitNode leads back to the visitor's OnRule or OnToken, which may call this again; that mutual
// recursion is the whole tree walk.
void VisitChildren(TreeVisitor& visitor, ReductionNode& node) {
    WalkChain(node, [&](ParseNode& child) { VisitNode(visitor, child); });
}

// Tokens directly below the node are passed over, but deeper ones can still reach OnToken through
// the rules visited here.
void VisitRuleChildren(TreeVisitor& visitor, ReductionNode& node) {
    WalkChain(node, [&](ParseNode& child) {
        if (child.isToken == 0) {
            visitor.OnRule(static_cast<ReductionNode&>(child));
        }
    });
}

bool NameIs(const ParseNode& node, const char16_t* name) {
    // Names of other lengths never compare equal: most tests end there.
    return node.name.size() == std::char_traits<char16_t>::length(name) && EqualsNoCase(node.name, name);
}

// The last direct token wins, so the tokens a, . and b give b. Tokens inside child rules are not
// looked at, and a node without direct tokens gives an empty text.
WString TokensText(const ReductionNode& node) {
    WString text;
    for (const ParseNode* child : node.children) {
        if (child != nullptr && child->isToken != 0) {
            text = static_cast<const TokenNode*>(child)->text;
        }
    }
    return text;
}

// Like TokensText, but other tokens are ignored, so punctuation after the name cannot replace it.
WString IdentifierText(const ReductionNode& node) {
    WString text;
    for (const ParseNode* child : node.children) {
        if (child != nullptr && child->isToken != 0 && NameIs(*child, u"Identifier")) {
            text = static_cast<const TokenNode*>(child)->text;
        }
    }
    return text;
}

// Only bits 1 to 9 of the kind count. The value plays no part: slot 0 with one of those bits set
// is not empty.
bool IsEmptyOperand(const ScriptOperand& operand) {
    return (operand.kind & 0x3FE) == 0;
}

ScriptOperand VMOperand() {
    return {0, VMSelf, ScriptInt};
}

ScriptOperand PCOperand() {
    return {0, ProgramCounter, ScriptInt};
}

// Instructions are only appended, so the size of code before the call is the index of the new
// instruction, and jump offsets are reckoned from such indices.
void Emit(ScriptMethodInfo& scope, std::uint32_t opcode, ScriptOperand a, ScriptOperand b, ScriptOperand c) {
    scope.code.push_back(CodeInstruction{opcode, a, b, c});
}

// Logs and counts, then returns: compilation goes on, so one run can report several errors. The
// scope's owner and the owner's error counter must be set before this is called.
void CompileError(ScriptMethodInfo& scope, const ParseNode* at, const char* what) {
    const ScriptClassInfo& owner = *scope.owner;
    if (at != nullptr) {
        LogPrintf("%s: %d:%d: %s in %s::%s", owner.fileName, static_cast<int>(at->line),
                  static_cast<int>(at->column), WidenString(what), owner.name, scope.name);
    } else {
        LogPrintf("%s: %s in %s::%s", owner.fileName, WidenString(what), owner.name, scope.name);
    }
    ++*owner.errors;
}

ScriptOperand ResolveIdentifier(ScriptMethodInfo& scope, const WString& name) {
    // Innermost first: a nested block's local hides an outer one.
    for (auto it = scope.locals.rbegin(); it != scope.locals.rend(); ++it) {
        if (it->name.size() == name.size() && EqualsNoCase(it->name, name)) {
            return it->operand;
        }
    }
    // After the locals come the shared fields, then the instance fields, so a shared field hides
    // an instance field of the same name.
    ScriptClassInfo& owner = *scope.owner;
    for (const ScriptVarInfo& field : owner.shared) {
        if (EqualsNoCase(field.name, name)) {
            return field.operand;
        }
    }
    for (const ScriptVarInfo& field : owner.fields) {
        if (EqualsNoCase(field.name, name)) {
            return field.operand;
        }
    }
    // Methods are compiled one at a time and added to the list first, so the last one is the
    // method being compiled.
    const WString method = owner.methods.empty() ? WString() : owner.methods.back().name;
    LogPrintf("Undefined identifier %s referenced in %s::%s while compiling %s", name, owner.name, method,
              owner.fileName);
    ++*owner.errors;
    // The caller gets a default operand and carries on; the raised count is what marks the
    // failure.
    return {};
}

// Adds a new word on each call, even for a value already present. The pool belongs to the class,
// so its methods share one numbering.
ScriptOperand AddConstant(ScriptMethodInfo& scope, std::uint32_t value) {
    std::vector<std::uint32_t>& constants = scope.owner->constants;
    constants.push_back(value);
    return {static_cast<std::uint32_t>(constants.size() - 1), ConstantWord, ScriptInt};
}

ScriptOperand MakeIntConstant(ScriptMethodInfo& scope, const WString& text) {
    std::uint64_t value = 0;
    bool over = false;
    for (char16_t c : text) {
        // Reading stops at the first character that is not a digit: 12L gives 12, and a text that
        // begins with anything else gives 0.
        if (c < u'0' || c > u'9') {
            break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        // Clamping inside the loop keeps the next multiplication by ten far below the 64-bit
        // limit, however many digits follow. For 3000000000 the value is 300000000 after nine
        // digits, and the tenth takes it over the limit.
        if (value > 2147483647u) {
            value = 2147483647u;
            over = true;
        }
    }
    if (over) {
        // This is a notice only: the error count stays as it was.
        LogPrintf("%s: the literal %s in %s::%s is over 2147483647; 2147483647 is used",
                  scope.owner->fileName, text, scope.owner->name, scope.name);
    }
    return AddConstant(scope, static_cast<std::uint32_t>(value));
}

// The slot number equals the index in locals. The function returns that index because a later
// push_back may move the elements and break a reference.
std::uint32_t AppendLocal(ScriptMethodInfo& scope) {
    ScriptVarInfo local;
    local.operand = {static_cast<std::uint32_t>(scope.locals.size()), LocalSlot, ScriptInt};
    scope.locals.push_back(local);
    scope.liveLocals += 1;
    // The high-water mark, not the final count, becomes the number of locals of the finished
    // method.
    scope.maxLocals = std::max(scope.maxLocals, scope.liveLocals);
    return static_cast<std::uint32_t>(scope.locals.size() - 1);
}

void NameLocal(ScriptMethodInfo& scope, std::uint32_t index, const WString& name, const ParseNode& at) {
    // Only slots from scopeStart on are compared, so a local may reuse the name of one in an
    // enclosing block; ResolveIdentifier then finds the inner one first.
    for (std::uint32_t i = scope.scopeStart; i < scope.locals.size(); ++i) {
        if (i != index && EqualsNoCase(scope.locals[i].name, name)) {
            LogPrintf("%s: %d:%d: Duplicate %s in %s::%s", scope.owner->fileName, static_cast<int>(at.line),
                      static_cast<int>(at.column), name, scope.owner->name, scope.name);
            ++*scope.owner->errors;
            break;
        }
    }
    if (index < scope.locals.size()) {
        // A duplicate still receives its name, so later uses resolve to it and do not raise
        // further errors.
        scope.locals[index].name = name;
    }
}

// Unlike NameLocal, this makes no check for duplicates. The operand is returned with the
// CompilerTemp mark already set.
ScriptOperand DeclareLocal(ScriptMethodInfo& scope, const WString& name) {
    const std::uint32_t index = AppendLocal(scope);
    scope.locals[index].name = name;
    // Nothing reads a compiler local after the instruction that uses it: the VM may fuse the two.
    scope.locals[index].operand.kind |= CompilerTemp;
    return scope.locals[index].operand;
}

std::uint32_t AllocateTemp(ScriptMethodInfo& scope, std::uint32_t bytes) {
    // The size is counted in whole words of 4 bytes: 8 gives 2, and 0 still gives 1.
    const std::uint32_t words = std::max<std::uint32_t>(1, bytes / 4);
    // Takes the first run of free words that is long enough. With words 0, 1 and 3 taken, a
    // request for 8 bytes cannot start at 2 and gets 4 and 5.
    for (std::uint32_t first = 0; first + words <= TEMP_MAP_ENTRIES; ++first) {
        bool free = true;
        for (std::uint32_t i = first; i < first + words && free; ++i) {
            free = (scope.temps & (1u << i)) == 0;
        }
        if (free) {
            for (std::uint32_t i = first; i < first + words; ++i) {
                scope.temps |= 1u << i;
            }
            return first;
        }
    }
    CompileError(scope, nullptr, "the temporary words are all taken");
    // Word 0 is also a valid result, so the error count, not the return value, tells that nothing
    // was reserved.
    return 0;
}

// Frees the single word the operand names. Operands of other kinds are ignored, so a caller need
// not test what it holds first.
void ReleaseTemp(ScriptMethodInfo& scope, const ScriptOperand& operand) {
    if ((operand.kind & TempWord) != 0 && operand.value < TEMP_MAP_ENTRIES) {
        scope.temps &= ~(1u << operand.value);
    }
}

namespace {

// Fills in one parameter. The rules it recognises are read on the spot and not descended into; the
// caller's record must outlive the visitor.
class ParameterVisitor : public TreeVisitor {
public:
    explicit ParameterVisitor(ScriptVarInfo& v) : target(v) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"SimpleName") || NameIs(node, u"FloatingPointType")) {
            target.typeName = TokensText(node);
        } else if (NameIs(node, u"VariableDeclaratorId")) {
            target.name = IdentifierText(node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptVarInfo& target;
};

class DeclaratorVisitor : public TreeVisitor {
public:
    explicit DeclaratorVisitor(ScriptMethodInfo& m) : method(m) {}
    // Identifiers inside a parameter go to ParameterVisitor instead, so they cannot overwrite the
    // method's name.
    void OnToken(TokenNode& token) override {
        if (NameIs(token, u"Identifier")) {
            method.name = token.text;
        }
    }
    void OnRule(ReductionNode& node) override {
        if (!NameIs(node, u"FormalParameter")) {
            VisitChildren(*this, node);
            return;
        }
        ScriptVarInfo parameter;
        // The slot is the number of parameters before this one. CompileBody later copies them in
        // the same order to the front of locals, which keeps slot and index equal.
        parameter.operand = {static_cast<std::uint32_t>(method.parameters.size()), LocalSlot, ScriptInt};
        ParameterVisitor visitor(parameter);
        VisitChildren(visitor, node);
        for (const ScriptVarInfo& earlier : method.parameters) {
            if (EqualsNoCase(earlier.name, parameter.name)) {
                LogPrintf("%s: %d:%d: Duplicate %s in %s::%s", method.owner->fileName,
                          static_cast<int>(node.line), static_cast<int>(node.column), parameter.name,
                          method.owner->name, method.name);
                ++*method.owner->errors;
                break;
            }
        }
        // A duplicate is appended all the same, which keeps the slots of the parameters after it
        // in step.
        method.parameters.push_back(parameter);
    }
    ScriptMethodInfo& method;
};

class HeaderVisitor : public TreeVisitor {
public:
    explicit HeaderVisitor(ScriptMethodInfo& m) : method(m) {}
    void OnRule(ReductionNode& node) override {
        // The declarator gets its own visitor, so the types of the parameters do not replace the
        // return type read below.
        if (NameIs(node, u"MethodDeclarator")) {
            DeclaratorVisitor visitor(method);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"SimpleName") || NameIs(node, u"FloatingPointType")) {
            method.returnType = TokensText(node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptMethodInfo& method;
};

// Relies on the header coming before the block in the tree, because CompileBody needs the
// parameters the header has collected.
class MethodVisitor : public TreeVisitor {
public:
    explicit MethodVisitor(ScriptMethodInfo& m) : method(m) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"MethodHeader")) {
            HeaderVisitor visitor(method);
            VisitChildren(visitor, node);
        } else if (NameIs(node, u"Block")) {
            CompileBody(node);
        } else {
            VisitChildren(*this, node);
        }
    }
    void CompileBody(ReductionNode& block) {
        // Parameters become the first locals, ahead of anything the body declares, so names and
        // slots in the body resolve to them.
        for (const ScriptVarInfo& parameter : method.parameters) {
            method.locals.push_back(parameter);
            method.liveLocals += 1;
        }
        // Taken before the body as well, so that the parameters count even if the body appends no
        // local.
        method.maxLocals = std::max(method.maxLocals, method.liveLocals);
        CompileMethodBody(method, block);
        method.maxLocals = std::max(method.maxLocals, method.liveLocals);
        // The implicit return, unless the code already ends in one that no jump passes.
        bool needed = method.code.empty() || method.code.back().opcode != OC_RET;
        const std::vector<std::uint32_t>& constants = method.owner->constants;
        // A final return is not enough when a jump lands behind it, as after a last branch that
        // returns. The loop looks for such a jump and stops at the first.
        for (std::size_t i = 0; i < method.code.size() && !needed; ++i) {
            const CodeInstruction& ins = method.code[i];
            // An unconditional jump carries its offset in op1, the two conditional ones in op2.
            // The operand holds an index into the class constants, not the offset itself.
            const ScriptOperand* offset = ins.opcode == OC_JMP                                 ? &ins.op1
                                          : (ins.opcode == OC_JMP_0 || ins.opcode == OC_JMP_1) ? &ins.op2
                                                                                               : nullptr;
            if (offset != nullptr && offset->value < constants.size()) {
                // Offsets are signed and count from the next instruction. A jump at index 3 with
                // offset 2 goes to 6; in a method of 6 instructions that is just past the end, so
                // a return must be added there. Offset -4 would go back to 0.
                const std::int64_t to =
                    static_cast<std::int64_t>(i) + 1 + static_cast<std::int32_t>(constants[offset->value]);
                needed = to >= static_cast<std::int64_t>(method.code.size());
            }
        }
        if (needed) {
            Emit(method, OC_RET, VMOperand());
        }
    }
    ScriptMethodInfo& method;
};

class FieldVisitor : public TreeVisitor {
public:
    explicit FieldVisitor(ScriptVarInfo& v) : target(v) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"Modifier")) {
            // A later Modifier replaces an earlier one, so the last one met decides how the field
            // is stored.
            target.modifier = TokensText(node);
        } else if (NameIs(node, u"SimpleName")) {
            target.typeName = TokensText(node);
        } else if (NameIs(node, u"VariableDeclaratorId")) {
            target.name = IdentifierText(node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptVarInfo& target;
};

class ClassBodyVisitor : public TreeVisitor {
public:
    explicit ClassBodyVisitor(ScriptClassInfo& c) : info(c) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"FieldDeclaration")) {
            ScriptVarInfo field;
            FieldVisitor visitor(field);
            VisitChildren(visitor, node);
            // Shared and instance fields are numbered separately, each from 0, and the kind tells
            // them apart. Declaring a shared A, a plain B and a shared C gives A 0, B 0 and C 1.
            if (EqualsNoCase(field.modifier, u"Shared")) {
                field.operand = {static_cast<std::uint32_t>(info.shared.size()), SharedField, ScriptInt};
                info.shared.push_back(field);
            } else {
                field.operand = {static_cast<std::uint32_t>(info.fields.size()), InstanceField, ScriptInt};
                info.fields.push_back(field);
            }
        } else if (NameIs(node, u"MethodDeclaration")) {
            // Added before its body is compiled, since ResolveIdentifier names the last method in
            // its message. Bodies are compiled as the walk meets them, so they see the fields
            // declared up to that point.
            info.methods.emplace_back();
            ScriptMethodInfo& method = info.methods.back();
            // Must be set before the walk: constants, field lookup and error reports all go
            // through the owner.
            method.owner = &info;
            MethodVisitor visitor(method);
            VisitChildren(visitor, node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptClassInfo& info;
};

class ClassVisitor : public TreeVisitor {
public:
    explicit ClassVisitor(ScriptClassInfo& c) : info(c) {}
    void OnToken(TokenNode& token) override {
        if (NameIs(token, u"Identifier")) {
            info.name = token.text;
        }
    }
    void OnRule(ReductionNode& node) override {
        // The body has its own visitor, so identifiers of fields and methods do not reach OnToken
        // here and replace the class name.
        if (NameIs(node, u"ClassBody")) {
            ClassBodyVisitor visitor(info);
            VisitChildren(visitor, node);
        } else {
            VisitChildren(*this, node);
        }
    }
    ScriptClassInfo& info;
};

class CompilationUnitVisitor : public TreeVisitor {
public:
    CompilationUnitVisitor(const WString& file, int& errorCount) : fileName(file), errors(errorCount) {}
    void OnRule(ReductionNode& node) override {
        if (NameIs(node, u"ClassDeclaration")) {
            classes.emplace_back();
            ScriptClassInfo& info = classes.back();
            info.fileName = fileName;
            // The classes of one file share this counter, which CompileTree returns in the end.
            info.errors = &errors;
            ClassVisitor visitor(info);
            VisitChildren(visitor, node);
        } else {
            VisitChildren(*this, node);
        }
    }
    WString fileName;
    int& errors;
    // Methods keep a pointer to their class record. A deque leaves its elements in place when
    // another is added at the end, where a vector could move them and break those pointers.
    std::deque<ScriptClassInfo> classes;
};

} // namespace
} // namespace script_compiler

// Works in two passes: the walk compiles the tree into working records, then the loop turns them
// into ScriptClass objects. Classes are delivered even when errors were counted, so the caller
// must check the result. A null root gives 0 and no classes.
int CompileTree(const WString& fileName, std::vector<ScriptClass*>& classes, ReductionNode* root) {
    using namespace script_compiler;
    int errors = 0;
    if (root == nullptr) {
        return errors;
    }
    CompilationUnitVisitor unit(fileName, errors);
    // VisitChildren sends only what lies below the root, so a root that is itself a class must be
    // passed to OnRule or no class record would be started.
    if (NameIs(*root, u"ClassDeclaration")) {
        unit.OnRule(*root);
    } else {
        VisitChildren(unit, *root);
    }
    for (ScriptClassInfo& info : unit.classes) {
        auto cls = std::make_unique<ScriptClass>();
        cls->name = info.name;
        // Copied after the walk, when the methods of the class have added their constants; their
        // operands index this one pool.
        cls->constants = info.constants;
        for (const ScriptVarInfo& field : info.shared) {
            cls->sharedNames.emplace(field.name, field.operand.value);
        }
        cls->fieldCount = static_cast<std::uint32_t>(info.fields.size());
        LogPrintf("Compiling class %s", cls->name);
        for (ScriptMethodInfo& methodInfo : info.methods) {
            ScriptMethod method;
            method.name = methodInfo.name;
            method.hash = ScriptNameHash(method.name);
            WString parameterText;
            for (std::size_t i = 0; i < methodInfo.parameters.size(); ++i) {
                // A parameter takes one slot, as in CompileBody.
                method.parameterSizes.push_back(1);
                if (i > 0) {
                    parameterText += u", ";
                }
                parameterText += methodInfo.parameters[i].typeName + u" " + methodInfo.parameters[i].name;
            }
            // The code is moved out of the working record, so the listing below must read it from
            // method.
            method.code = std::move(methodInfo.code);
            // This count includes the parameters, which are the first locals.
            method.locals = methodInfo.maxLocals;
            method.calleeNames = std::move(methodInfo.calleeNames);
            LogPrintf("Compiling function %s %s::%s(%s) <%d>", methodInfo.returnType, cls->name, method.name,
                      parameterText, static_cast<int>(method.locals));
            for (const CodeInstruction& ins : method.code) {
                const char* name = ScriptOpcodeName(ins.opcode);
                // Logs one line per instruction; an opcode without a name is listed as OC_NOP.
                GetLogger()->Write(0, WidenString(name != nullptr ? name : "OC_NOP"));
            }
            cls->methods.push_back(std::move(method));
        }
        // Ownership passes to the caller here, as the list holds plain pointers.
        classes.push_back(cls.release());
    }
    return errors;
}
