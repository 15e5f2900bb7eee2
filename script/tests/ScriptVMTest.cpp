// The opcode table over hand-built code: integer, float, vector and matrix operations, comparisons,
// jumps, the debug print, the temps and the handler names.

#include "core/Math.h"
#include "core/tests/LogCapture.h"
#include "script/tests/ScriptTestRig.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Runs `opcode` on two constant words into local 2 and returns the word.
std::uint32_t Binary(std::uint32_t opcode, std::uint32_t a, std::uint32_t b) {
    // The words are first moved into locals 0 and 1, so the opcode under test reads and writes
    // frame words, and local 2 takes the result. The rig is built anew for each call, so no
    // constants, temps or fields carry over from one case to the next.
    ScriptRig rig;
    rig.Method(
        u"Run", 0, 3,
        {Op(OC_MOV, L(0), rig.K(a)), Op(OC_MOV, L(1), rig.K(b)), Op(opcode, L(2), L(0), L(1)), Ret(L(2))});
    ScriptInstance& instance = rig.Link();
    // This has to be EXPECT, since the ASSERT macros of googletest return without a value and
    // cannot stand in a function that returns a word.
    EXPECT_TRUE(rig.linkedOk);
    // The word is copied out here, because the rig that owns the instance ends with this function.
    return *instance.CallMethodByName(u"Run");
}

std::uint32_t U(std::int32_t v) {
    // The conversion is modulo 2^32, so -1 becomes 0xFFFFFFFF and signed cases can be compared as
    // the raw words that the VM keeps.
    return static_cast<std::uint32_t>(v);
}

TEST(ScriptVMOpcodes, IntegerOperations) {
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    // Arithmetic wraps: MAX + 1 gives MIN, and 65536 * 65536 is 2^32, which leaves 0. Division
    // truncates toward zero (-7 / 2 is -3) and the remainder takes the sign of the dividend (-7 %
    // 3 is -1). MIN / -1 must give MIN with remainder 0, though the plain C++ expression is
    // undefined. AND and OR are logical: 2 AND 3 is 1, where a bitwise AND would give 2. The
    // comparisons are signed, as -1 < 0 would fail on unsigned words.
    struct Case {
        std::uint32_t opcode;
        std::int32_t a, b, expected;
    } cases[] = {
        {OC_ADD, MAX, 1, MIN},
        {OC_SUB, MIN, 1, MAX},
        {OC_MUL, 65536, 65536, 0},
        {OC_MUL, -3, 7, -21},
        {OC_DIV, 7, 2, 3},
        {OC_DIV, -7, 2, -3},
        {OC_DIV, 7, -2, -3},
        {OC_DIV, -7, -2, 3},
        {OC_MOD, 7, 3, 1},
        {OC_MOD, -7, 3, -1},
        {OC_MOD, 7, -3, 1},
        {OC_DIV, MIN, -1, MIN},
        {OC_MOD, MIN, -1, 0},
        {OC_AND, 2, 3, 1},
        {OC_AND, 2, 0, 0},
        {OC_OR, 0, 0, 0},
        {OC_OR, 0, -5, 1},
        {OC_LESS, -1, 0, 1},
        {OC_LESS, 0, 0, 0},
        {OC_LESSEQUAL, 0, 0, 1},
        {OC_EQUAL, 5, 5, 1},
        {OC_EQUAL, 5, 6, 0},
        {OC_GREATEREQUAL, -2, -1, 0},
        {OC_GREATER, 0, -1, 1},
        {OC_NOTEQUAL, 1, 2, 1},
        {OC_NOTEQUAL, 2, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Binary(c.opcode, U(c.a), U(c.b)), U(c.expected)) << c.opcode << " " << c.a << " " << c.b;
    }
}

