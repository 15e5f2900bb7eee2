#pragma once
// The online client's start-up, called once by the program: the login fields' secret (VOX_PASS), the
// online room hooks of the results pages, the finish countdown while an online state exists, and the
// dedicated server's service links with their results queue, and the lobby page's LOADVOXFUNCTIONS.

void RegisterOnlineSubsystem();
