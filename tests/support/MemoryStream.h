// CMemoryStream: a stdio stream whose bytes stay in memory, for the texts a test
// reads back (the progress line's drawing, a session's console).
#ifndef DVK_MEMORYSTREAM_H
#define DVK_MEMORYSTREAM_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

class CMemoryStream
{
public:
    CMemoryStream() { m_pFile = open_memstream(&m_pBuffer, &m_ulSize); }
    ~CMemoryStream()
    {
        if (m_pFile != nullptr)
            fclose(m_pFile);
        free(m_pBuffer);
    }
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    FILE* File() const { return m_pFile; }
    std::string Text()
    {
        fflush(m_pFile);
        return std::string(m_pBuffer, m_ulSize);
    }

private:
    char* m_pBuffer = nullptr;
    size_t m_ulSize = 0;
    FILE* m_pFile = nullptr;
};

#endif