TEST(ScriptVMOpcodes, FloatOperationsAndNaN) {
    // The sums and products here are exact in binary, so they can be compared with ==. The
    // quotient 1/3 is not, and must equal the single precision division done in C++.
    EXPECT_EQ(WF(Binary(OC_FADD, FW(1.5f), FW(2.25f))), 3.75f);
    EXPECT_EQ(WF(Binary(OC_FSUB, FW(1.5f), FW(2.25f))), -0.75f);
    EXPECT_EQ(WF(Binary(OC_FMUL, FW(1.5f), FW(-2.0f))), -3.0f);
    EXPECT_EQ(WF(Binary(OC_FDIV, FW(1.0f), FW(3.0f))), 1.0f / 3.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Float comparisons answer with the float words 1.0 and 0.0, not with the integers 1 and 0, so
    // the results are read through WF.
    const std::uint32_t compares[] = {OC_FLESS,         OC_FLESSEQUAL, OC_FEQUAL,
                                      OC_FGREATEREQUAL, OC_FGREATER,   OC_FNOTEQUAL};
    for (std::uint32_t opcode : compares) {
        // A comparison with NaN on either side is false, except for "not equal", which is true. A
        // handler that built "not equal" or "greater or equal" by turning round another comparison
        // wrongly would show up here.
        const float expected = opcode == OC_FNOTEQUAL ? 1.0f : 0.0f;
        EXPECT_EQ(WF(Binary(opcode, FW(nan), FW(1.0f))), expected) << opcode;
        EXPECT_EQ(WF(Binary(opcode, FW(1.0f), FW(nan))), expected) << opcode;
    }
    EXPECT_EQ(WF(Binary(OC_FLESS, FW(1.0f), FW(2.0f))), 1.0f);
    EXPECT_EQ(WF(Binary(OC_FLESSEQUAL, FW(2.0f), FW(2.0f))), 1.0f);
    EXPECT_EQ(WF(Binary(OC_FEQUAL, FW(2.0f), FW(2.0f))), 1.0f);
    EXPECT_EQ(WF(Binary(OC_FGREATEREQUAL, FW(1.0f), FW(2.0f))), 0.0f);
    EXPECT_EQ(WF(Binary(OC_FGREATER, FW(3.0f), FW(2.0f))), 1.0f);
    EXPECT_EQ(WF(Binary(OC_FNOTEQUAL, FW(2.0f), FW(2.0f))), 0.0f);
}

// Runs one vector opcode over fields: a at 0, b at 16, d at 32, and returns the field words.
std::vector<std::uint32_t> VectorOp(std::uint32_t opcode, const std::vector<float>& a,
                                    const std::vector<float>& b) {
    ScriptRig rig;
    // Three blocks of 16 words, so that even a 4x4 matrix fits each operand and the result without
    // overlap.
    rig.cls.fieldCount = 48;
    rig.Method(u"Run", 0, 0, {Op(opcode, Fld(32), Fld(0), Fld(16)), Ret()});
    ScriptInstance& instance = rig.Link();
    EXPECT_TRUE(rig.linkedOk);
    // Only as many words are set as the operand has. The result block from field 32 on is left
    // alone, so the callers can see which words the opcode wrote.
    for (std::size_t i = 0; i < a.size(); ++i) {
        instance.fields[i] = FW(a[i]);
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        instance.fields[16 + i] = FW(b[i]);
    }
    instance.CallMethodByName(u"Run");
    // The return type is a value, so the fields are copied and outlive the rig.
    return instance.fields;
}

TEST(ScriptVMOpcodes, VectorsAgainstCoreMath) {
    std::vector<std::uint32_t> f = VectorOp(OC_F2DIV, {1, 9}, {2, 3});
    EXPECT_EQ(WF(f[32]), 0.5f);
    EXPECT_EQ(WF(f[33]), 3.0f);
    // Field 34 would be the third component, so a zero there shows that a two-float opcode stops
    // after fields 32 and 33.
    EXPECT_EQ(f[34], 0u); // two floats only
    f = VectorOp(OC_F2SUB, {1, 9}, {2, 3});
    EXPECT_EQ(WF(f[33]), 6.0f);
    const Vec3 a{1, 2, 3}, b{4, -5, 0.5f};
    struct {
        std::uint32_t opcode;
        Vec3 expected;
    } vec3[] = {{OC_F3ADD, Vec3Add(a, b)},
                {OC_F3SUB, Vec3Sub(a, b)},
                {OC_F3MUL, Vec3MulComponents(a, b)},
                {OC_F3DIV, {a.x / b.x, a.y / b.y, a.z / b.z}}};
    // Each result must match the core math function or the plain C++ quotient exactly, component
    // by component. Field 35 lies just after the three floats and must stay zero.
    for (const auto& c : vec3) {
        f = VectorOp(c.opcode, {a.x, a.y, a.z}, {b.x, b.y, b.z});
        EXPECT_EQ(WF(f[32]), c.expected.x);
        EXPECT_EQ(WF(f[33]), c.expected.y);
        EXPECT_EQ(WF(f[34]), c.expected.z);
        EXPECT_EQ(f[35], 0u);
    }
    const Quat q1 = Quat::FromAxisAngle({0, 1, 0}, 0.5f), q2 = Quat::FromAxisAngle({1, 0, 0}, 1.25f);
    const Quat q = QuatMultiply(q1, q2);
    // Quaternions lie in the fields as x, y, z, w, which puts the result's x in field 32 and its w
    // in field 35.
    f = VectorOp(OC_QMUL, {q1.x, q1.y, q1.z, q1.w}, {q2.x, q2.y, q2.z, q2.w});
    EXPECT_EQ(WF(f[32]), q.x);
    EXPECT_EQ(WF(f[35]), q.w);
    std::vector<float> ma(16), mb(16);
    // The elements are small multiples of one half: ma runs from -3.0 to 4.5, and mb repeats -1,
    // 1, 3, 0, 2. Their products and sums are exact in single precision, so the exact comparisons
    // below do not depend on the order in which a multiplication adds its terms.
    for (int i = 0; i < 16; ++i) {
        ma[i] = static_cast<float>(i) * 0.5f - 3.0f;
        mb[i] = static_cast<float>((i * 7) % 5) - 1.0f;
    }
    Matrix44 m44a, m44b;
    // 64 bytes are 16 floats, and the 3x4 matrices below take 48 bytes, the first 12 floats of the
    // same data.
    std::memcpy(m44a.m, ma.data(), 64);
    std::memcpy(m44b.m, mb.data(), 64);
    const Matrix44 m44 = Matrix44Multiply(m44a, m44b);
    f = VectorOp(OC_M44MUL, ma, mb);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(WF(f[32 + i]), m44.m[i]) << i;
    }
    Matrix34 m34a, m34b;
    std::memcpy(m34a.m, ma.data(), 48);
    std::memcpy(m34b.m, mb.data(), 48);
    const Matrix34 m34 = Matrix::MulRotation3x4(m34a, m34b);
    f = VectorOp(OC_M34MUL, std::vector<float>(ma.begin(), ma.begin() + 12),
                 std::vector<float>(mb.begin(), mb.begin() + 12));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(WF(f[32 + i]), m34.m[i]) << i;
    }
    // The 3x4 result fills fields 32 to 43, so field 44 is the first word that the opcode must
    // leave alone.
    EXPECT_EQ(f[44], 0u);
}

