// The script compiler from real source: the compile log's opcodes for the cases that decide the
// code's shape, the errors, and programs compiled, linked and run on the VM.

#include "script/tests/CompileRig.h"

#include <gtest/gtest.h>

namespace {

std::string InClass(const std::string& body) {
    return "class T {\n" + body + "\n}\n";
}

struct OpcodeCase {
    const char* what;
    std::string source; // the members of class T
    const char* method;
    const char* opcodes;
};

// Compares the whole opcode sequence of one method per case, so an extra, missing or reordered
// instruction fails. Operands are not part of the comparison; the next test looks at those.
TEST(ScriptCompiler, CompileLogOpcodes) {
    const OpcodeCase cases[] = {
        {"+= with an empty pool", "void F(int x) { x += 1; }", "F", "OC_ADD OC_RET"},
        {"a = b + c", "void F(int a, int b, int c) { a = b + c; }", "F", "OC_ADD OC_MOV OC_RET"},
        {"empty while", "void F(int i, int n) { while (i < n) { } }", "F", "OC_JMP OC_LESS OC_JMP_1 OC_RET"},
        {"sleep without argument", "void F() { Sleep(); }", "F", "OC_SLP OC_RET"},
        {"debug of four", "void F(int a) { Debug(a, a, a, a); }", "F", "OC_DBG OC_RET"},
        {"local without initialiser starts at 0", "void F() { int x; }", "F", "OC_MOV OC_RET"},
        {"for with an assignment init", "void F(int i) { for (i = 0; i < 3; i++) { } }", "F",
         "OC_MOV OC_JMP OC_INC OC_LESS OC_JMP_1 OC_RET"},
        {"if", "int F(int a) { if (a > 1) { a = 2; } return a; }", "F", "OC_GREATER OC_NOP OC_MOV OC_RET"},
        {"if a name is tested against 0", "void F(int done) { if (done) { done = 0; } }", "F",
         "OC_NOTEQUAL OC_NOP OC_MOV OC_RET"},
        {"while (1 == 1)", "void F() { while (1 == 1) { break; } }", "F",
         "OC_JMP OC_JMP OC_EQUAL OC_JMP_1 OC_RET"},
        {"&& in an assignment", "void F(int a, int x, int y, int z, int w) { a = x < y && z < w; }", "F",
         "OC_LESS OC_LESS OC_AND OC_MOV OC_RET"},
        {"|| over &&", "void F(int a, int b, int c, int d) { d = a || b && c; }", "F",
         "OC_AND OC_OR OC_MOV OC_RET"},
        {"operator return to a local", "int F(int a, int b) { return a + b; }", "F", "OC_ADD OC_RET"},
        {"return; ends the method", "void F(int a) { return; a = 1; }", "F", "OC_RET OC_MOV OC_RET"},
        {"call arguments in pairs", "int G(int a, int b, int c) { return a; } void F() { G(1, 2, 3); }", "F",
         "OC_ARG2 OC_ARG OC_CALL OC_RET"},
        {"a chain of additions", "int F(int a) { return a + a + a + a; }", "F",
         "OC_ADD OC_ADD OC_ADD OC_RET"},
        {"an if ending in return keeps the implicit return", "int F(int a) { if (a < 2) { return a; } }", "F",
         "OC_LESS OC_NOP OC_RET OC_RET"},
    };
    for (const OpcodeCase& c : cases) {
        CompiledSource compiled = CompileSource(InClass(c.source));
        // A case that does not parse ends the whole test here, while a wrong error count or
        // sequence below is recorded and the next case still runs.
        ASSERT_TRUE(compiled.parsed) << c.what;
        EXPECT_EQ(compiled.errors, 0) << c.what;
        // The NOP placeholder of an if becomes OC_JMP_0 before the log is written.
        std::string expected = c.opcodes;
        // Ends because the replacement text does not itself contain OC_NOP. For the "if" case,
        // "OC_GREATER OC_NOP OC_MOV OC_RET" becomes "OC_GREATER OC_JMP_0 OC_MOV OC_RET".
        for (std::size_t at; (at = expected.find("OC_NOP")) != std::string::npos;) {
            expected.replace(at, 6, "OC_JMP_0");
        }
        EXPECT_EQ(compiled.Opcodes(c.method), expected) << c.what;
    }
}

// Each block compiles one small method and checks operand kinds and values by instruction index,
// so a change in the emitted sequence shifts what these indexes refer to.
TEST(ScriptCompiler, OperandsOfTheDecidingCases) {
    {
        CompiledSource c = CompileSource(InClass("void F(int x) { x += 1; }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        const CodeInstruction& add = f->code[0];
        EXPECT_EQ(add.op0.kind, LocalSlot);
        EXPECT_EQ(add.op0.value, 0u);
        EXPECT_EQ(add.op1.kind, LocalSlot);
        // For a ConstantWord the value is an index into the class's constant pool, not the
        // literal: index 0 here, where the pool holds the 1 of "x += 1".
        EXPECT_EQ(add.op2.kind, ConstantWord);
        EXPECT_EQ(add.op2.value, 0u);
        EXPECT_EQ(c.classes[0]->constants, std::vector<std::uint32_t>{1});
        EXPECT_EQ(f->parameterSizes, std::vector<std::uint32_t>{1});
    }
    {
        CompiledSource c = CompileSource(InClass("void F(int a, int b, int c) { a = b + c; }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        // Parameters a, b and c take words 0, 1 and 2, so the sum goes to word 3, marked as a
        // compiler temporary. The OC_MOV then copies word 3 to word 0, and the frame is 3
        // parameters plus 1 temporary, 4 words.
        EXPECT_EQ(f->code[0].op0.kind, LocalSlot | CompilerTemp);
        EXPECT_EQ(f->code[0].op0.value, 3u);
        EXPECT_EQ(f->code[1].op0.value, 0u);
        EXPECT_EQ(f->code[1].op1.kind, LocalSlot | CompilerTemp);
        EXPECT_EQ(f->locals, 4u);
    }
    {
        // The empty while: jump 0 to the test, and back over the test and the jump.
        CompiledSource c = CompileSource(InClass("void F(int i, int n) { while (i < n) { } }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        const auto& k = c.classes[0]->constants;
        // Offsets count from the instruction after the jump. The code is OC_JMP, OC_LESS,
        // OC_JMP_1, OC_RET: from index 0, 0 + 1 + 0 gives the test at 1; from index 2, 2 + 1 - 2
        // gives 1 again. The pool stores unsigned words, hence the casts.
        EXPECT_EQ(static_cast<std::int32_t>(k[f->code[0].op1.value]), 0);
        EXPECT_EQ(static_cast<std::int32_t>(k[f->code[2].op2.value]), -2);
    }
    {
        // Sleep uses its second argument; Debug its first three.
        CompiledSource c = CompileSource(InClass("void F(int a, int b) { Sleep(a, b); Debug(1, 2, 3, 4); }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->code[0].op1.kind, LocalSlot);
        EXPECT_EQ(f->code[0].op1.value, 1u);
        EXPECT_EQ(f->code[1].op2.kind, ConstantWord);
        // Sleep(a, b) adds no constants, so the pool starts with Debug's literals. The fourth is
        // stored too, although Debug does not use it.
        EXPECT_EQ(c.classes[0]->constants, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    }
    {
        // 3.75 becomes 3; each literal its own entry; a literal past the int range saturates.
        CompiledSource c =
            CompileSource(InClass("int F() { int a = 3.75; a = 3; a = 99999999999; return a; }"));
        // The two 3s come from 3.75 and from "a = 3": equal values are not merged. The last word
        // is the largest int, put in place of 99999999999; that is logged but leaves the error
        // count at 0.
        EXPECT_EQ(c.classes[0]->constants, (std::vector<std::uint32_t>{3, 3, 2147483647u}));
        EXPECT_TRUE(c.Logged("is over 2147483647"));
        EXPECT_EQ(c.errors, 0);
    }
    {
        // A nested block's local frees its word; the frame counts the deepest nesting once.
        CompiledSource c = CompileSource(InClass("void F() { { int a = 1; } { int b = 2; } }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        // Both initialisers write word 0, since the first block's word is free again when the
        // second block opens. Separate words would make `locals` 2.
        EXPECT_EQ(f->code[0].op0.value, 0u);
        EXPECT_EQ(f->code[1].op0.value, 0u);
        EXPECT_EQ(f->locals, 1u);
    }
    {
        // An operator return goes to a local of its own, not to the first parameter's word.
        CompiledSource c = CompileSource(InClass("int F(int a, int b) { return a + b; }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->code[0].op0.kind, LocalSlot | CompilerTemp);
        // Words 0 and 1 belong to a and b, so the sum goes to word 2 and OC_RET reads it from
        // there. Writing it to word 0 would overwrite parameter a.
        EXPECT_EQ(f->code[0].op0.value, 2u);
        EXPECT_EQ(f->code[1].op1.value, 2u);
    }
    {
        // The call's callee name is kept for link messages.
        CompiledSource c = CompileSource(InClass("void F() { Missing(1); }"));
        const ScriptMethod* f = c.Method("F");
        ASSERT_NE(f, nullptr);
        // No class here has a method Missing, yet F is compiled and holds the entry, which is
        // keyed by the hash of the callee's name.
        ASSERT_EQ(f->calleeNames.count(ScriptNameHash(u"Missing")), 1u);
    }
}

TEST(ScriptCompiler, ClassesFieldsAndTheLog) {
    CompiledSource c = CompileSource("class A { int x; int y; SHARED int s; shared int t;\n"
                                     "  int Get(int v) { return s; } }\n"
                                     "class B { void Run() { } }\n");
    ASSERT_EQ(c.classes.size(), 2u);
    EXPECT_EQ(win32::ToUtf8(c.classes[0]->name), "A");
    EXPECT_EQ(win32::ToUtf8(c.classes[1]->name), "B");
    // Only x and y count as instance fields; s and t are numbered apart, from 0 in order of
    // declaration. SHARED and shared are both taken as the keyword, and looking up "T" finds the
    // field declared as t, so neither depends on case.
    EXPECT_EQ(c.classes[0]->fieldCount, 2u);
    EXPECT_EQ(c.classes[0]->sharedNames.at(u"s"), 0u);
    EXPECT_EQ(c.classes[0]->sharedNames.at(u"T"), 1u);
    const ScriptMethod* get = c.Method("Get");
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->code[0].op1.kind, SharedField);
    EXPECT_EQ(get->hash, ScriptNameHash(u"Get"));
    EXPECT_TRUE(c.Logged("Compiling class A"));
    // The number in angle brackets is 1 for Get's one parameter and 0 for Run. The spacing
    // matters, since Logged looks for the exact text, and CompiledSource::Opcodes depends on the
    // "Compiling function" start and the "::name(" part of this line.
    EXPECT_TRUE(c.Logged("Compiling function  A::Get( v) <1>"));
    EXPECT_TRUE(c.Logged("Compiling function  B::Run() <0>"));
}

// An error does not stop the compile: the rest of the method is still emitted, and the expected
// opcodes pin down what remains of the faulty statement. The assignment to the undefined y keeps
// its OC_MOV, while a misplaced break or continue leaves no instruction.
TEST(ScriptCompiler, ErrorsAreLoggedAndCounted) {
    struct ErrorCase {
        const char* what;
        std::string source;
        const char* logged;
        const char* opcodes; // of F, after the error
    };
    // Builds "G(1, 2, ..., 33)", one argument over the limit of 32. The whole call is dropped,
    // which leaves F with its OC_RET.
    std::string manyArguments = "void F() { G(";
    for (int i = 0; i < 33; ++i) {
        manyArguments += (i ? ", " : "") + std::to_string(i + 1);
    }
    manyArguments += "); }";
    const ErrorCase cases[] = {
        {"undefined identifier", "void F() { y = 1; }",
         "Undefined identifier y referenced in T::F while compiling Scripting\\Test.kx", "OC_MOV OC_RET"},
        {"duplicate local", "void F() { int a = 1; int a = 2; }", "Duplicate a in T::F",
         "OC_MOV OC_MOV OC_RET"},
        {"duplicate parameter", "void F(int a, int a) { }", "Duplicate a in T::F", "OC_RET"},
        {"parameter and local in one scope", "void F(int a) { int a = 1; }", "Duplicate a in T::F",
         "OC_MOV OC_RET"},
        {"break outside a loop", "void F() { break; }", "3:12: break outside a loop in T::F", "OC_RET"},
        {"continue outside a loop", "void F() { if (1) { continue; } }", "continue outside a loop in T::F",
         "OC_NOTEQUAL OC_JMP_0 OC_RET"},
        {"a call of 33 arguments", manyArguments, "has 33 arguments; at most 32 are passed", "OC_RET"},
    };
    for (const ErrorCase& e : cases) {
        CompiledSource compiled = CompileSource("class T {\n\n" + e.source + "\n}\n");
        ASSERT_TRUE(compiled.parsed) << e.what;
        // At least one, not exactly one, so a case may raise further errors as long as the
        // expected message is in the log.
        EXPECT_GE(compiled.errors, 1) << e.what;
        EXPECT_TRUE(compiled.Logged(e.logged)) << e.what;
        EXPECT_EQ(compiled.Opcodes("F"), e.opcodes) << e.what;
    }
    // A nested block's local hides the outer one; neither is a duplicate.
    CompiledSource shadow = CompileSource(InClass("int F() { int a = 1; { int a = 2; a = 3; } return a; }"));
    EXPECT_EQ(shadow.errors, 0);
    const ScriptMethod* f = shadow.Method("F");
    ASSERT_NE(f, nullptr);
    // The outer a has word 0 and the inner a word 1. Instructions 0 and 1 are the two
    // initialisers, so instruction 2 is "a = 3", and it must write the inner word.
    EXPECT_EQ(f->code[2].op0.value, 1u);
}

struct RunCase {
    const char* what;
    std::string source; // the members of class T
    const char* method;
    std::vector<std::int32_t> args;
    std::int32_t expected;
};

TEST(ScriptCompiler, ProgramsRunOnTheVM) {
    // Some expected values by hand. Nested loops: even i are skipped, odd i add 0 + 1 + ... + (i -
    // 1), so 1, 3, 5, 7 and 9 give 0, 3, 10, 21 and 36, and 9 > 7 ends the loop. Logic with 1 and
    // 5: 1 + 1 * 2 = 3. Division: 47 / 5 is 9 and the remainder 2, so 902. The chain groups from
    // the left; from the right it would give 8, not 4. The local x is reset on each pass, so r is
    // 3 + 2 + 1 = 6; a kept x would give 14.
    const RunCase cases[] = {
        {"fib",
         "int Fib(int n) { if (n < 2) { return n; } return Fib(n - 1) + Fib(n - 2); }",
         "Fib",
         {20},
         6765},
        {"gcd",
         "int Gcd(int a, int b) { while (b != 0) { int t = a % b; a = b; b = t; } return a; }",
         "Gcd",
         {1071, 462},
         21},
        {"nested loops with break and continue",
         "int F(int n) { int s = 0; int i = 0; while (i < n) { i++; if (i % 2 == 0) { continue; }\n"
         "  for (int j = 0; j < 100; j++) { if (j >= i) { break; } s += j; }\n"
         "  if (i > 7) { break; } } return s; }",
         "F",
         {100},
         0 + 3 + 10 + 21 + 36},
        {"break in an outer loop before an inner loop",
         "int F() { int k = 0; while (1 == 1) { k++; if (k == 3) { break; } while (0 == 1) { } } return k; }",
         "F",
         {},
         3},
        {"for with an assignment init",
         "int F(int n) { int s = 0; int i; for (i = 1; i <= n; i++) { s += i; } return s; }",
         "F",
         {10},
         55},
        {"recursion through two methods",
         "int Even(int n) { if (n == 0) { return 1; } return Odd(n - 1); }\n"
         "int Odd(int n) { if (n == 0) { return 0; } return Even(n - 1); }",
         "Even",
         {10},
         1},
        {"logic evaluates to 0 or 1",
         "int F(int a, int b) { return (a < b && b < 10) + (a > b || b == 5) * 2; }",
         "F",
         {1, 5},
         3},
        {"instance fields", "int c; int Bump() { c += 2; c = c * 3; return c; }", "Bump", {}, 6},
        {"a condition that is a call",
         "int One() { return 1; } int F() { if (One()) { return 7; } return 8; }",
         "F",
         {},
         7},
        {"division and remainder", "int F(int a, int b) { return a / b * 100 + a % b; }", "F", {47, 5}, 902},
        {"a chain", "int F(int a) { return a - 1 - 2 - 3; }", "F", {10}, 4},
        {"no value returns 0", "void F(int a) { a = 3; return; }", "F", {1}, 0},
        {"a local starts at 0 each time",
         "int F(int n) { int r = 0; while (n > 0) { int x; x += n; r += x; n--; } return r; }",
         "F",
         {3},
         6},
    };
    for (const RunCase& c : cases) {
        CompiledSource compiled = CompileSource(InClass(c.source));
        ASSERT_TRUE(compiled.parsed) << c.what;
        EXPECT_EQ(compiled.errors, 0) << c.what;
        // A new system and instance per case, so fields start afresh: Bump sees c at 0 and returns
        // (0 + 2) * 3 = 6.
        CompiledSystem system(compiled);
        ScriptInstance* instance = system.Instance(u"T");
        ASSERT_NE(instance, nullptr) << c.what;
        EXPECT_TRUE(system.linked) << c.what;
        EXPECT_EQ(system.Call(*instance, WidenString(c.method), c.args), c.expected) << c.what;
        // The result word alone does not show that the method ran to its end; the status tells a
        // finished call from one left sleeping.
        EXPECT_EQ(system.system.vm->lastStatus, ScriptCallStatus::Returned) << c.what;
    }
}

TEST(ScriptCompiler, SharedCounterAcrossInstancesAndSleepResumed) {
    CompiledSource compiled =
        CompileSource("class Counter { shared int total; int mine;\n"
                      "  int Add(int n) { total += n; mine += n; return total; }\n"
                      "  int Mine() { return mine; }\n"
                      "  void Tick(int n) { int i = 0; while (i < n) { Sleep(100); total++; i++; } } }\n");
    ASSERT_EQ(compiled.errors, 0);
    CompiledSystem system(compiled);
    ScriptInstance* a = system.Instance(u"Counter");
    // The lower-case name must find class Counter too, so class lookup does not depend on case.
    // Pointer `a` stays valid as the rig's list grows, because the list holds owning pointers and
    // not the instances themselves.
    ScriptInstance* b = system.Instance(u"counter");
    ASSERT_TRUE(a != nullptr && b != nullptr && system.linked);
    // `total` is one word for both instances and goes 0, 2, 7, while each instance keeps its own
    // `mine`, 2 and 5.
    EXPECT_EQ(system.Call(*a, u"Add", {2}), 2);
    EXPECT_EQ(system.Call(*b, u"Add", {5}), 7);
    EXPECT_EQ(system.Call(*a, u"Mine", {}), 2);
    EXPECT_EQ(system.Call(*b, u"Mine", {}), 5);

    system.Call(*a, u"Tick", {3});
    // Tick sleeps before it counts, so the call comes back from its first pass with `total` still
    // at 7 and one entry waiting in the scheduler.
    EXPECT_EQ(system.system.vm->lastStatus, ScriptCallStatus::Sleeping);
    EXPECT_EQ(system.system.scheduler->SleepingCount(), 1u);
    // Tick(3) goes to sleep three times, and the scheduler has to resume it after each one. Ten
    // updates of 0.05 are enough for all three, after which nothing is left sleeping.
    for (int frame = 0; frame < 10; ++frame) {
        system.system.scheduler->Update(0.05f);
    }
    EXPECT_EQ(system.system.scheduler->SleepingCount(), 0u);
    // Adding 0 reads `total` without changing it: 7 plus the 3 passes of Tick is 10. Asking b
    // shows that what the resumed method on a wrote is shared.
    EXPECT_EQ(system.Call(*b, u"Add", {0}), 10);
}

} // namespace
