#pragma once
// kxVMScheduler: keeps the sleeping VM contexts in a list ordered by wake time (equal times in
// sleeping order) and resumes the due ones on every kxUpdate. It owns the contexts: one is freed once
// its resumed code has returned or failed. Main thread only.

#include "core/UpdatePayload.h"
#include "core/objects/EngineObject.h"

class ScriptVM;
class ScriptInstance;
struct VMContext;

extern const RegistryName kxVMSchedulerName;

class kxVMScheduler : public EngineObject<kxVMScheduler, MessageHandler, kxVMSchedulerName> {
public:
    // Becomes the VM's owner.
    explicit kxVMScheduler(ScriptVM* vm);
    ~kxVMScheduler() override;
    kxVMScheduler(const kxVMScheduler&) = delete;
    kxVMScheduler& operator=(const kxVMScheduler&) = delete;

    // Takes the context; it wakes at now + seconds.
    void Schedule(VMContext* context, double seconds);
    // Advances the clock and resumes, in order, every context whose wake time is below it.
    void Update(float timeStep);
    void OnUpdate(kxUpdatePayload& payload) { Update(payload.dt); }
    // Frees the sleeping contexts of the instance.
    void DropInstance(ScriptInstance* instance);
    std::size_t SleepingCount() const;

    ScriptVM* vm;
    VMContext* head = nullptr;
    VMContext* tail = nullptr;
    double now = 0.0;

private:
    void Unlink(VMContext* context);
};
