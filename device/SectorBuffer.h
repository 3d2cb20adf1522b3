#pragma once
// Memory a raw volume or disk handle moves sectors to and from without a
// copy: page-aligned, so it suits a handle without buffering whatever the
// sector size (memory that is not goes through the handle's own aligned
// copy), and left uninitialised, since whatever fills it writes every byte.
#include <cstddef>
#include <cstdint>
#include <new>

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