TEST(ScriptVMOpcodes, WideningClearsComponents) {
    ScriptRig rig;
    rig.cls.fieldCount = 12;
    // Each opcode works in place on one operand. OC_F_F2 keeps word 0 and clears word 1, OC_F_F3
    // keeps word 4 and clears 5 and 6, and OC_F2_F3 keeps 8 and 9 and clears 10.
    rig.Method(u"Run", 0, 0, {Op(OC_F_F2, Fld(0)), Op(OC_F_F3, Fld(4)), Op(OC_F2_F3, Fld(8)), Ret()});
    ScriptInstance& instance = rig.Link();
    // Every field starts at 7, so a cleared word stands out, and the sevens left at 2, 3, 7 and 11
    // show that nothing past a vector's end was touched.
    for (std::uint32_t& w : instance.fields) {
        w = FW(7.0f);
    }
    instance.CallMethodByName(u"Run");
    const std::uint32_t seven = FW(7.0f), zero = FW(0.0f);
    EXPECT_EQ(instance.fields, (std::vector<std::uint32_t>{seven, zero, seven, seven, seven, zero, zero,
                                                           seven, seven, seven, zero, seven}));
}

TEST(ScriptVMOpcodes, MovesAndSteps) {
    ScriptRig rig;
    rig.cls.fieldCount = 6;
    // The locals become 41 + 1 = 42 and -5 - 1 = -6, so the sum is 36. OC_MOVX takes its length in
    // bytes: 12 bytes are the three words from field 3 on, moved to field 1 on.
    rig.Method(u"Run", 0, 2,
               {Op(OC_MOV, L(0), rig.KI(41)), Op(OC_INC, L(0)), Op(OC_MOV, L(1), rig.KI(-5)),
                Op(OC_DEC, L(1)), Op(OC_MOVX, Fld(1), Fld(3), rig.KI(12)), Op(OC_ADD, Fld(0), L(0), L(1)),
                Ret(Fld(0))});
    ScriptInstance& instance = rig.Link();
    ASSERT_TRUE(rig.linkedOk);
    // Source fields 3 to 5 and target fields 1 to 3 share field 3. The copy must still deliver 10,
    // 11, 12; one that began at the high end would overwrite field 3 before reading it and put 12
    // into field 1.
    instance.fields = {0, 0, 0, 10, 11, 12};
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), 36u);
    EXPECT_EQ(instance.fields, (std::vector<std::uint32_t>{36, 10, 11, 12, 11, 12}));
}

