/*
 * Builds the untyped list and its int and string variants on one chain of elements. A typed Add
 * wraps its value in a heap cell and hands the pointer to CBaseArray::Add; GetAt walks to the
 * element and returns the value itself. No tail pointer is kept, so appends and indexed reads walk
 * from the head.
 */
#include "Array.h"

CBaseArray::CBaseArray() : m_nSize(0), m_pFirstElement(nullptr) {}

CBaseArray::~CBaseArray()
{
    // For a typed list this finds nothing left: the derived destructor has run first.
    RemoveAll();
}

void CBaseArray::Add(void* pData)
{
    // With null never stored, a null from operator[] can only mean a bad index.
    if (pData == nullptr)
        return;
    CBaseArrayElement* pElement = new CBaseArrayElement;
    pElement->m_pData = pData;
    pElement->pNextElement = nullptr;
    pElement->m_pNextElement = nullptr;
    if (m_pFirstElement == nullptr)
    {
        m_pFirstElement = pElement;
    }
    else
    {
        CBaseArrayElement* pLast = m_pFirstElement;
        while (pLast->m_pNextElement != nullptr)
            pLast = pLast->m_pNextElement;
        pLast->m_pNextElement = pElement;
    }
    m_nSize++;
}

void* CBaseArray::operator[](int nIndex) const
{
    // With three items, indexes 0 to 2 pass.
    if (m_pFirstElement == nullptr || nIndex < 0 || nIndex > m_nSize - 1)
        return nullptr;
    CBaseArrayElement* pElement = m_pFirstElement;
    for (int i = 0; i < nIndex && pElement != nullptr; i++)
        pElement = pElement->m_pNextElement;
    return pElement != nullptr ? pElement->m_pData : nullptr;
}

void CBaseArray::RemoveAll()
{
    CBaseArrayElement* pElement = m_pFirstElement;
    while (pElement != nullptr)
    {
        // Read before the delete, which ends the element's life.
        CBaseArrayElement* pNext = pElement->m_pNextElement;
        delete pElement;
        pElement = pNext;
    }
    m_nSize = 0;
    m_pFirstElement = nullptr;
}

CIntegerArray::~CIntegerArray()
{
    RemoveAll();
}

void CIntegerArray::Add(int nValue)
{
    CBaseArray::Add(new int(nValue));
}

int CIntegerArray::GetAt(int nIndex) const
{
    const int* pnValue = static_cast<const int*>(CBaseArray::operator[](nIndex));
    // A stored 0 looks the same as a bad index; GetSize tells them apart.
    return pnValue != nullptr ? *pnValue : 0;
}

void CIntegerArray::RemoveAll()
{
    // Items go first, as the elements hold the only pointers to them.
    for (CBaseArrayElement* pElement = m_pFirstElement; pElement != nullptr;
         pElement = pElement->m_pNextElement)
        delete static_cast<int*>(pElement->m_pData);
    CBaseArray::RemoveAll();
}

CStrArray::~CStrArray()
{
    RemoveAll();
}

void CStrArray::Add(CStr sString)
{
    CBaseArray::Add(new CStr(sString));
}

CStr CStrArray::GetAt(int nIndex) const
{
    const CStr* pString = static_cast<const CStr*>(CBaseArray::operator[](nIndex));
    return pString != nullptr ? CStr(*pString) : CStr();
}

void CStrArray::RemoveAll()
{
    // The cast makes delete run the CStr destructor, which a void pointer could not.
    for (CBaseArrayElement* pElement = m_pFirstElement; pElement != nullptr;
         pElement = pElement->m_pNextElement)
        delete static_cast<CStr*>(pElement->m_pData);
    CBaseArray::RemoveAll();
}
