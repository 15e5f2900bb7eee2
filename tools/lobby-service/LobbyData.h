#pragma once
// The lobby service's smaller files: the room filters (Filters.xml), the updates (Updates.txt) and the
// score board (Scores.txt), each read from its text with bounds, and the defaults of a first start.

#include "tools/lobby-service/LobbyStore.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lobby {

struct FilterValue {
    std::string name;
    bool isDefault = false;
};

struct Filter {
    std::string name; // City, Track, Weather or League select rooms; other names select nothing
    std::vector<FilterValue> values;
};

struct FilterSection {
    int section = PLAY_MONEY;
    std::vector<Filter> filters;
};

inline constexpr std::size_t MAX_FILTERS = 32;
inline constexpr std::size_t MAX_FILTER_VALUES = 64;

// <Filters><Section LobbySection="PlayMoney"><RoomFilter Name="City"><RoomFilterValue Name="All"
// IsDefault="true"/>...</RoomFilter>...</Section>...</Filters>. Names of 1 to 32 plain characters;
// at most 32 filters a section and 64 values a filter. False (and `why`) for anything else.
bool ReadFiltersXml(std::string_view text, std::vector<FilterSection>& sections, std::string& why);
// Filters City, Track, Weather and League of each section, "All" first and the default, then the
// rooms' own values.
std::string DefaultFiltersXml(const std::vector<RoomConfig>& rooms);
std::vector<RoomConfig> DefaultRooms();

struct UpdateEntry {
    std::int64_t mainVer = 0, specialVer = 0;
    std::string name;      // a file of the Updates folder
    std::string signature; // base64
};

// Lines "MAINVER SPECIALVER FILE SIGNATURE"; bad lines are skipped and reported. At most 64.
void ReadUpdates(std::string_view text, std::vector<UpdateEntry>& updates, std::vector<std::string>& errors);

struct ScoreEntry {
    std::string name; // base64 of the UTF-16LE name
    std::int64_t ms = 0;
};

inline constexpr std::size_t MAX_SCORES = 1000;

// Lines "NAME MS", kept in the order of the board (best first, equal times in arrival order).
void ReadScores(std::string_view text, std::vector<ScoreEntry>& scores, std::vector<std::string>& errors);
std::string WriteScores(const std::vector<ScoreEntry>& scores);
// Into its place on the board; the board keeps MAX_SCORES.
void AddScoreEntry(std::vector<ScoreEntry>& scores, const ScoreEntry& entry);
// 1 to 32 characters without control characters.
bool IsScoreName(std::u16string_view name);
// 3 to 254 characters without blanks or control characters, one '@' with text on both sides.
bool IsEmail(std::u16string_view email);

} // namespace lobby