// Jumps: offset 0 goes on, JMP_0 with a set condition does not jump, JMP_1 jumps for any non-zero
// condition (2 included), backward jumps loop.
TEST(ScriptVMOpcodes, Jumps) {
    struct Case {
        std::uint32_t opcode;
        std::int32_t condition, offset;
        std::uint32_t expected; // 2: fell through, 1: jumped over one instruction
    } cases[] = {{OC_JMP, 0, 0, 2},   {OC_JMP, 0, 1, 1},   {OC_JMP_0, 0, 1, 1},
                 {OC_JMP_0, 1, 1, 2}, {OC_JMP_0, 0, 0, 2}, {OC_JMP_1, 1, 1, 1},
                 {OC_JMP_1, 2, 1, 1}, {OC_JMP_1, 0, 1, 2}, {OC_JMP_1, -1, 1, 1}};
    for (const Case& c : cases) {
        ScriptRig rig;
        // The unconditional jump has its offset in the second operand, while the conditional ones
        // have the condition there and the offset in the third.
        const CodeInstruction jump = c.opcode == OC_JMP
                                         ? Op(OC_JMP, PC(), rig.KI(c.offset))
                                         : Op(c.opcode, PC(), rig.KI(c.condition), rig.KI(c.offset));
        // Offsets count from the instruction after the jump. Offset 0 therefore runs both
        // increments and returns 2, and offset 1 skips the first and returns 1.
        rig.Method(u"Run", 0, 1,
                   {Op(OC_MOV, L(0), rig.KI(0)), jump, Op(OC_INC, L(0)), Op(OC_INC, L(0)), Ret(L(0))});
        ScriptInstance& instance = rig.Link();
        ASSERT_TRUE(rig.linkedOk);
        EXPECT_EQ(*instance.CallMethodByName(u"Run"), c.expected) << c.opcode << " " << c.condition;
    }
    // while (i < 10) i = i + 1
    ScriptRig rig;
    // The exit jump at index 1 goes to 2 + 2 = 4, the return. The jump back at index 3 goes to 4 -
    // 4 = 0, so the comparison runs again before each turn.
    rig.Method(u"Run", 0, 2,
               {Op(OC_LESS, L(1), L(0), rig.KI(10)), Op(OC_JMP_0, PC(), L(1), rig.KI(2)), Op(OC_INC, L(0)),
                Op(OC_JMP, PC(), rig.KI(-4)), Ret(L(0))});
    EXPECT_EQ(*rig.Link().CallMethodByName(u"Run"), 10u);
}

