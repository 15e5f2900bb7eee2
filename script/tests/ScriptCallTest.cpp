// Calls and returns: saved frame words, nested returns, natives, "sin", the host's call forms, and
// the run-time faults that end a run and leave the VM ready for the next call.

#include "core/VarTree.h"
#include "core/tests/LogCapture.h"
#include "script/tests/ScriptTestRig.h"

#include <gtest/gtest.h>

namespace {

ScriptVM* probeVm = nullptr;
std::uint32_t probeSaved = 0;
std::uint32_t* probeArgs[5] = {};
int probeCalls = 0;

void Probe(ScriptInstance*, std::uint32_t* result) {
    probeSaved = probeVm->currentContext->count;
    *result = 77;
}
void Four(ScriptInstance*, std::uint32_t* result, std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
          std::uint32_t* d) {
    probeArgs[0] = a;
    probeArgs[1] = b;
    probeArgs[2] = c;
    probeArgs[3] = d;
    ++probeCalls;
    *result = *a + *b + *c + *d;
}

// Enters a native in the instance's maps (before linking).
void AddNative(ScriptInstance& instance, ScriptFunction& function, const WString& name, NativeFunction native,
               std::uint32_t parameters) {
    function.name = name;
    function.context = &instance;
    function.native = native;
    function.parameterSizes.assign(parameters, 1);
    instance.byName[name] = &function;
    instance.byHash[ScriptNameHash(name)] = &function;
}

TEST(ScriptVMCalls, SavedWordsAndNestedReturn) {
    ScriptRig rig;
    // Outer(x): local 1 = Inner(x + 1) + 1; Inner(y) (two locals): probe, return y * 2.
    rig.Method(u"Outer", 1, 3,
               {Op(OC_ADD, L(2), L(0), rig.KI(1)), Op(OC_MOV, L(0), rig.KI(100)), Op(OC_ARG, VM(), L(2)),
                Op(OC_CALL, L(1), VM(), Fn(u"Inner")), Op(OC_ADD, L(1), L(1), rig.KI(1)),
                Op(OC_CALL, L(2), VM(), Fn(u"Probe")), Op(OC_ADD, L(1), L(1), L(0)), Ret(L(1))});
    rig.Method(u"Inner", 1, 2,
               {Op(OC_CALL, L(1), VM(), Fn(u"Probe")), Op(OC_MUL, L(1), L(0), rig.KI(2)), Ret(L(1))});
    ScriptInstance& instance = rig.Make();
    ScriptFunction probe;
    AddNative(instance, probe, u"Probe", reinterpret_cast<NativeFunction>(&Probe), 0);
    ASSERT_TRUE(instance.LinkInstance());
    probeVm = &rig.vm();
    std::uint32_t x = 4;
    // Entered from the host, Outer saves nothing.
    EXPECT_EQ(*instance.CallMethodByName(u"Outer", &x), (4u + 1) * 2 + 1 + 100);
    EXPECT_EQ(probeSaved, 0u);
    ScriptRig rig2;
    rig2.Method(u"Outer", 0, 1, {Op(OC_CALL, L(0), VM(), Fn(u"Inner")), Ret(L(0))});
    rig2.Method(u"Inner", 0, 2, {Op(OC_CALL, L(1), VM(), Fn(u"Probe")), Ret(L(1))});
    ScriptInstance& second = rig2.Make();
    ScriptFunction probe2;
    AddNative(second, probe2, u"Probe", reinterpret_cast<NativeFunction>(&Probe), 0);
    ASSERT_TRUE(second.LinkInstance());
    probeVm = &rig2.vm();
    // Entered from code, Inner saves its own frame (5 header words + 2 locals) and the count word.
    EXPECT_EQ(*second.CallMethodByName(u"Outer"), 77u);
    EXPECT_EQ(probeSaved, ScriptVM::HEADER_WORDS + 2 + 1);
    EXPECT_EQ(rig2.vm().ownContext.count, 0u);
}

TEST(ScriptVMCalls, NativesWithFourAndFiveParameters) {
    ScriptRig rig;
    rig.Method(u"Run", 0, 6,
               {Op(OC_MOV, L(0), rig.KI(1)), Op(OC_MOV, L(1), rig.KI(2)), Op(OC_MOV, L(2), rig.KI(3)),
                Op(OC_MOV, L(3), rig.KI(4)), Op(OC_ARG2, VM(), L(0), L(1)), Op(OC_ARG2, VM(), L(2), L(3)),
                Op(OC_CALL, L(4), VM(), Fn(u"Four")), Op(OC_ARG2, VM(), L(0), L(1)),
                Op(OC_ARG2, VM(), L(2), L(3)), Op(OC_ARG, VM(), L(3)), Op(OC_MOV, L(5), rig.KI(-1)),
                Op(OC_CALL, L(5), VM(), Fn(u"Five")), Op(OC_ARG, VM(), L(1)),
                Op(OC_CALL, L(0), VM(), Fn(u"Four")), Op(OC_MUL, L(4), L(4), rig.KI(1000)),
                Op(OC_ADD, L(4), L(4), L(5)), Op(OC_MUL, L(4), L(4), rig.KI(100)),
                Op(OC_ADD, L(4), L(4), L(0)), Ret(L(4))});
    ScriptInstance& instance = rig.Make();
    ScriptFunction four, five;
    AddNative(instance, four, u"Four", reinterpret_cast<NativeFunction>(&Four), 4);
    AddNative(instance, five, u"Five", reinterpret_cast<NativeFunction>(&Four), 5);
    ASSERT_TRUE(instance.LinkInstance());
    probeCalls = 0;
    // Four gets the four addresses (10); Five is not called and its caller keeps the old result word
    // (10); the last call passes one argument: the rest are zero words (2).
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), (10u * 1000 + 10) * 100 + 2);
    EXPECT_EQ(probeCalls, 2);
    EXPECT_EQ(*probeArgs[1], 0u);
}

