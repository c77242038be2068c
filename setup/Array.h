// Singly linked lists of the setup program. CBaseArray keeps untyped items in
// the order added; the typed lists say what an item is. Lists grow only at the
// tail and are emptied only as a whole; they are never copied.
//
// Item ownership: CIntegerArray and CStrArray allocate an int cell or a CStr copy
// per item and release them in their own RemoveAll (which their destructors
// call) before handing the element records to CBaseArray::RemoveAll. The lists
// have no virtual functions, so a typed list must be emptied and destroyed as
// its own type: CBaseArray::RemoveAll called on a CIntegerArray or CStrArray
// (through a CBaseArray pointer or a qualified call) releases only the element
// records and leaks the items. CPointerArray never frees what its items point to.
#ifndef DVK_ARRAY_H
#define DVK_ARRAY_H

#include "Str.h"

class CBaseArray
{
public:
    // One per item, allocated and owned by the list.
    struct CBaseArrayElement
    {
        void* m_pData;                     // the item; never null
        CBaseArrayElement* pNextElement;   // unused
        CBaseArrayElement* m_pNextElement; // next element; null in the last one
    };

    CBaseArray();
    ~CBaseArray();
    CBaseArray(const CBaseArray&) = delete;
    CBaseArray& operator=(const CBaseArray&) = delete;

    int GetSize() const { return m_nSize; }
    // Appends pData at the tail; a null pData is ignored.
    void Add(void* pData);
    // The item at nIndex (0-based); null when out of range.
    void* operator[](int nIndex) const;
    // Releases every element record; the list is then empty.
    void RemoveAll();

protected:
    int m_nSize;
    CBaseArrayElement* m_pFirstElement;
};

// A list of int values, each kept in a cell the list allocates.
class CIntegerArray : public CBaseArray
{
public:
    CIntegerArray() {}
    ~CIntegerArray();

    void Add(int nValue);
    // The value at nIndex; 0 when out of range.
    int operator[](int nIndex) const { return GetAt(nIndex); }
    int GetAt(int nIndex) const;
    // Releases the int cells, then the element records.
    void RemoveAll();
};

// A list of strings, each a copy the list allocates.
class CStrArray : public CBaseArray
{
public:
    CStrArray() {}
    ~CStrArray();

    void Add(CStr sString);
    // A copy of the string at nIndex; the empty string when out of range.
    CStr operator[](int nIndex) const { return GetAt(nIndex); }
    CStr GetAt(int nIndex) const;
    // Releases the string copies, then the element records.
    void RemoveAll();
};

// A list of the caller's pointers; the caller owns what they point to.
class CPointerArray : public CBaseArray
{
public:
    CPointerArray() {}

    // A null pointer is not stored.
    void Add(void* pData) { CBaseArray::Add(pData); }
    // The pointer at nIndex; null when out of range.
    void* operator[](int nIndex) const { return GetAt(nIndex); }
    void* GetAt(int nIndex) const { return CBaseArray::operator[](nIndex); }
};

#endif
