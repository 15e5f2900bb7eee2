// Script instances: fields, Shared words (class-owned or bound by the host), the name and hash
// maps, CreateInstance; the scheduler: sleeping, waking order, the clock, freeing contexts.

#include "core/NameId.h"
#include "core/tests/LogCapture.h"
#include "script/tests/ScriptTestRig.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace {

TEST(ScriptInstance, FieldsSharedWordsAndMaps) {
    ScriptRig rig;
    rig.cls.fieldCount = 2;
    rig.cls.sharedNames = {{u"Counter", 0}, {u"Host", 1}};
    rig.Method(u"Bump", 0, 0,
               {Op(OC_INC, Fld(0)), Op(OC_INC, Sh(0)), Op(OC_ADD, Sh(1), Sh(1), rig.KI(10)), Ret(Sh(0))});
    EXPECT_EQ(CreateInstance(rig.system, u"Nobody"), nullptr);
    ScriptInstance& first = rig.Make();
    ScriptInstance& second = rig.Make();
    std::uint32_t hostWord = 5;
    EXPECT_TRUE(first.BindShared(u"host", &hostWord));
    EXPECT_TRUE(second.BindShared(u"HOST", &hostWord));
    EXPECT_FALSE(first.BindShared(u"Missing", &hostWord));
    ASSERT_TRUE(first.LinkInstance());
    ASSERT_TRUE(second.LinkInstance());
    EXPECT_FALSE(first.BindShared(u"Host", &hostWord)); // too late
    EXPECT_EQ(*first.CallMethodByName(u"Bump"), 1u);
    EXPECT_EQ(*second.CallMethodByName(u"bump"), 2u); // the unbound word is the class's
    EXPECT_EQ(*first.CallMethodByName(u"BUMP"), 3u);
    EXPECT_EQ(first.fields[0], 2u);
    EXPECT_EQ(second.fields[0], 1u);
    EXPECT_EQ(hostWord, 35u);
    EXPECT_EQ(first.byHash.at(ScriptNameHash(u"Bump")), &first.functions[0]);
    EXPECT_EQ(first.byName.at(u"sin"), &first.natives[0]);
    EXPECT_EQ(first.byHash.at(ScriptNameHash(u"sin")), &first.natives[0]);
    // The name hash: the CRC over the UTF-16 bytes, exclusive-or their count.
    const char bytes[] = {'s', 0, 'i', 0, 'n', 0};
    EXPECT_EQ(ScriptNameHash(u"sin"), HashBytes(0, bytes, 6));
}

std::vector<std::uint32_t> marks;
void Mark(ScriptInstance*, std::uint32_t* result, std::uint32_t* value) {
    marks.push_back(*value);
    *result = 0;
}

// Sleeper(v, ms): mark v, sleep ms, mark v + 1000. Deep(v, ms): local 36 = v, call Sleeper, mark
// local 36 + the callee's result.
struct SleepRig : ScriptRig {
    SleepRig() {
        Method(u"Sleeper", 2, 3,
               {Op(OC_ARG, VM(), L(0)), Op(OC_CALL, L(2), VM(), Fn(u"Mark")), Op(OC_SLP, VM(), L(1)),
                Op(OC_ADD, L(2), L(0), KI(1000)), Op(OC_ARG, VM(), L(2)),
                Op(OC_CALL, L(2), VM(), Fn(u"Mark")), Ret(L(0))});
        Method(u"Deep", 2, 40,
               {Op(OC_MOV, L(36), L(0)), Op(OC_ARG2, VM(), L(0), L(1)),
                Op(OC_CALL, L(37), VM(), Fn(u"Sleeper")), Op(OC_ADD, L(37), L(37), L(36)),
                Op(OC_ARG, VM(), L(37)), Op(OC_CALL, L(2), VM(), Fn(u"Mark")), Ret()});
    }
    ScriptInstance& Linked() {
        ScriptInstance& instance = Make();
        natives.emplace_back();
        ScriptFunction& mark = natives.back();
        mark.name = u"Mark";
        mark.context = &instance;
        mark.native = reinterpret_cast<NativeFunction>(&Mark);
        mark.parameterSizes = {1};
        instance.byName[mark.name] = &mark;
        instance.byHash[ScriptNameHash(mark.name)] = &mark;
        EXPECT_TRUE(instance.LinkInstance());
        return instance;
    }
    std::uint32_t* Sleep(ScriptInstance& instance, const WString& method, std::uint32_t value,
                         std::int32_t ms) {
        std::uint32_t v = value, t = static_cast<std::uint32_t>(ms);
        std::uint32_t* args[] = {&v, &t};
        return instance.CallMethodByName(method, args, 2);
    }
    kxVMScheduler& scheduler() { return *system.scheduler; }
    std::deque<ScriptFunction> natives;
};

