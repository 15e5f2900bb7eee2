#pragma once
// The model cache: every loaded model file's data, once per file and texture suffix, found by its key
// name (path + suffix, ignoring case; the first match wins). The cache holds no reference: an entry
// stays while models hold its data. A file that fails to load is cached all the same. Server games
// load and release models on their worker threads: the cache and the data's reference counts change
// under ModelCacheLock.

#include <mutex>
#include <vector>

class MeshData;

std::vector<MeshData*>& ModelCache();
// Held across a lookup with its load and across every change of a model's reference to its data.
std::recursive_mutex& ModelCacheLock();
