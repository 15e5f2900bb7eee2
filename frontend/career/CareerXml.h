#pragma once
// The career definition files ("Scripts\Cars.XML", "Scripts\Races.XML", "Scripts\Available.XML" and
// the files their "File" elements name): one loader and one element table that read any of them into
// a profile, and the lookup of a race by name. Main thread only.

#include "core/EngineString.h"

#include <string>

class CareerProfile;
struct RaceDefinition;

// Which elements a load applies.
enum CareerXmlElements {
    CAREER_XML_ALL = 0,
    // Only "AvailableGhostRace" and "AvailableMPRace" (and "File"): a profile read from its file.
    CAREER_XML_GHOST_AND_MP_RACES = 1,
};

// Reads one file through the file providers into the profile: "%s is not readable" when it cannot be
// read, "%s contains errors" when it is not well-formed (what came before stays). A "File" naming a
// file that is being read is skipped ("%s includes itself"); includes nest at most 16 deep.
void LoadCareerXml(CareerProfile& profile, const WString& path, CareerXmlElements elements = CAREER_XML_ALL);
// The same on bytes in memory, `path` naming them in log lines. False when the XML has errors.
bool ParseCareerXml(CareerProfile& profile, const WString& path, const std::string& bytes,
                    CareerXmlElements elements = CAREER_XML_ALL);

// One start tag (UTF-8 names and values, attributes in document order): the element table, names
// compared ignoring case. The end tag does nothing.
void CareerXmlStartElement(CareerProfile& profile, const char* element, const char** attributes,
                           CareerXmlElements elements = CAREER_XML_ALL);

// Its name, or its script path when the name is empty.
WString RaceDisplayName(const RaceDefinition& race);
// The first race whose display name equals the name (ignoring case), else the one shared race named
// "Invalid". Never null.
RaceDefinition& FindRace(CareerProfile& profile, const WString& name);
// The shared "Invalid" race.
RaceDefinition& InvalidRace();
bool IsInvalidRace(const RaceDefinition& race);