TEST(ScriptScheduler, SleepAndResumeKeepTheWholeFrame) {
    SleepRig rig;
    ScriptInstance& instance = rig.Linked();
    marks.clear();
    // A host call whose method sleeps answers "sleeping" with the zero word.
    EXPECT_EQ(*rig.Sleep(instance, u"Deep", 7, 0), 0u);
    EXPECT_EQ(rig.vm().lastStatus, ScriptCallStatus::Sleeping);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(rig.scheduler().SleepingCount(), 1u);
    EXPECT_EQ(rig.vm().ownContext.count, 0u);
    // Other host calls run while it sleeps.
    std::uint32_t x = 3;
    EXPECT_EQ(*instance.CallMethodByName(u"sin", &x), 0u);
    // A sleep of 0 waits for the next update; the local at word 36 + 5 survives; the nested return lands
    // in the caller's local.
    kxUpdatePayload step{1.0f / 60.0f};
    EXPECT_EQ(rig.scheduler().HandleMessage(kxUpdateName.id, &step, sizeof(step), 0), 1u);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{7, 1007, 14}));
    EXPECT_EQ(rig.scheduler().SleepingCount(), 0u);
    EXPECT_EQ(rig.vm().currentContext, &rig.vm().ownContext);
}

TEST(ScriptScheduler, WakeOrderAndTheClock) {
    SleepRig rig;
    ScriptInstance& instance = rig.Linked();
    marks.clear();
    rig.Sleep(instance, u"Sleeper", 1, 1000);
    rig.Sleep(instance, u"Sleeper", 2, 500);
    rig.Sleep(instance, u"Sleeper", 3, 1000); // same time as 1: after it
    rig.Sleep(instance, u"Sleeper", 4, 0);
    marks.clear();
    rig.scheduler().Update(0.5f); // 4 is due (0 < 0.5); 2 wakes at exactly the clock: not yet
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1004}));
    rig.scheduler().Update(0.25f);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1004, 1002}));
    rig.scheduler().Update(1.0f);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1004, 1002, 1001, 1003}));
    EXPECT_EQ(rig.scheduler().SleepingCount(), 0u);

    // 1,000 contexts put to sleep in shuffled order wake in order of their times.
    std::vector<std::uint32_t> order(1000);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::uint32_t i : order) {
        rig.Sleep(instance, u"Sleeper", i, static_cast<std::int32_t>(i / 2) + 1); // pairs share a time
    }
    marks.clear();
    rig.scheduler().Update(1.0f);
    ASSERT_EQ(marks.size(), 1000u);
    for (std::size_t k = 0; k < 1000; k += 2) {
        const std::uint32_t a = marks[k] - 1000, b = marks[k + 1] - 1000;
        EXPECT_EQ(a / 2, k / 2);
        EXPECT_EQ(b / 2, k / 2);
        // The same wake time: in sleeping order.
        const auto pa = std::find(order.begin(), order.end(), a),
                   pb = std::find(order.begin(), order.end(), b);
        EXPECT_LT(pa, pb);
    }

    // With the clock at 600,000 s a 16 ms sleep wakes on the next 1/60 s update.
    rig.scheduler().now = 600000.0;
    rig.Sleep(instance, u"Sleeper", 9, 16);
    marks.clear();
    rig.scheduler().Update(1.0f / 60.0f);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1009}));
}