TEST(ScriptVMOpcodes, DebugPrintTempsAndTrace) {
    ScriptRig rig;
    // The temps are read without being written first. They start as 1000 plus their index, so T(0)
    // prints 1000, T(63) prints 1063, and T(7) makes the method return 1007. The print shows the
    // bare word as a signed integer, which turns 1.0f (0x3F800000) into 1065353216.
    rig.Method(u"Run", 0, 1,
               {Op(OC_DBG, rig.KI(-3), T(0), T(63)), Op(OC_DBG, rig.KF(1.0f)), Op(OC_DBG, None(), rig.KI(5)),
                Op(OC_MOV, L(0), T(7)), Ret(L(0))});
    ScriptInstance& instance = rig.Link();
    LogCapture capture;
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), 1007u);
    EXPECT_TRUE(capture.Contains("Debug (-3, 1000, 1063)"));
    EXPECT_TRUE(capture.Contains("Debug (1065353216)"));
    EXPECT_TRUE(capture.Contains("Debug (, 5)")); // the separator comes with every operand after the first
    // Tracing a linked instruction prints the opcode's name and the current words of its operands.
    // An empty instruction has no operands to read, and prints -99 for each.
    rig.vm().TraceInstruction(instance.functions[0].code[0]);
    EXPECT_TRUE(capture.Contains("OC_DBG -3 1000 1063"));
    rig.vm().TraceInstruction(VMInstruction{});
    EXPECT_TRUE(capture.Contains("OC_NOP -99 -99 -99"));
}

TEST(ScriptVMOpcodes, HandlerNames) {
    ScriptVM vm;
    int named = 0;
    for (std::uint32_t i = 0; i < ScriptVM::OPCODE_COUNT; ++i) {
        // A slot has both a handler and a name or neither. The count below and the sampled names
        // pin the numbering, since one entry in the wrong place would shift names that scripts
        // reach by opcode number.
        EXPECT_EQ(vm.handlers[i] != nullptr, !vm.names[i].empty()) << i;
        named += vm.handlers[i] != nullptr ? 1 : 0;
    }
    EXPECT_EQ(named, 51);
    EXPECT_EQ(vm.names[0], u"OC_NOP");
    EXPECT_EQ(vm.names[37], u"OC_FNOTEQUAL");
    EXPECT_EQ(vm.names[44], u"OC_JMP_1");
    EXPECT_EQ(vm.names[58], u"OC_M44MUL");
    EXPECT_EQ(vm.names[63], u"OC_F2_F3");
    // These are gaps in the numbering. Their handlers stay null, and linking refuses a method that
    // uses such an opcode.
    for (std::uint32_t empty : {25u, 38u, 41u, 45u, 50u, 59u, 60u}) {
        EXPECT_EQ(vm.handlers[empty], nullptr) << empty;
    }
    // The starting values of the temps, which the debug print test counts on.
    EXPECT_EQ(vm.temps[0], 1000u);
    EXPECT_EQ(vm.temps[63], 1063u);
}

} // namespace

