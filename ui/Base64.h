#pragma once
// Base64 with the standard alphabet, the last group filled up with '=', no line breaks.

#include "core/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Each 3 bytes give 4 characters; a last group of 1 or 2 bytes gives 2 or 3 characters and '='.
WString Base64Encode(const std::uint8_t* bytes, std::size_t count);
// Reads up to the first '=' or the first character that is no letter, digit, '+' or '/' (judged by its
// low byte); each 4 characters give 3 bytes, a last 2 or 3 give 1 or 2, a single one nothing.
std::vector<std::uint8_t> Base64Decode(const WString& text);
