#pragma once
// Memory a raw volume or disk handle moves sectors to and from without a
// copy: page-aligned, so it suits a handle without buffering whatever the
// sector size (memory that is not goes through the handle's own aligned
// copy), and left uninitialised, since whatever fills it writes every byte.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

class CSectorBuffer {
public:
    explicit CSectorBuffer(size_t nBytes)
        : m_pData(new (std::align_val_t{SECTOR_BUFFER_ALIGNMENT}) uint8_t[nBytes])
    {
    }
    ~CSectorBuffer() { operator delete[](m_pData, std::align_val_t{SECTOR_BUFFER_ALIGNMENT}); }
    CSectorBuffer(const CSectorBuffer&) = delete;
    CSectorBuffer& operator=(const CSectorBuffer&) = delete;
    uint8_t* data() const { return m_pData; }

    static constexpr size_t SECTOR_BUFFER_ALIGNMENT = 4096;

private:
    uint8_t* m_pData;
};

// A byte vector on page-aligned memory, for buffers the system reads whole
// files into: a file the cache does not hold is read straight from its
// medium into such memory, without the cache's copy. Unlike CSectorBuffer
// it is zeroed, copied and compared as a vector.
template <class T>
class CSectorAllocator {
public:
    using value_type = T;
    CSectorAllocator() = default;
    template <class U>
    CSectorAllocator(const CSectorAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        return static_cast<T*>(operator new(n * sizeof(T), std::align_val_t{CSectorBuffer::SECTOR_BUFFER_ALIGNMENT}));
    }
    void deallocate(T* p, size_t) noexcept
    {
        operator delete(p, std::align_val_t{CSectorBuffer::SECTOR_BUFFER_ALIGNMENT});
    }
    template <class U>
    bool operator==(const CSectorAllocator<U>&) const noexcept
    {
        return true;
    }
};

using CSectorVector = std::vector<uint8_t, CSectorAllocator<uint8_t>>;