TEST(ScriptScheduler, DeletingASleepingInstance) {
    SleepRig rig;
    ScriptInstance& keep = rig.Linked();
    ScriptInstance& gone = rig.Linked();
    marks.clear();
    rig.Sleep(gone, u"Deep", 1, 10);
    rig.Sleep(keep, u"Deep", 2, 10);
    rig.Sleep(gone, u"Sleeper", 3, 20);
    EXPECT_EQ(rig.scheduler().SleepingCount(), 3u);
    rig.instances[1].reset();
    EXPECT_EQ(rig.scheduler().SleepingCount(), 1u);
    marks.clear();
    rig.scheduler().Update(1.0f);
    EXPECT_EQ(marks, (std::vector<std::uint32_t>{1002, 4}));
    // Contexts left at the end go with the scheduler.
    rig.Sleep(keep, u"Deep", 5, 10);
    rig.Sleep(keep, u"Sleeper", 6, 10);
}

TEST(ScriptScheduler, FaultAfterResumeFreesTheContext) {
    ScriptRig rig;
    rig.Method(u"Late", 1, 2, {Op(OC_SLP, VM(), rig.KI(0)), Op(OC_DIV, L(1), L(0), L(0)), Ret(L(1))});
    ScriptInstance& instance = rig.Link();
    std::uint32_t zero = 0;
    instance.CallMethodByName(u"Late", &zero);
    LogCapture capture;
    rig.system.scheduler->Update(0.1f);
    EXPECT_TRUE(capture.Contains("Script error: division by zero in Test::Late"));
    EXPECT_EQ(rig.system.scheduler->SleepingCount(), 0u);
    std::uint32_t two = 2;
    instance.CallMethodByName(u"Late", &two);
    rig.system.scheduler->Update(0.1f);
    EXPECT_EQ(rig.system.scheduler->SleepingCount(), 0u);
}

// A loop that sleeps a negative time wakes once an update; the update ends.
TEST(ScriptScheduler, NegativeSleepWaitsForTheNextUpdate) {
    ScriptRig rig;
    rig.Method(u"Loop", 0, 1,
               {Op(OC_INC, Fld(0)), Op(OC_SLP, VM(), rig.KI(-50)), Op(OC_JMP, PC(), rig.KI(-3)), Ret()});
    rig.cls.fieldCount = 1;
    ScriptInstance& instance = rig.Link();
    instance.CallMethodByName(u"Loop");
    EXPECT_EQ(instance.fields[0], 1u);
    for (int i = 0; i < 3; ++i) {
        rig.system.scheduler->Update(1.0f / 60.0f);
    }
    EXPECT_EQ(instance.fields[0], 4u);
    EXPECT_EQ(rig.system.scheduler->SleepingCount(), 1u);
}

// Script code run by a native cannot sleep: the frames it would leave behind belong to the run that
// called the native. The run ends with a fault.
TEST(ScriptScheduler, SleepInsideANativeCallFails) {
    ScriptRig rig;
    rig.Method(u"ScriptSin", 1, 1, {Op(OC_SLP, VM(), rig.KI(10)), Ret(L(0))});
    rig.Method(u"Run", 0, 1,
               {Op(OC_ARG, VM(), rig.KI(3)), Op(OC_CALL, L(0), VM(), Fn(u"sin")), Ret(rig.KI(5))});
    ScriptInstance& instance = rig.Link();
    LogCapture capture;
    EXPECT_EQ(*instance.CallMethodByName(u"Run"), 0u);
    EXPECT_EQ(rig.vm().lastStatus, ScriptCallStatus::Failed);
    EXPECT_TRUE(capture.Contains("Script error: sleep inside a native call in Test::ScriptSin"));
    EXPECT_EQ(rig.system.scheduler->SleepingCount(), 0u);
    EXPECT_EQ(rig.vm().ownContext.count, 0u);
    std::uint32_t x = 1;
    EXPECT_EQ(*instance.CallMethodByName(u"ScriptSin", &x), 0u); // from the host it may sleep
    EXPECT_EQ(rig.vm().lastStatus, ScriptCallStatus::Sleeping);
    rig.system.scheduler->Update(0.5f);
    EXPECT_EQ(rig.system.scheduler->SleepingCount(), 0u);
}

} // namespace