namespace {

TEST(ScriptVMLink, RefusedMethods) {
    // `what` is both the label of the case and a piece of the reason that must stand in the log.
    // `code` is a function and not a ready list, because its constants have to be added to the rig
    // of that case.
    struct Case {
        const char* what;
        std::uint32_t locals;
        std::vector<CodeInstruction> (*code)(ScriptRig&);
    } cases[] = {
        {"no handler", 1,
         [](ScriptRig&) {
             return std::vector<CodeInstruction>{Op(25), Ret()};
         }},
        {"no handler", 1,
         [](ScriptRig&) {
             return std::vector<CodeInstruction>{Op(60), Ret()};
         }},
        {"no handler", 1,
         [](ScriptRig&) {
             return std::vector<CodeInstruction>{Op(65), Ret()};
         }},
        {"no handler", 1,
         [](ScriptRig&) {
             return std::vector<CodeInstruction>{Op(66), Ret()};
         }},
        {"jump leaving", 1,
         [](ScriptRig& r) {
             // From index 0 this goes to 0 + 1 + 1 = 2, one past the last of the two instructions.
             return std::vector<CodeInstruction>{Op(OC_JMP, PC(), r.KI(1)), Ret()};
         }},
        {"jump leaving", 1,
         [](ScriptRig& r) {
             // From index 0 this goes to 0 + 1 - 2 = -1, before the first instruction.
             return std::vector<CodeInstruction>{Op(OC_JMP, PC(), r.KI(-2)), Ret()};
         }},
        {"not a constant", 1,
         [](ScriptRig&) {
             // A jump offset must be a constant, because a target read from a local could not be
             // checked at link time.
             return std::vector<CodeInstruction>{Op(OC_JMP, PC(), L(0)), Ret()};
         }},
        {"frame over", 1020, [](ScriptRig&) { return std::vector<CodeInstruction>{Ret()}; }},
        {"runs off", 1, [](ScriptRig&) { return std::vector<CodeInstruction>{Op(OC_NOP)}; }},
        {"runs off", 1, [](ScriptRig&) { return std::vector<CodeInstruction>{}; }},
        {"outside its words", 1,
         [](ScriptRig&) {
             // With one local, index 0 is the only valid one.
             return std::vector<CodeInstruction>{Op(OC_MOV, L(1), L(0)), Ret()};
         }},
        {"outside its words", 1,
         [](ScriptRig&) {
             // The start of the operand is valid, but a three-float opcode reaches words 0 to 2
             // and the method has one local. The check has to cover the full width.
             return std::vector<CodeInstruction>{Op(OC_F3ADD, L(0), L(0), L(0)), Ret()};
         }},
        {"outside its words", 1,
         [](ScriptRig&) {
             // There are 64 temps, so 63 is the last index.
             return std::vector<CodeInstruction>{Op(OC_MOV, T(64), L(0)), Ret()};
         }},
        {"write to a constant", 1,
         [](ScriptRig& r) {
             // Constants may be read by any instruction but must not be a target.
             return std::vector<CodeInstruction>{Op(OC_MOV, r.KI(1), L(0)), Ret()};
         }},
        {"OC_MOVX", 4,
         [](ScriptRig&) {
             // The byte count of the move must be a constant, or its reach could not be checked
             // when linking.
             return std::vector<CodeInstruction>{Op(OC_MOVX, L(0), L(1), L(2)), Ret()};
         }},
        {"outside its words", 4,
         [](ScriptRig& r) {
             // 12 bytes from local 2 are locals 2, 3 and 4, and the last valid local is 3. The
             // target, locals 0 to 2, would fit.
             return std::vector<CodeInstruction>{Op(OC_MOVX, L(0), L(2), r.KI(12)), Ret()};
         }},
        {"not a function", 1,
         [](ScriptRig&) {
             return std::vector<CodeInstruction>{Op(OC_CALL, L(0), VM(), L(0)), Ret()};
         }},
    };
    for (const Case& c : cases) {
        ScriptRig rig;
        // The bad method comes first, so the good one also shows that linking goes on after a
        // refusal.
        rig.Method(u"Bad", 0, c.locals, c.code(rig));
        rig.Method(u"Good", 0, 1, {Op(OC_MOV, L(0), rig.KI(9)), Ret(L(0))});
        // The capture must exist before Link, which is where the refusal is logged.
        LogCapture capture;
        ScriptInstance& instance = rig.Link();
        EXPECT_FALSE(rig.linkedOk) << c.what;
        EXPECT_TRUE(capture.Contains("Script method Test::Bad refused: ")) << c.what;
        EXPECT_TRUE(capture.Contains(c.what))
            << c.what << ": " << ToNarrow(capture.lines.empty() ? WString() : capture.lines[0]);
        // The refused method returns nothing; the rest of the class runs.
        EXPECT_EQ(*instance.CallMethodByName(u"Bad"), 0u) << c.what;
        // The call to the good method follows the call to the refused one, so it also shows that
        // the refused call leaves the VM usable.
        EXPECT_EQ(*instance.CallMethodByName(u"Good"), 9u) << c.what;
    }
    // 1,019 locals make the largest frame: 1,024 words.
    ScriptRig rig;
    // The highest local is written and read back, which shows that the last word of the largest
    // frame can really be used. With 1,020 locals, as in the table above, the frame is one word
    // too large.
    rig.Method(u"Big", 0, 1019, {Op(OC_MOV, L(1018), rig.KI(4)), Ret(L(1018))});
    ScriptInstance& big = rig.Link();
    EXPECT_TRUE(rig.linkedOk);
    EXPECT_EQ(*big.CallMethodByName(u"Big"), 4u);
}

TEST(ScriptVMLink, EmptyOperandsStubsAndSecondLink) {
    ScriptRig rig;
    ScriptMethod& method = rig.Method(u"Run", 0, 1,
                                      {Op(OC_ADD, None(), rig.KI(1), rig.KI(2)), Op(OC_MOV, L(0), rig.KI(5)),
                                       Op(OC_CALL, L(0), VM(), Fn(u"Missing")),
                                       Op(OC_CALL, L(0), VM(), Fn(u"Missing")), Ret(L(0))});
    // The code holds just the hash of the callee. This entry gives the log its readable name, and
    // so must be set before linking.
    method.calleeNames[ScriptNameHash(u"Missing")] = u"Missing";
    LogCapture capture;
    ScriptInstance& instance = rig.Link();
    EXPECT_TRUE(rig.linkedOk);
    // An empty target operand is pointed at the VM's scratch words, so a handler can store its
    // result without asking whether there is a target.
    EXPECT_EQ(instance.functions[0].code[0].op0, rig.vm().scratch);
    int unresolved = 0;
    for (const WString& line : capture.lines) {
        unresolved += line.find(u"Unresolved call Missing in Test::Run") != WString::npos ? 1 : 0;
    }
    EXPECT_EQ(unresolved, 1); // logged once
    // Local 0 held 5 before the calls, so the 0 shows that a call to an unresolved function stores
    // 0 in its result.
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), 0u);
    // The sum 1 + 2 of the instruction without a target landed in scratch.
    EXPECT_EQ(rig.vm().scratch[0], 3u);
    // A second link must fail and change nothing: the five instructions are neither added again
    // nor replaced by a different number.
    EXPECT_FALSE(instance.LinkInstance());
    EXPECT_TRUE(capture.Contains("Script instance of Test is already linked"));
    EXPECT_EQ(instance.functions[0].code.size(), 5u);
}

} // namespace

