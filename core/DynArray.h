#pragma once
// DynArray: the engine's growable array {data, count, capacity} for records that hold a counted block
// of elements (32-bit values, bytes, wide strings, owning handles). Capacity grows exactly to the count
// asked for; there is no growth factor. Not thread-safe; each array belongs to its owner.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <typename T>
class DynArray {
public:
    // Copyable element types are copied when the array grows; move-only ones (owning handles such as
    // std::unique_ptr) are moved, which leaves the old element null.
    static constexpr bool COPIES_ELEMENTS = std::is_copy_assignable_v<T>;

    DynArray() = default;
    DynArray(const DynArray& other) requires COPIES_ELEMENTS { CopyFrom(other); }
    DynArray& operator=(const DynArray& other) requires COPIES_ELEMENTS {
        CopyFrom(other);
        return *this;
    }
    DynArray(DynArray&& other) noexcept
        : data(std::exchange(other.data, nullptr)), count(std::exchange(other.count, 0u)),
          capacity(std::exchange(other.capacity, 0u)) {}
    DynArray& operator=(DynArray&& other) noexcept {
        if (this != &other) {
            Free();
            data = std::exchange(other.data, nullptr);
            count = std::exchange(other.count, 0u);
            capacity = std::exchange(other.capacity, 0u);
        }
        return *this;
    }
    ~DynArray() { Free(); }

    // n = 0 frees everything. n up to the capacity only sets the count: elements beyond it stay
    // constructed and keep their values, and `source` is not read. A larger n allocates a new block of
    // exactly n elements (or the reserved capacity, when data is null and that is larger), keeps the old
    // elements, and when `source` is not null fills every further element up to the new capacity from
    // it, advancing by `stride` elements each time (stride 0 repeats one value); `source` must hold
    // that many elements. When the allocation fails (or its byte size does not fit in 32 bits) the
    // array is emptied and std::bad_alloc is passed on.
    void SetCount(std::uint32_t n, const T* source = nullptr,
                  std::uint32_t stride = 1) requires COPIES_ELEMENTS {
        Grow(n, source, stride);
    }
    // The same operation under its second name (32-bit values).
    void Assign(std::uint32_t n, const T* source = nullptr,
                std::uint32_t stride = 1) requires COPIES_ELEMENTS {
        Grow(n, source, stride);
    }
    // SetCount for owning handles: growing moves the old handles into the new block.
    void Resize(std::uint32_t n) requires(!COPIES_ELEMENTS) { Grow(n, nullptr, 1); }

    // Destroys the elements, frees the storage and sets data, count and capacity to 0.
    void Free() {
        delete[] data;
        data = nullptr;
        count = 0;
        capacity = 0;
    }

    // Copy assignment: drops this array's elements and storage, then copies other's count elements.
    // Copying an array onto itself leaves it unchanged.
    void CopyFrom(const DynArray& other) requires COPIES_ELEMENTS {
        if (this == &other) {
            return;
        }
        Free();
        Grow(other.count, other.data, 1);
    }

    // Assigns element i and returns true. The index is not checked: i must be below count.
    bool SetAt(std::uint32_t i, const T& value) requires COPIES_ELEMENTS {
        data[i] = value;
        return true;
    }

    // SetCount(n) with new elements empty.
    void SetSize(std::uint32_t n) requires COPIES_ELEMENTS { Grow(n, nullptr, 1); }

    // Count n: the first min(old count, n) elements stay, every other element up to n becomes `fill`.
    void Resize(std::uint32_t n, const T& fill) requires COPIES_ELEMENTS {
        const T value = fill; // `fill` may be an element of this array
        const std::uint32_t kept = data == nullptr ? 0 : (count < n ? count : n);
        Grow(n, nullptr, 1);
        for (std::uint32_t i = kept; i < n; ++i) {
            data[i] = value;
        }
    }

    T* data = nullptr;
    std::uint32_t count = 0;
    // When data is null: a reserved size that the next growth honours.
    std::uint32_t capacity = 0;

private:
    void Grow(std::uint32_t n, const T* source, std::uint32_t stride) {
        if (n == 0) {
            Free();
            return;
        }
        if (data != nullptr && n <= capacity) {
            count = n;
            return;
        }
        const std::uint32_t newCapacity = data == nullptr && capacity > n ? capacity : n;
        if (static_cast<std::uint64_t>(newCapacity) * sizeof(T) > 0xFFFFFFFFu) {
            Free();
            throw std::bad_array_new_length();
        }
        T* fresh = nullptr;
        try {
            fresh = new T[newCapacity]();
            const std::uint32_t kept = data != nullptr ? (count < n ? count : n) : 0;
            for (std::uint32_t i = 0; i < kept; ++i) {
                if constexpr (COPIES_ELEMENTS) {
                    fresh[i] = data[i];
                } else {
                    fresh[i] = std::move(data[i]);
                }
            }
            if constexpr (COPIES_ELEMENTS) {
                if (source != nullptr) {
                    for (std::uint32_t i = kept; i < newCapacity; ++i) {
                        fresh[i] = source[static_cast<std::size_t>(i - kept) * stride];
                    }
                }
            }
        } catch (...) {
            delete[] fresh;
            Free();
            throw;
        }
        delete[] data;
        data = fresh;
        capacity = newCapacity;
        count = n;
    }
};

// The byte buffer of records read from files.
using ByteArray = DynArray<std::uint8_t>;
