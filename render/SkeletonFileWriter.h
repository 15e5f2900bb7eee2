#pragma once
// The writers of the files that Skeleton and Animation read: ".KXSK" skeletons of revision 4 and
// ".KXA" animations in the key form. The content builder makes its figures with them, and the tests
// their fixtures. Main thread only.

#include "core/EngineString.h"

#include <string>
#include <vector>

class Animation;
struct Bone;

// The bytes of a skeleton file of revision 4 holding the top-level bones and their subtrees, each bone
// with its name (the low byte of each character), head, tail, spare point, index and box.
std::string SkeletonFileBytes(const std::vector<Bone>& bones);
// Writes those bytes below WritePath, through a temporary file. False (logged) when the file cannot
// be written; an older file then stays whole.
bool WriteSkeletonFile(const WString& path, const std::vector<Bone>& bones);

// The bytes of an animation file in the key form: the length, the channel names and every frame with
// one key per channel (a frame short of keys gets rest keys for the rest).
std::string AnimationFileBytes(const Animation& animation);
// Writes those bytes below WritePath, as WriteSkeletonFile does.
bool WriteAnimationFile(const WString& path, const Animation& animation);
