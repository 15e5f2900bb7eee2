/*
 * Copies files into one block in two passes: the first opens each match to learn its size and
 * assign its offset, the second reads the bytes and enters the name in the map. Later lookups use
 * that map alone, and the streams handed out point into the block, so the provider must outlive
 * them.
 */
#include "core/files/FileCacheProvider.h"

#include "core/Logger.h"

#include <limits>
#include <memory>
#include <new>

FileCacheProvider::FileCacheProvider(const WString& pattern) {
    std::vector<WString> list;
    ::FindFiles(list, pattern, true, true);

    // Sizes first, so the array is allocated once.
    std::vector<std::pair<WString, CachedFile>> loaded;
    std::int64_t total = 0;
    for (const WString& fileName : list) {
        std::unique_ptr<ReadStream> stream(OpenFile(fileName));
        const std::int32_t fileSize = stream->size;
        // Leaves out files that did not open (size -1) and any that would push the sum past
        // 2^31-1, because offsets are 32-bit.
        if (fileSize < 0 || total + fileSize > std::numeric_limits<std::int32_t>::max()) {
            continue;
        }
        // Sizes 10, 0 and 5 get offsets 0, 10 and 10.
        loaded.push_back({fileName, CachedFile{static_cast<std::int32_t>(total), fileSize}});
        total += fileSize;
    }
    if (total > 0) {
        try {
            data.SetCount(static_cast<std::uint32_t>(total));
        } catch (const std::bad_alloc&) {
            LogError(GetLogger(), "FileCacheProvider: no memory for %d bytes of %s", total, pattern);
            // The map is still empty here, so every later lookup simply misses.
            return;
        }
    }
    for (const auto& [fileName, file] : loaded) {
        std::unique_ptr<ReadStream> stream(OpenFile(fileName));
        if (file.size > 0) {
            stream->Read(data.data + file.offset, file.size);
        }
        files[fileName] = file;
    }
}

bool FileCacheProvider::IsReadable(const WString& name) {
    return !name.empty() && files.count(name) != 0;
}

ReadStream* FileCacheProvider::Open(const WString& name) {
    const auto it = files.find(name);
    if (it == files.end()) {
        return nullptr;
    }
    const std::uint8_t* bytes = data.data != nullptr ? data.data + it->second.offset : nullptr;
    return new MemoryReadStream(name, bytes, it->second.size);
}
