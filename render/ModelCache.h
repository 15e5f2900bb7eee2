#pragma once
// The model cache: every loaded model file's data, once per file and texture suffix, found by its key
// name (path + suffix, ignoring case; the first match wins). The cache holds no reference: an entry
// stays while models hold its data. A file that fails to load is cached all the same. Main thread only.

#include <vector>

class MeshData;

std::vector<MeshData*>& ModelCache();
