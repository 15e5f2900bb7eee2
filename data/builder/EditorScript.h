#pragma once
// The mission editor's demo mission "Scripts\Demo\Editor.kxScript" on "Maps\Demo.KXW": timing and logic
// triggers laid out as the editor's nodes.

#include <cstdint>
#include <filesystem>
#include <vector>

class Scene;

// Gives every trigger reached from the roots a node rectangle: one column per link depth, one row per
// trigger of the column, in the order the links reach them (the roots first). Rectangles already set
// stay.
void LayOutEditorRects(Scene& scene, const std::vector<std::uint32_t>& roots);
void LayOutEditorRects(Scene& scene, unsigned rootId);
// Writes it below WritePath; false when it could not be written.
bool WriteEditorScript();
// Writes "Editor\<tool name>.ICO" for every palette tool with a button: 16 x 16, 32 bits, the colour of
// the tool's family with the tool's initials. False when one could not be written.
bool WriteEditorIcons(const std::filesystem::path& output);