namespace {

// Loops as the compiler emits them, run fused and unfused: the same results, fewer instructions.
struct Loop {
    // The first letter matters: the test passes float arguments to a loop whose text begins with
    // 'f', so an integer loop must not begin with it.
    const char* what;
    std::size_t fusedSize; // instructions after fusion
    std::vector<CodeInstruction> (*code)(ScriptRig&);
};

// Locals: 0 n, 1 s, 2 i, 3 and up compiler temporaries.
const Loop LOOPS[] = {
    {"while (i < n) { s = s + i % 7; i = i + 1; }", 6,
     [](ScriptRig& r) {
         // Three pairs fuse, which takes nine instructions to six: the comparison with its jump,
         // and each of the two additions with the move that follows it. The jumps go to 2 + 6 = 8,
         // the return, and to 8 - 8 = 0, and must reach the same instructions after fusion.
         return std::vector<CodeInstruction>{Op(OC_LESS, LT(3), L(2), L(0)),
                                             Op(OC_JMP_0, PC(), LT(3), r.KI(6)),
                                             Op(OC_MOD, LT(4), L(2), r.KI(7)),
                                             Op(OC_ADD, LT(5), L(1), LT(4)),
                                             Op(OC_MOV, L(1), LT(5)),
                                             Op(OC_ADD, LT(6), L(2), r.KI(1)),
                                             Op(OC_MOV, L(2), LT(6)),
                                             Op(OC_JMP, PC(), r.KI(-8)),
                                             Ret(L(1))};
     }},
    {"do { s = s + i * 3; i = i + 1; } while (i < n)", 5,
     [](ScriptRig& r) {
         // The addition and its move fuse, as do the comparison and the backward JMP_1, so seven
         // become five. The test stands at the end, so the body runs once even for n = 0.
         return std::vector<CodeInstruction>{Op(OC_MUL, LT(3), L(2), r.KI(3)),
                                             Op(OC_ADD, LT(4), L(1), LT(3)),
                                             Op(OC_MOV, L(1), LT(4)),
                                             Op(OC_INC, L(2)),
                                             Op(OC_LESS, LT(5), L(2), L(0)),
                                             Op(OC_JMP_1, PC(), LT(5), r.KI(-6)),
                                             Ret(L(1))};
     }},
    // The move is a jump target: the pair before it must not fuse.
    {"a jump onto the move", 8,
     [](ScriptRig& r) {
         // The jump at index 4 goes to 5 + 1 = 6, the move, and skips the subtraction. Were the
         // subtraction and the move fused, no separate move would be left to land on. Only the
         // comparison and its jump fuse, so nine become eight.
         return std::vector<CodeInstruction>{Op(OC_LESS, LT(3), L(2), L(0)),
                                             Op(OC_JMP_0, PC(), LT(3), r.KI(6)),
                                             Op(OC_INC, L(2)),
                                             Op(OC_ADD, LT(4), L(1), L(2)),
                                             Op(OC_JMP, PC(), r.KI(1)),
                                             Op(OC_SUB, LT(4), L(1), r.KI(1)),
                                             Op(OC_MOV, L(1), LT(4)),
                                             Op(OC_JMP, PC(), r.KI(-8)),
                                             Ret(L(1))};
     }},
    {"float: while (x < n) x = x + 0.5", 4,
     [](ScriptRig& r) {
         // The float comparison fuses with its jump and the float addition with its move, so six
         // become four. Steps of 0.5 are exact, so x meets n without rounding.
         return std::vector<CodeInstruction>{
             Op(OC_FLESS, LT(3), L(1), L(0)),      Op(OC_JMP_0, PC(), LT(3), r.KI(3)),
             Op(OC_FADD, LT(4), L(1), r.KF(0.5f)), Op(OC_MOV, L(1), LT(4)),
             Op(OC_JMP, PC(), r.KI(-5)),           Ret(L(1))};
     }},
};

TEST(ScriptVMLink, FusedAndUnfusedAgree) {
    for (const Loop& loop : LOOPS) {
        std::vector<std::uint32_t> results[2];
        for (int fused = 0; fused < 2; ++fused) {
            ScriptRig rig;
            // This must be set before Link, which decides on fusion when it builds the instance's
            // code.
            rig.vm().fuse = fused != 0;
            rig.Method(u"Run", 1, 7, loop.code(rig));
            ScriptInstance& instance = rig.Link();
            ASSERT_TRUE(rig.linkedOk) << loop.what;
            // Fusion shortens only the linked copy; the class keeps its own code, whose size is
            // the measure for the unfused run.
            EXPECT_EQ(instance.functions[0].code.size(),
                      fused != 0 ? loop.fusedSize : rig.cls.methods[0].code.size())
                << loop.what;
            const bool isFloat = loop.what[0] == 'f';
            // The arguments cover a loop with no turns, one turn and many.
            for (std::int32_t n : {0, 1, 2, 7, 100}) {
                std::uint32_t word = isFloat ? FW(static_cast<float>(n)) : static_cast<std::uint32_t>(n);
                results[fused].push_back(*instance.CallMethodByName(u"Run", &word));
                // Two runs that were both cut short could leave equal words, so each must also
                // have returned normally.
                EXPECT_EQ(rig.vm().lastStatus, ScriptCallStatus::Returned) << loop.what;
            }
        }
        EXPECT_EQ(results[0], results[1]) << loop.what;
    }
    // The first loop's sum for n = 100: the sum of i % 7.
    std::uint32_t expected = 0;
    // The agreement above would hold even if both runs were wrong in the same way, so one result
    // is also worked out in C++. The numbers 0 to 97 make 14 rounds of 21, which is 294, and 98
    // and 99 add 0 and 1, giving 295.
    for (std::uint32_t i = 0; i < 100; ++i) {
        expected += i % 7;
    }
    ScriptRig rig;
    rig.Method(u"Run", 1, 7, LOOPS[0].code(rig));
    std::uint32_t n = 100;
    EXPECT_EQ(*rig.Link().CallMethodByName(u"Run", &n), expected);
}

} // namespace
