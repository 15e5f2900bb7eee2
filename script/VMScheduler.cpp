/*
 * Keeps sleeping contexts in a doubly linked list sorted by wake time, so the next one due is at
 * the head. Schedule inserts, Update advances the clock and resumes from the head, and
 * DropInstance removes by instance. Unlink only detaches: its caller must then free the context or
 * hand it on.
 */
#include "script/VMScheduler.h"

#include "core/objects/PayloadAs.h"
#include "script/ScriptVM.h"

const RegistryName kxVMSchedulerName("kxVMScheduler");

kxVMScheduler::kxVMScheduler(ScriptVM* machine) : vm(machine) {
    HandlerTable<kxVMScheduler>::Get().FillOnce([](HandlerTable<kxVMScheduler>& table) {
        table.Add(kxUpdateName.id, &SizedHandler<kxVMScheduler, kxUpdatePayload, &kxVMScheduler::OnUpdate>);
    });
    vm->owner = this;
}

kxVMScheduler::~kxVMScheduler() {
    while (head != nullptr) {
        VMContext* context = head;
        Unlink(context);
        delete context;
    }
    // Another scheduler may have become the owner since; its claim must stay.
    if (vm != nullptr && vm->owner == this) {
        vm->owner = nullptr;
    }
}

void kxVMScheduler::Unlink(VMContext* context) {
    if (context->earlier != nullptr) {
        context->earlier->later = context->later;
    } else {
        head = context->later;
    }
    if (context->later != nullptr) {
        context->later->earlier = context->earlier;
    } else {
        tail = context->earlier;
    }
    context->earlier = nullptr;
    context->later = nullptr;
}

void kxVMScheduler::Schedule(VMContext* context, double seconds) {
    const double wake = now + seconds;
    context->wakeTime = wake;
    VMContext* after = tail;
    // The strict comparison puts a context behind those with the same wake time. With 1.0 and 2.0
    // waiting, 1.5 goes between them and another 2.0 goes last.
    while (after != nullptr && after->wakeTime > wake) {
        after = after->earlier;
    }
    if (after != nullptr) {
        context->earlier = after;
        context->later = after->later;
        if (after->later != nullptr) {
            after->later->earlier = context;
        } else {
            tail = context;
        }
        after->later = context;
    } else {
        context->earlier = nullptr;
        context->later = head;
        if (head != nullptr) {
            head->earlier = context;
        } else {
            tail = context;
        }
        head = context;
    }
}

void kxVMScheduler::Update(float timeStep) {
    now += timeStep;
    // The head is read afresh each time, as resumed code may change the list. A context that
    // sleeps again for 0 seconds wakes at now, which is not below now, so it waits for a later
    // update.
    while (head != nullptr && head->wakeTime < now) {
        VMContext* context = head;
        // Detached before it runs, so DropInstance cannot free it meanwhile.
        Unlink(context);
        vm->ResumeContext(context);
        if (vm->lastSlept != context) {
            delete context; // returned or failed
        }
    }
}

void kxVMScheduler::DropInstance(ScriptInstance* instance) {
    for (VMContext* context = head; context != nullptr;) {
        // Read first, because Unlink clears the links and the context is then freed.
        VMContext* later = context->later;
        if (context->instance == instance) {
            Unlink(context);
            delete context;
        }
        context = later;
    }
}

std::size_t kxVMScheduler::SleepingCount() const {
    std::size_t count = 0;
    for (const VMContext* context = head; context != nullptr; context = context->later) {
        ++count;
    }
    return count;
}