TEST(ScriptVMCalls, SinAndTheHostForms) {
    ScriptRig rig;
    rig.Method(u"ScriptSin", 1, 2, {Op(OC_ADD, L(1), L(0), rig.KI(1000)), Ret(L(1))});
    rig.Method(u"UseSin", 1, 2,
               {Op(OC_ARG, VM(), L(0)), Op(OC_CALL, L(1), VM(), Fn(u"sin")), Op(OC_INC, L(1)), Ret(L(1))});
    rig.Method(u"Three", 3, 4,
               {Op(OC_MUL, L(3), L(0), rig.KI(100)), Op(OC_MUL, L(1), L(1), rig.KI(10)),
                Op(OC_ADD, L(3), L(3), L(1)), Op(OC_ADD, L(3), L(3), L(2)), Ret(L(3))});
    rig.Method(u"Seven", 0, 0, {Ret(rig.KI(7))});
    ScriptInstance& instance = rig.Link();
    ASSERT_TRUE(rig.linkedOk);
    std::uint32_t five = 5;
    EXPECT_EQ(*instance.CallMethodByName(u"usesin", &five), 1006u);
    EXPECT_EQ(*instance.CallMethodByName(u"SIN", &five), 1005u); // the native through the host
    EXPECT_EQ(*instance.CallMethodByName(u"Seven"), 7u);
    std::uint32_t a = 1, b = 2, c = 3, d = 4;
    std::uint32_t* all[] = {&a, &b, &c, &d};
    EXPECT_EQ(*instance.CallMethodByName(u"Three", all, 4), 123u); // the extra address is ignored
    EXPECT_EQ(*instance.CallMethodByName(u"Three", all, 2), 120u); // a missing parameter starts at 0
    EXPECT_EQ(*instance.CallMethodByName(u"Three", &c), 300u);
    LogCapture capture;
    EXPECT_EQ(*instance.CallMethodByName(u"Nothing"), 0u);
    EXPECT_TRUE(capture.Contains("Script method Nothing not found in Test"));
    EXPECT_EQ(rig.vm().lastStatus, ScriptCallStatus::Failed);

    // Without "ScriptSin", "sin" gives 0; a method named "sin" hides the native.
    ScriptRig bare;
    bare.Method(u"UseSin", 1, 2, {Op(OC_ARG, VM(), L(0)), Op(OC_CALL, L(1), VM(), Fn(u"sin")), Ret(L(1))});
    ScriptInstance& noSin = bare.Link();
    EXPECT_EQ(*noSin.CallMethodByName(u"UseSin", &five), 0u);
    EXPECT_TRUE(capture.Contains("Script method ScriptSin not found in Test"));
    ScriptRig own;
    own.Method(u"Sin", 1, 1, {Ret(own.KI(-8))});
    ScriptInstance& hidden = own.Link();
    EXPECT_EQ(*hidden.CallMethodByName(u"sin", &five), static_cast<std::uint32_t>(-8));
}

