/*
 * Connects the career to the engine: names, page functions, page loaders, race end hooks, a frame
 * listener for the deferred save and a release step for shutdown. Registration runs once, and the
 * page loaders only run when their command is used.
 */
#include "frontend/career/CareerSubsystem.h"

#include "core/Engine.h"
#include "core/Subsystems.h"
#include "frontend/career/CareerLoader.h"
#include "frontend/career/CareerNames.h"
#include "frontend/career/CareerProfile.h"
#include "frontend/career/PlayerFunctions.h"
#include "frontend/career/ProfilePage.h"
#include "frontend/career/RaceFunctions.h"
#include "frontend/pages/PageCommands.h"

namespace {

class DeferredProfileSave : public FrameListener {
public:
    void OnFrame(float dt) override { RunDeferredSave(dt); }
};

DeferredProfileSave& DeferredSave() {
    static DeferredProfileSave listener;
    return listener;
}

void ReleaseCareer() {
    ReleaseRacingFunctions();
    ReleaseProfileFunctions();
    ReleasePhotoTexture();
}

} // namespace

void RegisterCareerSubsystem() {
    // A repeated call must do nothing: a second listener entry would add each frame's time to the
    // save delay twice.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterCareerNames();
    // The profile page's functions exist from the start; the command makes them reachable.
    ProfilesFunc();
    CreateProfileFunc();
    DeleteProfileFunc();
    LoadProfileFunc();
    ProfileNameFunc();
    DifficultyFunc();
    SetPageLoader(u"LOADRACINGFUNCTIONS", LoadRacingFunctions);
    SetPageLoader(u"LOADPROFILEFUNCTIONS", LoadProfileFunctions);
    // The engine's list keeps a pointer, so the listener is a static object.
    Engine.frameListeners.push_back(&DeferredSave());
    InstallRaceEndHooks();
    RegisterReleaseStep(ReleaseCareer);
}
