#pragma once
// The profile file ("Misc\*.KRS"): the "KX2" tag, a format word, version 1, then the profile's saved
// fields in a fixed order (little-endian numbers, counted wide and narrow strings, 428-byte set-ups).
// Files are read where the program writes them (WritePath) first, then through the file providers,
// and written whole over the old file, which stays intact when a write fails. Main thread only.

#include "core/EngineString.h"

#include <string>
#include <vector>

class CareerProfile;

inline constexpr std::uint32_t PROFILE_FORMAT_WORD = 65;
inline constexpr std::uint32_t PROFILE_VERSION = 1;

// The file's bytes for the profile.
std::string ProfileBytes(const CareerProfile& profile);
// Writes the profile's file; false (logged, the old file untouched) when it could not be written.
bool WriteProfile(const CareerProfile& profile);

enum ProfileReadResult {
    PROFILE_MISSING = 0, // no file of the path
    PROFILE_READ = 1,    // read whole and applied
    PROFILE_BAD = 2,     // refused: logged, kept as "<name>.bad", the profile unchanged
};
// Reads the profile's file into it. Only a file that reads whole is applied.
ProfileReadResult ReadProfile(CareerProfile& profile);
// The same on bytes in memory; false (the profile unchanged) when they are not a whole profile. Logs
// "Profile is invalid" with the reason.
bool ReadProfileBytes(CareerProfile& profile, const std::string& bytes);

// True when the file exists where files are written or in some provider.
bool ProfileFileExists(const WString& path);
// The names without folder of the files matching the pattern ("Misc\*.KRS"): those where files are
// written first (ascending, ignoring case), then each provider's that are not listed already.
std::vector<WString> ListWrittenFiles(const WString& pattern);
// The file name of a typed profile name: blanks trimmed already; \ / : * ? " < > |, control characters
// and leading dots become "_". Empty when nothing is left.
WString ProfileFileName(const WString& name);
// "Misc\N.KRS", else "Misc\N_2.KRS" ... "Misc\N_99.KRS", the first that does not exist. Empty (logged)
// when all are taken or the name makes no file name.
WString NewProfilePath(const WString& name);