// The arguments pass through a staging copy: swapped locals arrive swapped.
TEST(ScriptVMCalls, ArgumentsPassThroughAStagingCopy) {
    ScriptRig rig;
    rig.Method(u"Run", 0, 3,
               {Op(OC_MOV, L(0), rig.KI(1)), Op(OC_MOV, L(1), rig.KI(2)), Op(OC_ARG2, VM(), L(1), L(0)),
                Op(OC_CALL, L(2), VM(), Fn(u"Pair")), Ret(L(2))});
    rig.Method(u"Pair", 2, 3, {Op(OC_MUL, L(2), L(0), rig.KI(10)), Op(OC_ADD, L(2), L(2), L(1)), Ret(L(2))});
    rig.Method(u"Short", 0, 2,
               {Op(OC_MOV, L(0), rig.KI(9)), Op(OC_MOV, L(1), rig.KI(9)), Op(OC_ARG, VM(), L(0)),
                Op(OC_CALL, L(0), VM(), Fn(u"Pair")), Ret(L(0))});
    ScriptInstance& instance = rig.Link();
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), 21u);
    EXPECT_EQ(*instance.CallMethodByName(u"Short"), 90u); // the missing second argument is 0
}

// Each fault logs its line, gives the zero word and leaves the VM ready.
TEST(ScriptVMCalls, RunTimeFaults) {
    ScriptRig rig;
    rig.Method(u"Divide", 2, 3, {Op(OC_DIV, L(2), L(0), L(1)), Ret(L(2))});
    rig.Method(u"Remainder", 2, 3, {Op(OC_MOD, L(2), L(0), L(1)), Ret(L(2))});
    // Deep(n): n == 0 ? 0 : Deep(n - 1) + 1
    rig.Method(u"Deep", 1, 2,
               {Op(OC_JMP_1, PC(), L(0), rig.KI(1)), Ret(L(0)), Op(OC_SUB, L(1), L(0), rig.KI(1)),
                Op(OC_ARG, VM(), L(1)), Op(OC_CALL, L(1), VM(), Fn(u"Deep")), Op(OC_INC, L(1)), Ret(L(1))});
    rig.Method(u"Spin", 0, 1, {Op(OC_INC, L(0)), Op(OC_JMP, PC(), rig.KI(-2)), Ret()});
    // Calls Divide from code, so a fault drops a saved frame.
    rig.Method(u"Nested", 1, 2,
               {Op(OC_ARG2, VM(), L(0), rig.KI(0)), Op(OC_CALL, L(1), VM(), Fn(u"Divide")), Ret(L(1))});
    ScriptInstance& instance = rig.Link();
    ASSERT_TRUE(rig.linkedOk);
    ScriptVM& vm = rig.vm();
    std::uint32_t seven = 7, zero = 0;
    std::uint32_t* byZero[] = {&seven, &zero};
    struct Case {
        const char* method;
        std::uint32_t argument;
        const char* line;
    } cases[] = {
        {"Divide", 0, "Script error: division by zero in Test::Divide"},
        {"Remainder", 0, "Script error: division by zero in Test::Remainder"},
        {"Nested", 5, "Script error: division by zero in Test::Divide"},
        {"Deep", 10001, "Script error: calls nested deeper than 10000 in Test::Deep"},
        {"Spin", 0, "Script error: more steps than ScriptStepLimit in Test::Spin"},
    };
    ConsoleVariables.Set(u"ScriptStepLimit", u"100000");
    for (const Case& c : cases) {
        LogCapture capture;
        std::uint32_t argument = c.argument;
        std::uint32_t* args[] = {&argument, &zero};
        std::uint32_t* result = instance.CallMethodByName(
            WidenString(c.method), c.argument == 0 && c.method[0] != 'S' ? byZero : args, 2);
        EXPECT_EQ(*result, 0u) << c.method;
        EXPECT_EQ(vm.lastStatus, ScriptCallStatus::Failed) << c.method;
        EXPECT_TRUE(capture.Contains(c.line)) << c.method;
        EXPECT_EQ(vm.ownContext.count, 0u) << c.method;
        // The next call runs normally.
        std::uint32_t n = 10000;
        EXPECT_EQ(*instance.CallMethodByName(u"Deep", &n), 10000u) << c.method;
        EXPECT_EQ(vm.lastStatus, ScriptCallStatus::Returned);
        std::uint32_t* fine[] = {&seven, &seven};
        EXPECT_EQ(*instance.CallMethodByName(u"Divide", fine, 2), 1u);
    }
    ConsoleVariables.Set(u"ScriptStepLimit", u"");
}

} // namespace
